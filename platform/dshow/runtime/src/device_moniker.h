// A moniker for one registered filter instance (HKCR\CLSID\{category}\Instance\<name>): its
// property bag reads and writes that key's values, and BindToObject creates the filter named by
// its CLSID value.
#pragma once

#include <string>

#include <dshow.h>

#include "com_object.h"

namespace dshow::runtime {

// The registry path of the instance key below HKEY_CLASSES_ROOT.
std::u16string instance_key_path(REFCLSID category, const std::u16string& instance);

class DeviceMoniker final : public ComObject<IMoniker> {
 public:
  DeviceMoniker(const CLSID& category, std::u16string instance);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) override;
  STDMETHODIMP BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) override;
  // "@device:sw:{category}\<instance>".
  STDMETHODIMP GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) override;

 private:
  const CLSID category_;
  const std::u16string instance_;
};

// Values of one instance key: REG_SZ reads as VT_BSTR, REG_DWORD as VT_I4, REG_BINARY as
// VT_ARRAY|VT_UI1. A missing value answers E_FAIL; a type that cannot be given as the caller's
// preset vt answers DISP_E_TYPEMISMATCH.
class RegistryPropertyBag final : public ComObject<IPropertyBag> {
 public:
  explicit RegistryPropertyBag(std::u16string key_path);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override;
  STDMETHODIMP Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

 private:
  const std::u16string key_path_;
};

}  // namespace dshow::runtime
