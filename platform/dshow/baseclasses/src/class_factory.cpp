#include "baseclasses/class_factory.h"

#include <new>

std::atomic<LONG> CClassFactory::m_cLocked{0};

CUnknown* CFactoryTemplate::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const {
  try {
    return m_lpfnNew(pUnk, phr);
  } catch (...) {
    // A creation function written with plain new throws; the caller only speaks HRESULTs.
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
}

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
  return ++m_cRef;
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  const ULONG left = --m_cRef;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An outer object must hold the inner one's own IUnknown, nothing else.
  if (pUnkOuter && riid != IID_IUnknown) return E_NOINTERFACE;
  if (!m_pTemplate || !m_pTemplate->m_lpfnNew) return E_UNEXPECTED;

  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // Taken and dropped around the query, so that a failed one deletes the new object and a good
  // one leaves exactly the caller's reference.
  object->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    ++m_cLocked;
  } else {
    // An unbalanced unlock would make the library look unloadable while a lock is still held.
    LONG locks = m_cLocked.load();
    while (locks > 0 && !m_cLocked.compare_exchange_weak(locks, locks - 1)) {
    }
  }
  return S_OK;
}

namespace dshow {

HRESULT get_class_object(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* entry = &g_Templates[i];
    if (!entry->IsClassID(rclsid)) continue;
    auto* factory = new (std::nothrow) CClassFactory(entry);
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT can_unload_now() {
  return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0 ? S_FALSE : S_OK;
}

}  // namespace dshow
