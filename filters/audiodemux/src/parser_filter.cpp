/*
 * Creates the two pins on first use and links the filter's state changes, and the data and flush
 * calls the pull thread makes, to them. GetPin and FindPin build both pins through MakePins. Pause
 * starts streaming under the receive lock only when both pins are connected. Stop halts the pull
 * thread through the input pin before it takes the receive lock to stop the output and streaming.
 * Deliver, EndOfStream, BeginFlush and EndFlush, which CPuller calls, go straight to the output
 * pin.
 */
#include "parser_filter.h"

#include <new>

#include "parser_input_pin.h"
#include "parser_output_pin.h"

namespace audiodemux {

CParserFilter::CParserFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &filter_lock_, clsid, phr) {}

CParserFilter::~CParserFilter() {
  // The input pin's puller joins its thread; the output pin may still be referenced by it.
  delete input_;
  delete output_;
}

bool CParserFilter::MakePins() {
  // The pins exist as a pair or not at all, because input_ and output_ are only ever set together
  // below.
  if (input_ && output_) return true;
  HRESULT hr = S_OK;
  auto* input = new (std::nothrow) CParserInputPin(this, &filter_lock_, &hr);
  if (!input) return false;
  // A pin can be allocated yet report failure through hr, so the half-built pin is deleted here.
  if (FAILED(hr)) {
    delete input;
    return false;
  }
  auto* output = new (std::nothrow) CParserOutputPin(this, &filter_lock_, &hr);
  // Either failure deletes both pins, which leaves input_ and output_ null for a later retry.
  if (!output || FAILED(hr)) {
    delete output;
    delete input;
    return false;
  }
  input_ = input;
  output_ = output;
  return true;
}

// Pin 0 is the input and pin 1 the output. It returns nullptr for any other index or when the pins
// cannot be made.
CBasePin* CParserFilter::GetPin(int n) {
  if (!MakePins()) return nullptr;
  if (n == 0) return input_;
  if (n == 1) return output_;
  return nullptr;
}

STDMETHODIMP CParserFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  const std::u16string_view name(id);
  // An unknown name is rejected before any pin is created.
  if (name != u"In" && name != u"Out") return VFW_E_NOT_FOUND;
  // Any failure in MakePins is reported here as E_OUTOFMEMORY.
  if (!MakePins()) return E_OUTOFMEMORY;
  *pin = name == u"In" ? static_cast<IPin*>(input_) : static_cast<IPin*>(output_);
  (*pin)->AddRef();
  return S_OK;
}

STDMETHODIMP CParserFilter::Stop() {
  CAutoLock lock(&filter_lock_);
  if (m_State == State_Stopped) return S_OK;
  if (input_ && output_ && input_->IsConnected() && output_->IsConnected()) {
    // If the puller fails to stop, m_State is left unchanged and the error is returned.
    HRESULT hr = input_->Inactive();  // the pull thread ends here
    if (FAILED(hr)) return hr;
    CAutoLock receive(&receive_lock_);
    hr = output_->Inactive();
    if (SUCCEEDED(hr)) hr = StopStreaming();
    if (SUCCEEDED(hr)) {
      m_State = State_Stopped;
      // Clearing the flag lets a later Pause with no input send end of stream again.
      end_of_stream_sent_ = false;
    }
    return hr;
  }
  m_State = State_Stopped;
  end_of_stream_sent_ = false;
  return S_OK;
}

STDMETHODIMP CParserFilter::Pause() {
  CAutoLock lock(&filter_lock_);
  if (m_State == State_Paused) return S_OK;
  // With no input there is no data, so downstream gets one end of stream, and Stop clears the flag
  // for the next one.
  if (!input_ || !input_->IsConnected()) {
    // Nothing will ever come: tell downstream once, not at every Pause.
    if (output_ && !end_of_stream_sent_) {
      output_->DeliverEndOfStream();
      end_of_stream_sent_ = true;
    }
    m_State = State_Paused;
    return S_OK;
  }
  if (!output_ || !output_->IsConnected()) {
    m_State = State_Paused;
    return S_OK;
  }
  // From running, streaming has already started, so only the base state changes.
  if (m_State == State_Running) return CBaseFilter::Pause();
  {
    CAutoLock receive(&receive_lock_);
    // From stopped, the parser's StartStreaming runs under the receive lock. If it fails, the
    // filter stays stopped.
    const HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
  }
  // Coming from stopped, the base Pause activates the connected pins, and the input pin's Active
  // starts the pull thread.
  return CBaseFilter::Pause();
}

// Before the pins exist, each forwarder returns VFW_E_NOT_CONNECTED.
HRESULT CParserFilter::Deliver(IMediaSample* sample) {
  return output_ ? output_->Deliver(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT CParserFilter::EndOfStream() {
  return output_ ? output_->DeliverEndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CParserFilter::BeginFlush() {
  return output_ ? output_->DeliverBeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CParserFilter::EndFlush() {
  return output_ ? output_->DeliverEndFlush() : VFW_E_NOT_CONNECTED;
}

}  // namespace audiodemux
