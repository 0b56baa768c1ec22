/*
 * Lists a pin's media types by index through IEnumMediaTypes, and holds a reference on the pin for
 * its whole life. It keeps a position together with the pin's media-type version, taken at
 * creation or at Reset. Once the pin's version changes, Next, Skip and Clone fail with
 * VFW_E_ENUM_OUT_OF_SYNC until Reset is called. Clone copies the position and the version, so the
 * copy carries on from where the original stands.
 */
#include "baseclasses/enum_media_types.h"

#include <new>

#include "baseclasses/base_pin.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CUnknown("CEnumMediaTypes", nullptr), m_pPin(pPin) {
  m_pPin->AddRef();
  if (pEnumMediaTypes) {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  } else {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() {
  m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

BOOL CEnumMediaTypes::AreWeOutOfSync() {
  return m_pPin->GetMediaTypeVersion() != m_Version;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  // A null count pointer is allowed only when exactly one type is asked for.
  if (!pcFetched && cMediaTypes != 1) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType type;
    // Stops at the first index the pin does not answer with S_OK. The call then returns S_FALSE
    // with the shorter count.
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (!copy) {
      // Nothing half-handed out: what was copied goes back.
      while (fetched > 0) {
        --fetched;
        DeleteMediaType(ppMediaTypes[fetched]);
        ppMediaTypes[fetched] = nullptr;
        // Moves the position back by one for each type released, so a later Next fetches the same
        // types again.
        --m_Position;
      }
      return E_OUTOFMEMORY;
    }
    ppMediaTypes[fetched++] = copy;
    ++m_Position;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (cMediaTypes == 0) return S_OK;
  // Skipping past the end leaves the position where it was.
  CMediaType type;
  // target <= m_Position catches a count that wraps the int. The probe at target - 1 checks that
  // the last skipped type exists: from position 2, skipping 3 asks for index 4.
  const int target = m_Position + static_cast<int>(cMediaTypes);
  if (target <= m_Position || m_pPin->GetMediaType(target - 1, &type) != S_OK) return S_FALSE;
  m_Position = target;
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  auto* clone = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  if (!clone) return E_OUTOFMEMORY;
  *ppEnum = clone;
  // Gives the caller its reference on the clone.
  clone->AddRef();
  return S_OK;
}
