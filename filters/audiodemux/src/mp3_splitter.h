// CMP3Splitter: MPEG audio Layer III from an IAsyncReader, indexed frame by frame when the input
// connects and delivered as whole frames (several per sample) with their times.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <streams.h>

#include "byte_window.h"
#include "mp3_frame_header.h"
#include "parser_filter.h"

namespace audiodemux {

// {8E35C27F-B635-4507-99BE-8BEBADC868F7}
DEFINE_GUID(CLSID_MP3Splitter, 0x8E35C27F, 0xB635, 0x4507, 0x99, 0xBE, 0x8B, 0xEB, 0xAD, 0xC8, 0x68, 0xF7);

inline constexpr long kOutputBuffers = 10;
inline constexpr long kOutputBufferSize = 8000;

class CMP3Splitter : public CParserFilter {
 public:
  // One frame of sound. Bytes a damaged stretch left before a frame are delivered with it (as
  // ffmpeg's parser does), so offset is where those begin.
  struct IndexNode {
    REFERENCE_TIME end_time;  // all frames up to and including this one
    int64_t offset;           // of the frame's first byte
    int32_t size;             // bytes up to the next frame
    uint32_t format;          // which of Formats() the frame has
  };
  // A run of frames with one sample rate, MPEG version and channel count. A stream joined from
  // several recordings holds one per part; the first is the connection's.
  struct Format {
    Mp3FrameHeader header;     // its first frame
    REFERENCE_TIME start = 0;  // media time of its first frame
    int64_t bytes = 0;         // of its frames
    int64_t samples = 0;       // decoded samples of its frames (per channel)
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
  const std::vector<Format>& Formats() const { return formats_; }
  REFERENCE_TIME Duration() const { return duration_; }
  int64_t DataStart() const { return data_start_; }
  int64_t StreamLength() const { return stream_length_; }
  // The media time at which frame `i` starts (the index's size: the end), exact to the sample.
  REFERENCE_TIME FrameStart(size_t i) const;

 private:
  struct FoundFrame {
    int64_t position;
    Mp3FrameHeader header;
  };

  IAsyncReader* Reader() const;
  HRESULT ParseHeader(IAsyncReader* reader);
  // The first frame in [from, to) that the header one frame length later confirms (or that ends
  // the data); with `stream`, only frames of that stream.
  static std::optional<FoundFrame> FindConfirmedFrame(ByteWindow& window, int64_t from, int64_t to,
                                                      const Mp3FrameHeader* stream);
  void BuildIndex(IAsyncReader* reader);
  // Appends the frame of `length` bytes at `offset` with `header`, starting a new format when its
  // parameters differ from the last frame's.
  void AppendFrame(int64_t offset, int64_t length, const Mp3FrameHeader& header);
  // The output type for one of the formats.
  HRESULT MakeMediaType(const Format& format, CMediaType* type) const;
  // Before the first sample of a format downstream has not been told of: attaches its type to
  // `sample` once downstream accepts it; a refusal stops the stream with EC_ERRORABORT.
  HRESULT AnnounceFormat(uint32_t format, IMediaSample* sample);
  // Reads the frames [first, end) into `buffer`: how many bytes of whole frames came in.
  long ReadFrames(IAsyncReader* reader, size_t first, size_t end, BYTE* buffer) const;
  size_t FindFrameByTime(REFERENCE_TIME t) const;
  void ClearIndex();

  int64_t stream_length_ = 0;
  int64_t data_start_ = 0;
  int32_t sample_rate_ = 0;
  int32_t channels_ = 0;
  int32_t mpeg2_ = 0;
  Mp3FrameHeader stream_header_;  // the first frame of sound
  uint32_t info_frames_ = 0;      // frames the encoder's information frame counts; 0 none
  REFERENCE_TIME duration_ = 0;
  bool header_ok_ = false;
  bool indexed_ = false;
  bool discontinuity_ = false;
  REFERENCE_TIME seek_start_ = 0;
  REFERENCE_TIME current_start_ = 0;
  REFERENCE_TIME previous_start_ = 0;
  size_t current_frame_ = 0;       // the index's size: nothing left to deliver
  uint32_t announced_format_ = 0;  // the format of the type downstream has last been given
  std::vector<IndexNode> index_;
  std::vector<Format> formats_;
};

}  // namespace audiodemux
