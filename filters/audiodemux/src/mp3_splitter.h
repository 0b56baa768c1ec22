// CMP3Splitter: MPEG audio Layer III from an IAsyncReader, indexed frame by frame when the input
// connects and delivered as whole frames (several per sample) with their times.
#pragma once

#include <cstdint>
#include <vector>

#include <streams.h>

#include "parser_filter.h"

namespace audiodemux {

// {8E35C27F-B635-4507-99BE-8BEBADC868F7}
DEFINE_GUID(CLSID_MP3Splitter, 0x8E35C27F, 0xB635, 0x4507, 0x99, 0xBE, 0x8B, 0xEB, 0xAD, 0xC8, 0x68, 0xF7);

inline constexpr long kOutputBuffers = 10;
inline constexpr long kOutputBufferSize = 8000;

class CMP3Splitter : public CParserFilter {
 public:
  struct IndexNode {
    REFERENCE_TIME end_time;  // all frames up to and including this one
    int64_t offset;           // of the frame header
    int32_t size;             // bytes up to the next frame
  };

  CMP3Splitter(LPUNKNOWN outer, HRESULT* phr);
  ~CMP3Splitter() override;
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  HRESULT CheckInputType(const CMediaType* input) override;
  HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT GetInputType(int position, CMediaType* type) override;
  HRESULT FillSample(IAsyncReader* reader, IMediaSample* sample) override;
  HRESULT Seek(REFERENCE_TIME time) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin) override;
  HRESULT BreakConnect(PIN_DIRECTION direction) override;

  // What connection found; for tests and tools.
  const std::vector<IndexNode>& Index() const { return index_; }
  REFERENCE_TIME Duration() const { return duration_; }
  int64_t DataStart() const { return data_start_; }
  int64_t StreamLength() const { return stream_length_; }

 private:
  static constexpr size_t kNoFrame = static_cast<size_t>(-1);

  IAsyncReader* Reader() const;
  HRESULT ParseHeader(IAsyncReader* reader);
  void BuildIndex(IAsyncReader* reader);
  size_t FindFrameByTime(REFERENCE_TIME t) const;
  void ClearIndex();

  int64_t stream_length_ = 0;
  int64_t data_start_ = 0;
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  int32_t mpeg2_ = 0;
  REFERENCE_TIME duration_ = 0;
  bool header_ok_ = false;
  bool indexed_ = false;
  bool discontinuity_ = false;
  REFERENCE_TIME seek_start_ = 0;
  REFERENCE_TIME current_start_ = 0;
  REFERENCE_TIME previous_start_ = 0;
  size_t current_frame_ = kNoFrame;  // kNoFrame: nothing left to deliver
  std::vector<IndexNode> index_;
};

}  // namespace audiodemux
