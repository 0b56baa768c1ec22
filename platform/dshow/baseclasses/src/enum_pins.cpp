/*
 * Lists a filter's pins through IEnumPins, and holds a reference on the filter for its whole life.
 * It records the pin count and the filter's pin version at creation or at Reset. Once the version
 * changes, Next, Skip and Clone return VFW_E_ENUM_OUT_OF_SYNC until Reset records fresh values.
 * Each pin handed out by Next carries a reference that the caller must release.
 */
#include "baseclasses/enum_pins.h"

#include <new>

#include "baseclasses/base_filter.h"
#include "baseclasses/base_pin.h"

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : CUnknown("CEnumPins", nullptr), m_pFilter(pFilter) {
  m_pFilter->AddRef();
  if (pEnumPins) {
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  } else {
    m_Position = 0;
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() {
  m_pFilter->Release();
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

BOOL CEnumPins::AreWeOutOfSync() {
  return m_pFilter->GetPinVersion() != m_Version;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins) return E_POINTER;
  if (!pcFetched && cPins != 1) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  // Bounded by the recorded count, not by the filter's current one. Empty slots still use up a
  // position.
  while (fetched < cPins && m_Position < m_PinCount) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (!pin) continue;  // a slot without a pin is passed over
    IPin* face = pin;
    face->AddRef();
    ppPins[fetched++] = face;
  }
  if (pcFetched) *pcFetched = fetched;
  // Returns S_FALSE when the recorded pins run out before cPins are found.
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Skipping more pins than remain returns S_FALSE and leaves the position alone. With 4 pins at
  // position 1, skipping 3 reaches 4, but skipping 4 does nothing.
  if (cPins > static_cast<ULONG>(m_PinCount - m_Position)) return S_FALSE;
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  auto* clone = new (std::nothrow) CEnumPins(m_pFilter, this);
  if (!clone) return E_OUTOFMEMORY;
  *ppEnum = clone;
  clone->AddRef();
  return S_OK;
}
