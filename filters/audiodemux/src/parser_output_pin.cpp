/*
 * Combines CBaseOutputPin for delivery with CSourceSeeking for IMediaSeeking. Queries for
 * IMediaSeeking go to the seeking base and all others to the pin. Type checks, type proposals and
 * buffer sizes require a connected input and are answered by the parser. SetDuration resets the
 * seeking range, and a new start set through CSourceSeeking comes back through ChangeStart as a
 * call to the parser's Seek.
 */
#include "parser_output_pin.h"

#include "parser_filter.h"
#include "parser_input_pin.h"

namespace audiodemux {

// The seeking base gets this pin as its IPin and seeking_lock_ as its lock, apart from the filter
// lock.
CParserOutputPin::CParserOutputPin(CParserFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("parser output", filter, lock, phr, u"XForm Out"),
      CSourceSeeking("parser seeking", static_cast<IPin*>(this), phr, &seeking_lock_),
      parser_(filter) {}

STDMETHODIMP CParserOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

bool CParserOutputPin::InputConnected() const {
  const CParserInputPin* input = parser_->InputPin();
  return input && input->IsConnected();
}

HRESULT CParserOutputPin::CheckMediaType(const CMediaType* type) {
  // CheckTransform needs the input's type, so with no input every type is rejected.
  if (!InputConnected()) return E_INVALIDARG;
  return parser_->CheckTransform(&parser_->InputPin()->CurrentMediaType(), type);
}

HRESULT CParserOutputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseOutputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return parser_->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CParserOutputPin::CheckConnect(IPin* pin) {
  // The output cannot connect before the input does.
  if (!InputConnected()) return E_UNEXPECTED;
  const HRESULT hr = parser_->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CParserOutputPin::BreakConnect() {
  parser_->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CParserOutputPin::CompleteConnect(IPin* pin) {
  const HRESULT hr = parser_->CompleteConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pin);
}

HRESULT CParserOutputPin::GetMediaType(int position, CMediaType* type) {
  // Before the input connects, the list of offered types is empty.
  if (!InputConnected()) return VFW_S_NO_MORE_ITEMS;
  return parser_->GetMediaType(position, type);
}

HRESULT CParserOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return parser_->DecideBufferSize(allocator, request);
}

STDMETHODIMP CParserOutputPin::Notify(IBaseFilter*, Quality q) {
  const HRESULT hr = parser_->AlterQuality(q);
  // AlterQuality's default S_FALSE, meaning not handled, is reported upstream as S_OK.
  return hr == S_FALSE ? S_OK : hr;
}

STDMETHODIMP CParserOutputPin::QueryId(LPWSTR* id) {
  return AMGetWideString(u"Out", id);
}

// Sets the range to the whole stream: start 0, stop at the end.
void CParserOutputPin::SetDuration(REFERENCE_TIME duration) {
  CAutoLock lock(&seeking_lock_);
  m_rtDuration = duration;
  m_rtStop = duration;
  m_rtStart = 0;
}

// The start is copied under the seeking lock, and Seek runs only after the lock is released.
HRESULT CParserOutputPin::ChangeStart() {
  REFERENCE_TIME start;
  {
    CAutoLock lock(&seeking_lock_);
    start = m_rtStart;
  }
  return parser_->Seek(start);
}

}  // namespace audiodemux
