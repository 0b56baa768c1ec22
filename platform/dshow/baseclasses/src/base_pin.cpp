/*
 * Provides the IPin behavior that input and output pins share: connection negotiation, type
 * queries and pin information. Connect takes the filter lock, and AgreeMediaType then walks the
 * peer's and this pin's type lists through TryMediaTypes. Each fitting type goes to
 * AttemptConnection, which runs CheckConnect, CheckMediaType, SetMediaType, the peer's
 * ReceiveConnection and CompleteConnect in that order and calls BreakConnect on any failure.
 * ReceiveConnection is the peer's side of the same exchange. While connected the pin holds one
 * reference on its peer in m_Connected, and it forwards its own reference counting to the filter.
 */
#include "baseclasses/base_pin.h"

#include <cstring>
#include <new>

#include "baseclasses/auto_lock.h"
#include "baseclasses/base_filter.h"
#include "baseclasses/enum_media_types.h"

namespace {

// Returns a heap copy that the pin frees with delete[], or null for a null name or when the
// allocation fails.
WCHAR* duplicate_name(LPCWSTR name) {
  if (!name) return nullptr;
  const int length = lstrlenW(name);
  auto* copy = new (std::nothrow) WCHAR[length + 1];
  if (copy) std::memcpy(copy, name, (length + 1) * sizeof(WCHAR));
  return copy;
}

// Failures that only say "not this type" become VFW_E_TYPE_NOT_ACCEPTED; anything more specific
// is kept for the caller.
HRESULT type_refusal(HRESULT hr) {
  // A success code other than S_OK, such as S_FALSE from CheckMediaType, is also turned into
  // VFW_E_TYPE_NOT_ACCEPTED, while E_OUTOFMEMORY passes through unchanged.
  if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
  return hr;
}

// Errors that say nothing beyond "no type fitted" do not replace the summary result.
bool is_plain_refusal(HRESULT hr) {
  return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED ||
         hr == VFW_E_NO_ACCEPTABLE_TYPES;
}

}  // namespace

// The copy comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree; a null source
// gives an empty string rather than an error.
HRESULT WINAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
  if (!ppszReturn) return E_POINTER;
  *ppszReturn = nullptr;
  if (!psz) psz = u"";
  const SIZE_T bytes = (lstrlenW(psz) + 1) * sizeof(WCHAR);
  *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*ppszReturn) return E_OUTOFMEMORY;
  std::memcpy(*ppszReturn, psz, bytes);
  return S_OK;
}

CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
  m_pName = duplicate_name(pName);
  // Only a failed copy of a real name is an error; a null name just leaves m_pName null.
  if (pName && !m_pName && phr) *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
  // A pin destroyed while connected still gives its peer reference back.
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The pin lives as long as its filter: references are the filter's.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
  return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
  return m_pFilter->Release();
}

BOOL CBasePin::IsStopped() const {
  return m_pFilter->m_State == State_Stopped;
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  // While paused or running, the pin may connect only if it allows reconnection while active.
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = S_OK;
  // A caller's type that cannot be copied fails the call before any negotiation begins.
  const CMediaType partial = pmt ? CMediaType(*pmt, &hr) : CMediaType();
  if (FAILED(hr)) return hr;
  hr = AgreeMediaType(pReceivePin, pmt ? &partial : nullptr);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  // A complete type is the only one to try.
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    // With m_bTryMyTypesFirst false, pass 0 enumerates the peer's types and pass 1 this pin's own;
    // true swaps the order.
    const bool peersTypes = (pass == 0) != m_bTryMyTypesFirst;
    com::ComPtr<IEnumMediaTypes> types;
    const HRESULT hrEnum = peersTypes ? pReceivePin->EnumMediaTypes(types.ReleaseAndGetAddressOf())
                                      : EnumMediaTypes(types.ReleaseAndGetAddressOf());
    // A side that cannot enumerate its types is skipped rather than ending the negotiation.
    if (FAILED(hrEnum) || !types) continue;
    const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types.Get());
    if (SUCCEEDED(hr)) return S_OK;
    // A specific error such as E_OUTOFMEMORY is reported instead of VFW_E_NO_ACCEPTABLE_TYPES, and
    // a later specific error replaces an earlier one.
    if (!is_plain_refusal(hr)) hrFailure = hr;
  }
  return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* raw = nullptr;
    ULONG fetched = 0;
    // The end of the list (S_FALSE) and an enumerator failure both end the search with the best
    // error found so far.
    if (pEnum->Next(1, &raw, &fetched) != S_OK || fetched != 1 || !raw) {
      DeleteMediaType(raw);
      return hrFailure;
    }
    // Owns the fetched type, so it is freed on every path below, including the continue.
    dshow::MediaTypePtr owned(raw);
    HRESULT hrCopy = S_OK;
    const CMediaType candidate(*raw, &hrCopy);
    if (FAILED(hrCopy)) return hrCopy;
    // A partial type filters the list: only candidates that match its specified fields are tried.
    if (pmt && !candidate.MatchesPartial(pmt)) continue;
    hr = AttemptConnection(pReceivePin, &candidate);
    if (SUCCEEDED(hr)) return S_OK;
    if (!is_plain_refusal(hr)) hrFailure = hr;
  }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  DisplayTypeInfo(pReceivePin, pmt);
  hr = CheckMediaType(pmt);
  if (hr != S_OK) {
    BreakConnect();
    return type_refusal(hr);
  }
  // The peer is recorded before SetMediaType and ReceiveConnection, so the rest of the exchange
  // runs with the pin already connected.
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr)) return hr;
      // The peer took the connection: it has to let go again.
      pReceivePin->Disconnect();
    }
  }
  // Unwinding drops the peer reference and runs BreakConnect, which leaves the pin unconnected
  // again.
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return type_refusal(hr);
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  // Unlike Connect, the peer must pass a full type here, and nothing is negotiated.
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType type(*pmt, &hr);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    return type_refusal(hr);
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  // Unlike AttemptConnection, this returns failures from SetMediaType or CompleteConnect as they
  // are.
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  // Disconnecting needs the filter stopped; there is no reconnect-while-active exception as
  // Connect has.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
  // S_FALSE means there was nothing to disconnect.
  if (!m_Connected) return S_FALSE;
  const HRESULT hr = BreakConnect();
  // If BreakConnect fails, the peer stays recorded and the pin is still connected.
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The caller owns the filter reference added here.
  if (m_pFilter) m_pFilter->AddRef();
  // lstrcpynW cuts a longer name to MAX_PIN_NAME characters including the terminator.
  if (m_pName)
    lstrcpynW(pInfo->achName, m_pName, MAX_PIN_NAME);
  else
    pInfo->achName[0] = 0;
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  return AMGetWideString(m_pName, Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  HRESULT hr = S_OK;
  const CMediaType type(*pmt, &hr);
  if (FAILED(hr)) return hr;
  hr = CheckMediaType(&type);
  // Failures fold into S_FALSE (not accepted), while a success code from CheckMediaType passes
  // through as it is.
  return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  if (!*ppEnum) return E_OUTOFMEMORY;
  (*ppEnum)->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
  return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  if (!pPin) return E_POINTER;
  PIN_DIRECTION peer;
  const HRESULT hr = pPin->QueryDirection(&peer);
  if (FAILED(hr)) return hr;
  // Two pins with the same direction cannot connect, and a peer whose direction query fails is
  // refused with that error.
  return peer == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) {
  return S_OK;
}

HRESULT CBasePin::BreakConnect() {
  return S_OK;
}

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) {
  return E_UNEXPECTED;
}

HRESULT CBasePin::Inactive() {
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
  return S_OK;
}
