// "Platform Test Pattern" (CLSID_PlatformTestPattern): a source needing no input, for the graph
// tool's default graph. It sends 90 frames (3 s at 30 frames/s) of RGB32 320x240 colour bars
// with a square that moves one step per frame, then ends its stream.
#pragma once

#include <streams.h>

namespace dshow::runtime {

class TestPattern final : public CSource {
 public:
  static constexpr LONG kWidth = 320;
  static constexpr LONG kHeight = 240;
  static constexpr LONG kFrames = 90;
  static constexpr REFERENCE_TIME kFrameTime = 333'333;

  TestPattern(LPUNKNOWN outer, HRESULT* phr);
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
};

class TestPatternStream final : public CSourceStream {
 public:
  TestPatternStream(HRESULT* phr, TestPattern* filter);

 protected:
  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT OnThreadCreate() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

 private:
  LONG frame_ = 0;
};

}  // namespace dshow::runtime
