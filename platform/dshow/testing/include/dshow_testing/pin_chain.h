// Owns a test source, a transform filter and a recording sink, and the direct pin-to-pin
// connections between them; runs the three against one clock.
#pragma once

#include <streams.h>

#include <com/com_ptr.h>

#include <vector>

#include "dshow_testing/recording_sink.h"
#include "dshow_testing/test_source.h"

namespace dshow_testing {

class PinChain {
 public:
  // `sinkMajorType`: the major type the sink accepts; `defaultBufferSize`: what the source's pin
  // asks for when ConnectInput is given no size (the type's sample size when 0).
  PinChain(CTransformFilter* filter, const GUID& sinkMajorType, LONG defaultBufferSize = 0);
  ~PinChain();
  PinChain(const PinChain&) = delete;
  PinChain& operator=(const PinChain&) = delete;

  TestSource* Source() { return static_cast<TestSource*>(m_source.Get()); }
  RecordingSink* Sink() { return static_cast<RecordingSink*>(m_sink.Get()); }
  CTransformFilter* Filter() { return m_filterUnknown; }
  CBasePin* FilterInput() { return m_filterUnknown->GetPin(0); }
  CBasePin* FilterOutput() { return m_filterUnknown->GetPin(1); }

  HRESULT ConnectInput(const CMediaType& inputType, LONG bufferSize = 0);
  // Connects the filter's output to the sink with whatever type the pins agree on.
  HRESULT ConnectOutput();
  // Connects the filter's output to the sink with the first type it offers of this subtype (and
  // format type, unless GUID_NULL).
  HRESULT ConnectOutput(const GUID& subtype, const GUID& formatType = GUID_NULL);
  HRESULT ConnectOutputExactly(const CMediaType& mt);
  void Disconnect();

  // Runs the three filters against one clock, the downstream one first.
  HRESULT Run();
  void Stop();

 private:
  std::vector<IBaseFilter*> Filters();

  com::ComPtr<IReferenceClock> m_clock;
  com::ComPtr<IBaseFilter> m_source;
  com::ComPtr<IBaseFilter> m_sink;
  CTransformFilter* m_filterUnknown;
};

}  // namespace dshow_testing
