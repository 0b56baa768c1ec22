// CClassFactory: the IClassFactory that a library's DllGetClassObject hands out for one entry of
// its factory-template table.
#pragma once

#include <atomic>

#include <dshow.h>

#include "baseclasses/factory_template.h"
#include "baseclasses/unknown_base.h"

class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // Aggregation is asked for with IID_IUnknown only (E_NOINTERFACE otherwise).
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;

  // Whether some client holds a LockServer(TRUE) not yet balanced: DllCanUnloadNow reads it.
  static BOOL IsLocked() { return m_cLocked.load() > 0 ? TRUE : FALSE; }

 private:
  ~CClassFactory() override = default;

  const CFactoryTemplate* const m_pTemplate;
  std::atomic<ULONG> m_cRef{0};
  static std::atomic<LONG> m_cLocked;
};

namespace dshow {

// What a library's DllGetClassObject answers: a new CClassFactory for the g_Templates entry of
// rclsid (CLASS_E_CLASSNOTAVAILABLE when there is none).
HRESULT get_class_object(REFCLSID rclsid, REFIID riid, void** ppv);
// What a library's DllCanUnloadNow answers: S_OK when no object of it lives and no lock is held.
HRESULT can_unload_now();

}  // namespace dshow
