/*
 * Joins a TestSource, the given transform filter and a RecordingSink pin to pin without a graph
 * manager, holding one reference to each. Run moves them through Pause to Run on a shared clock,
 * and the destructor stops, disconnects and releases in that order.
 */
#include "dshow_testing/pin_chain.h"

namespace dshow_testing {

PinChain::PinChain(CTransformFilter* filter, const GUID& sinkMajorType, LONG defaultBufferSize) {
  m_source.Attach(new TestSource(defaultBufferSize));
  // Attach adopts the pointer without adding a reference, so this AddRef supplies the one the
  // ComPtr later releases.
  m_source->AddRef();
  m_sink.Attach(new RecordingSink(sinkMajorType));
  m_sink->AddRef();
  m_filterUnknown = filter;
  static_cast<IBaseFilter*>(filter)->AddRef();
}

PinChain::~PinChain() {
  Stop();
  Disconnect();
  static_cast<IBaseFilter*>(m_filterUnknown)->Release();
}

HRESULT PinChain::ConnectInput(const CMediaType& inputType, LONG bufferSize) {
  Source()->SetType(inputType, bufferSize);
  // Connect takes a non-const type, hence the copy; the source pin accepts only the exact type
  // SetType just gave it.
  CMediaType copy(inputType);
  return Source()->Pin()->Connect(FilterInput(), &copy);
}

HRESULT PinChain::ConnectOutput() {
  return FilterOutput()->Connect(Sink()->Pin(), nullptr);
}

HRESULT PinChain::ConnectOutput(const GUID& subtype, const GUID& formatType) {
  for (int position = 0;; ++position) {
    CMediaType offered;
    const HRESULT hr = m_filterUnknown->GetMediaType(position, &offered);
    // The enumeration ends with VFW_S_NO_MORE_ITEMS, a success code other than S_OK, which becomes
    // VFW_E_NO_ACCEPTABLE_TYPES; failures pass through unchanged.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_NO_ACCEPTABLE_TYPES;
    if (offered.subtype == subtype && (formatType == GUID_NULL || offered.formattype == formatType))
      return ConnectOutputExactly(offered);
  }
}

HRESULT PinChain::ConnectOutputExactly(const CMediaType& mt) {
  CMediaType copy(mt);
  return FilterOutput()->Connect(Sink()->Pin(), &copy);
}

void PinChain::Disconnect() {
  for (CBasePin* pin : {static_cast<CBasePin*>(Source()->Pin()), FilterInput(), FilterOutput(),
                        static_cast<CBasePin*>(Sink()->Pin())})
    pin->Disconnect();
}

HRESULT PinChain::Run() {
  HRESULT hr = S_OK;
  // The clock is made on the first Run and kept, so later runs reuse it.
  if (!m_clock) {
    CSystemClock* clock = new CSystemClock("test clock", nullptr, &hr);
    if (FAILED(hr)) {
      delete clock;
      return hr;
    }
    hr = clock->NonDelegatingQueryInterface(IID_IReferenceClock,
                                            reinterpret_cast<void**>(m_clock.GetAddressOf()));
    if (FAILED(hr)) return hr;
  }
  // Every filter is paused before any is run, so all are ready before samples can flow.
  for (IBaseFilter* f : Filters()) {
    if (FAILED(hr = f->SetSyncSource(m_clock.Get()))) return hr;
    if (FAILED(hr = f->Pause())) return hr;
  }
  for (IBaseFilter* f : Filters())
    if (FAILED(hr = f->Run(0))) return hr;
  return S_OK;
}

void PinChain::Stop() {
  for (IBaseFilter* f : Filters()) {
    f->Stop();
    f->SetSyncSource(nullptr);
  }
}

std::vector<IBaseFilter*> PinChain::Filters() {
  return {m_sink.Get(), static_cast<IBaseFilter*>(m_filterUnknown), m_source.Get()};
}

}  // namespace dshow_testing
