/*
 * Counts live base objects in a process-wide atomic, and gives CUnknown its reference count and a
 * non-delegating IUnknown face. A CUnknown built without an outer unknown points m_pUnknown at its
 * own non-delegating face; otherwise it points at the outer object. NonDelegatingQueryInterface
 * answers IID_IUnknown only, through GetInterface, which stores the pointer and AddRefs it.
 * NonDelegatingRelease deletes the object when the count reaches zero.
 */
#include "baseclasses/unknown_base.h"

std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(const char* /*pName*/) {
  ++m_cObjects;
}

CBaseObject::CBaseObject(const WCHAR* /*pName*/) {
  ++m_cObjects;
}

CBaseObject::~CBaseObject() {
  --m_cObjects;
}

CUnknown::CUnknown(const char* pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_pUnknown(pUnk ? pUnk : &m_NonDelegatingFace) {}

CUnknown::CUnknown(const char* pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

CUnknown::CUnknown(const WCHAR* pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_pUnknown(pUnk ? pUnk : &m_NonDelegatingFace) {}

CUnknown::CUnknown(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Any other IID clears *ppv before returning E_NOINTERFACE, so callers never see a stale
  // pointer.
  if (riid == IID_IUnknown) return GetInterface(&m_NonDelegatingFace, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
  return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  const LONG ref = --m_cRef;
  if (ref == 0) {
    // Held at 1 while the destructor runs, so that an AddRef/Release pair made by code it calls
    // cannot delete the object a second time.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref);
}

HRESULT WINAPI GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  // A null pUnk still succeeds and leaves *ppv null.
  if (pUnk) pUnk->AddRef();
  return NOERROR;
}
