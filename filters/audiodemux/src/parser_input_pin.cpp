/*
 * Ties the input pin's base behaviour to the parser's hooks and to its puller. Type checks, media
 * types and connection steps go to the parser as PINDIR_INPUT. CheckConnect ends by having the
 * puller take the upstream IAsyncReader. Active and Inactive start and stop the puller, and
 * flushes go to the parser, which passes them downstream.
 */
#include "parser_input_pin.h"

#include "parser_filter.h"
#include "parser_output_pin.h"

namespace audiodemux {

CParserInputPin::CParserInputPin(CParserFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("parser input", filter, lock, phr, u"XForm In", PINDIR_INPUT),
      parser_(filter),
      puller_(filter) {}

HRESULT CParserInputPin::Active() {
  return puller_.Active();
}

// The base result is ignored. Only a puller failure is reported, and its S_FALSE (no thread)
// becomes S_OK.
HRESULT CParserInputPin::Inactive() {
  CBasePin::Inactive();
  const HRESULT hr = puller_.Stop();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CParserInputPin::CheckMediaType(const CMediaType* type) {
  HRESULT hr = parser_->CheckInputType(type);
  // Any result but S_OK, S_FALSE included, rejects the type.
  if (hr != S_OK) return hr;
  CParserOutputPin* output = parser_->OutputPin();
  // Once the output is connected, a new input type must also convert to the output's current type.
  if (output && output->IsConnected()) return parser_->CheckTransform(type, &output->CurrentMediaType());
  return S_OK;
}

HRESULT CParserInputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBasePin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  return parser_->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CParserInputPin::GetMediaType(int position, CMediaType* type) {
  if (!type) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  return parser_->GetInputType(position, type);
}

HRESULT CParserInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  hr = parser_->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  // The puller connects last, after the base and parser checks pass, and its failure fails the
  // connection.
  return puller_.Connect(pin);
}

// The parser hears of it first. Then the puller drops its reader and allocator, and then the base
// disconnects.
HRESULT CParserInputPin::BreakConnect() {
  parser_->BreakConnect(PINDIR_INPUT);
  puller_.Disconnect();
  return CBasePin::BreakConnect();
}

HRESULT CParserInputPin::CompleteConnect(IPin* pin) {
  const HRESULT hr = parser_->CompleteConnect(PINDIR_INPUT, pin);
  // The base completes only if the parser accepts the connection.
  if (FAILED(hr)) return hr;
  return CBasePin::CompleteConnect(pin);
}

STDMETHODIMP CParserInputPin::BeginFlush() {
  return parser_->BeginFlush();
}

STDMETHODIMP CParserInputPin::EndFlush() {
  return parser_->EndFlush();
}

STDMETHODIMP CParserInputPin::QueryId(LPWSTR* id) {
  return AMGetWideString(u"In", id);
}

}  // namespace audiodemux
