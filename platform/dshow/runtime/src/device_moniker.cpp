/*
 * A DeviceMoniker locates one instance key by category and instance name. BindToObject reads that
 * key's CLSID value and creates the class in process, and BindToStorage returns a
 * RegistryPropertyBag on the same path. The bag reopens the key on every Read and Write, so it
 * holds no handle between calls and sees the registry as it is at each call. GetDisplayName builds
 * the "@device:sw:" text from the same two parts.
 */
#include "device_moniker.h"

#include <cstring>

#include "registry_key.h"

namespace dshow::runtime {
namespace {

constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);

}  // namespace

// The instance name is appended exactly as it was registered, with nothing escaped.
std::u16string instance_key_path(REFCLSID category, const std::u16string& instance) {
  return u"CLSID\\" + guid_text(category) + u"\\Instance\\" + instance;
}

DeviceMoniker::DeviceMoniker(const CLSID& category, std::u16string instance)
    : category_(category), instance_(std::move(instance)) {}

STDMETHODIMP DeviceMoniker::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMoniker) return hand_out<IMoniker>(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP DeviceMoniker::BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) {
  if (!ppvResult) return E_POINTER;
  *ppvResult = nullptr;
  // A key that has gone since enumeration gives ERROR_FILE_NOT_FOUND. A missing or unparsable
  // CLSID value gives REGDB_E_CLASSNOTREG. Otherwise, CoCreateInstance's result and pointer pass
  // straight to the caller.
  auto key = RegistryKey::open(HKEY_CLASSES_ROOT, instance_key_path(category_, instance_));
  if (!key) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto text = key->string_value(u"CLSID");
  CLSID clsid;
  if (!text || FAILED(CLSIDFromString(text->c_str(), &clsid))) return REGDB_E_CLASSNOTREG;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
}

STDMETHODIMP DeviceMoniker::BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) {
  if (!ppvObj) return E_POINTER;
  *ppvObj = nullptr;
  // Only the bag's interfaces are offered, and the key must exist now. The new bag starts with one
  // reference, which becomes the caller's.
  if (riid != IID_IPropertyBag && riid != IID_IUnknown) return E_NOINTERFACE;
  if (!RegistryKey::open(HKEY_CLASSES_ROOT, instance_key_path(category_, instance_)))
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *ppvObj = static_cast<IPropertyBag*>(new RegistryPropertyBag(instance_key_path(category_, instance_)));
  return S_OK;
}

STDMETHODIMP DeviceMoniker::GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) {
  if (!ppszDisplayName) return E_POINTER;
  // For instance "Cam", this builds "@device:sw:", the category text, a backslash and "Cam". The
  // allocation adds one unit for the terminator, and the caller frees it with CoTaskMemFree.
  const std::u16string name = u"@device:sw:" + guid_text(category_) + u"\\" + instance_;
  auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(char16_t)));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  *ppszDisplayName = text;
  return S_OK;
}

RegistryPropertyBag::RegistryPropertyBag(std::u16string key_path) : key_path_(std::move(key_path)) {}

STDMETHODIMP RegistryPropertyBag::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPropertyBag) return hand_out<IPropertyBag>(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP RegistryPropertyBag::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) {
  if (!pszPropName || !pVar) return E_POINTER;
  auto key = RegistryKey::open(HKEY_CLASSES_ROOT, key_path_);
  if (!key) return E_FAIL;
  auto raw = key->raw_value(pszPropName);
  if (!raw) return E_FAIL;
  // The caller's preset vt chooses the result type; VT_EMPTY accepts whatever the value's registry
  // type maps to.
  const VARTYPE wanted = pVar->vt;
  auto& [type, bytes] = *raw;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    if (wanted != VT_EMPTY && wanted != VT_BSTR) return DISP_E_TYPEMISMATCH;
    // Bytes become whole char16_t units, so an odd trailing byte is dropped, and trailing NULs are
    // stripped. For example, "Cam" stored with its terminator is 8 bytes, which makes 4 units and
    // then a BSTR of length 3.
    std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    BSTR b = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
    if (!b) return E_OUTOFMEMORY;
    VariantInit(pVar);
    pVar->vt = VT_BSTR;
    pVar->bstrVal = b;
    return S_OK;
  }
  // Only a 4-byte DWORD is read this way; any other size falls through to the final type mismatch.
  if (type == REG_DWORD && bytes.size() == sizeof(DWORD)) {
    if (wanted != VT_EMPTY && wanted != VT_I4 && wanted != VT_UI4) return DISP_E_TYPEMISMATCH;
    DWORD value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    VariantInit(pVar);
    // VT_UI4 is given only when asked for, and VT_I4 otherwise. ulVal shares storage with lVal, so
    // the bits are identical either way.
    pVar->vt = wanted == VT_UI4 ? VT_UI4 : VT_I4;
    pVar->ulVal = value;
    return S_OK;
  }
  if (type == REG_BINARY) {
    if (wanted != VT_EMPTY && wanted != (VT_ARRAY | VT_UI1)) return DISP_E_TYPEMISMATCH;
    // An empty binary value yields a zero-element array, and the copy is skipped.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return E_OUTOFMEMORY;
    if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
    VariantInit(pVar);
    pVar->vt = VT_ARRAY | VT_UI1;
    pVar->parray = array;
    return S_OK;
  }
  // Any other registry type, for example REG_MULTI_SZ, mismatches whatever vt the caller set.
  return DISP_E_TYPEMISMATCH;
}

// Each write opens the key for full access. A null BSTR is stored as an empty string. VT_I4 and
// VT_UI4 are both stored as a DWORD through ulVal, so a negative value keeps its bit pattern. A
// byte array's length comes from its first bound's element count.
STDMETHODIMP RegistryPropertyBag::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
  if (!pszPropName || !pVar) return E_POINTER;
  auto key = RegistryKey::open(HKEY_CLASSES_ROOT, key_path_, KEY_ALL_ACCESS);
  if (!key) return E_FAIL;
  LSTATUS status;
  switch (pVar->vt) {
    case VT_BSTR:
      status = key->set_string(pszPropName, pVar->bstrVal ? std::u16string(pVar->bstrVal) : std::u16string());
      break;
    case VT_I4:
    case VT_UI4:
      status = key->set_dword(pszPropName, pVar->ulVal);
      break;
    case VT_ARRAY | VT_UI1: {
      if (!pVar->parray) return E_POINTER;
      const auto* data = static_cast<const BYTE*>(pVar->parray->pvData);
      status =
          key->set_binary(pszPropName, std::vector<BYTE>(data, data + pVar->parray->rgsabound[0].cElements));
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // A failing registry status is returned as the matching Win32 HRESULT.
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace dshow::runtime
