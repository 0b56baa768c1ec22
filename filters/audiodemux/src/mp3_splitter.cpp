#include "mp3_splitter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "mp3_frame_header.h"
#include "mp3_info_frame.h"
#include "parser_input_pin.h"
#include "parser_output_pin.h"

namespace audiodemux {
namespace {

// How far past the ID3v2 tag the first frame header is looked for.
constexpr int64_t kScanLength = 65536;
constexpr int64_t kId3v1Size = 128;
constexpr REFERENCE_TIME kUnits = 10'000'000;

bool ReadExactly(IAsyncReader* reader, int64_t position, LONG length, BYTE* buffer) {
  return reader->SyncRead(position, length, buffer) == S_OK;
}

// Whether the frame at `at` fits the data and the headers of the `count` frames after it follow on
// in its stream (`strict`: in its format too). A frame that ends the data needs none after it.
bool Confirmed(ByteWindow& window, int64_t at, const Mp3FrameHeader& header, int count, bool strict) {
  int64_t next = at + header.FrameLength();
  for (int i = 0; i < count; ++i) {
    if (next > window.End()) return false;
    if (next == window.End()) return true;
    const BYTE* n = window.At(next, 4);
    if (!n) return false;
    const auto following = Mp3FrameHeader::Parse(n);
    if (!following || !(strict ? following->SameFormatAs(header) : following->SameStreamAs(header)))
      return false;
    next += following->FrameLength();
  }
  return true;
}

REFERENCE_TIME SamplesToTime(int64_t samples, int64_t rate) {
  if (rate <= 0) return 0;
  // Split so that samples x 10^7 cannot overflow, rounded to the nearest unit.
  return samples / rate * kUnits + ((samples % rate) * kUnits + rate / 2) / rate;
}

}  // namespace

CMP3Splitter::CMP3Splitter(LPUNKNOWN outer, HRESULT* phr)
    : CParserFilter("Tarrowmede MP3 Splitter", outer, CLSID_MP3Splitter, phr) {}

CMP3Splitter::~CMP3Splitter() {
  // The pull thread calls back into this object: end it while the object is still whole.
  if (input_) input_->Puller().Disconnect();
}

CUnknown* WINAPI CMP3Splitter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CMP3Splitter(outer, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

IAsyncReader* CMP3Splitter::Reader() const {
  return input_ ? input_->Puller().Reader() : nullptr;
}

HRESULT CMP3Splitter::CheckInputType(const CMediaType* input) {
  if (!input || *input->Type() != MEDIATYPE_Stream || *input->Subtype() != MEDIASUBTYPE_MPEG1Audio)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (header_ok_) return S_OK;
  IAsyncReader* reader = Reader();
  if (!reader || FAILED(ParseHeader(reader))) return VFW_E_TYPE_NOT_ACCEPTED;
  header_ok_ = true;
  return S_OK;
}

HRESULT CMP3Splitter::CheckTransform(const CMediaType* input, const CMediaType* output) {
  const HRESULT hr = CheckInputType(input);
  if (FAILED(hr)) return hr;
  // Only what this splitter delivers: a downstream pin offering anything else is refused.
  if (!output || *output->Type() != MEDIATYPE_Audio || *output->Subtype() != MEDIASUBTYPE_MP3)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMP3Splitter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!request) return E_POINTER;
  request->cBuffers = kOutputBuffers;
  request->cbBuffer = kOutputBufferSize;
  request->cbAlign = 1;
  request->cbPrefix = 0;
  if (!allocator) return S_OK;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cBuffers < kOutputBuffers || actual.cbBuffer < kOutputBufferSize ? E_FAIL : S_OK;
}

HRESULT CMP3Splitter::GetMediaType(int position, CMediaType* type) {
  if (!type) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  Format first;
  first.header = stream_header_;
  return MakeMediaType(first, type);
}

HRESULT CMP3Splitter::MakeMediaType(const Format& stream, CMediaType* type) const {
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&MEDIASUBTYPE_MP3);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  BYTE* block = type->AllocFormatBuffer(sizeof(WAVEFORMATEX) + 1);
  if (!block) return E_OUTOFMEMORY;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  format.nChannels = static_cast<WORD>(stream.header.Channels());
  format.nSamplesPerSec = static_cast<DWORD>(stream.header.sample_rate);
  // The connection's type gives the rate of the whole stream; a later format that of its own
  // frames. An empty index has no duration to divide by.
  const bool later = stream.samples > 0 && stream.start > 0;
  const int64_t bytes = later ? stream.bytes : stream_length_;
  const REFERENCE_TIME duration =
      later ? SamplesToTime(stream.samples, stream.header.sample_rate) : duration_;
  format.nAvgBytesPerSec = duration > 0 ? static_cast<DWORD>(bytes * kUnits / duration) : 0;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  format.cbSize = 1;
  std::memcpy(block, &format, sizeof(format));
  block[sizeof(format)] = 0;
  return S_OK;
}

HRESULT CMP3Splitter::AnnounceFormat(uint32_t format, IMediaSample* sample) {
  CMediaType type;
  HRESULT hr = MakeMediaType(formats_[format], &type);
  if (FAILED(hr)) return hr;
  IPin* peer = output_ ? output_->GetConnected() : nullptr;
  if (!peer) return VFW_E_NOT_CONNECTED;
  if (peer->QueryAccept(&type) != S_OK) {
    // Playing on in a format downstream cannot take would be noise; ending quietly would hide
    // that the rest of the stream was never played.
    const Mp3FrameHeader& from = formats_[announced_format_].header;
    const Mp3FrameHeader& to = formats_[format].header;
    char line[256];
    std::snprintf(line, sizeof line,
                  "Tarrowmede MP3 Splitter: downstream refuses the change from %d Hz %d channel(s) to %d Hz "
                  "%d channel(s) at %.6f s; the stream stops there\n",
                  from.sample_rate, from.Channels(), to.sample_rate, to.Channels(),
                  static_cast<double>(formats_[format].start) / kUnits);
    OutputDebugStringA(line);
    NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  hr = sample->SetMediaType(&type);
  if (FAILED(hr)) return hr;
  announced_format_ = format;
  return S_OK;
}

HRESULT CMP3Splitter::GetInputType(int position, CMediaType* type) {
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Stream);
  type->SetSubtype(&MEDIASUBTYPE_MPEG1Audio);
  return S_OK;
}

HRESULT CMP3Splitter::ParseHeader(IAsyncReader* reader) {
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  stream_length_ = total;

  // Taggers may write several ID3v2 tags in a row: the sound starts after the last of them.
  int64_t start = 0;
  for (BYTE tag[10]; start + 10 <= total && ReadExactly(reader, start, sizeof(tag), tag);) {
    const int64_t length = Id3v2TagLength(tag);
    if (length == 0) break;
    start += length;
  }
  // The end of the data first: a frame that ends exactly there needs no header after it.
  BYTE last[kId3v1Size];
  if (total - kId3v1Size >= start && ReadExactly(reader, total - kId3v1Size, kId3v1Size, last) &&
      std::memcmp(last, "TAG", 3) == 0)
    stream_length_ -= kId3v1Size;

  ByteWindow window(reader, stream_length_);
  // A system stream or ADTS shows itself where the data begins; the same bytes met later are
  // payload of a stream cut anywhere, so they refuse nothing there.
  const BYTE* head = window.At(start, 4);
  if (!head || IsStartCode(head) || IsAdtsHeader(head)) return E_FAIL;
  auto first = FindConfirmedFrame(window, start, start + kScanLength, nullptr);
  if (!first) return E_FAIL;

  info_frames_ = 0;
  const int64_t first_length = first->header.FrameLength();
  const BYTE* frame = window.At(first->position, static_cast<size_t>(first_length));
  if (!frame) return E_FAIL;
  if (const auto info = ReadInfoFrame(first->header, frame, static_cast<size_t>(first_length))) {
    // The sound starts after the encoder's information frame; a stream with nothing else holds none.
    info_frames_ = info->frames;
    const int64_t after = first->position + first_length;
    first = FindConfirmedFrame(window, after, after + kScanLength, &first->header);
    if (!first) return E_FAIL;
  }
  data_start_ = first->position;
  stream_header_ = first->header;
  channels_ = first->header.Channels();
  mpeg2_ = first->header.mpeg2;
  sample_rate_ = first->header.sample_rate;
  return S_OK;
}

std::optional<CMP3Splitter::FoundFrame> CMP3Splitter::FindConfirmedFrame(ByteWindow& window, int64_t from,
                                                                         int64_t to,
                                                                         const Mp3FrameHeader* stream) {
  for (int64_t at = from; at < to; ++at) {
    const BYTE* b = window.At(at, 4);
    if (!b) return std::nullopt;
    // Most offsets fail on the first byte; keep them cheap.
    if (b[0] != 0xFF) continue;
    const auto header = Mp3FrameHeader::Parse(b);
    if (!header) continue;
    // A frame of another stream (the next of recordings joined end to end) needs two frames after
    // it of its own format, so that a false sync in damaged data is not taken for one.
    const bool other = stream && !header->SameFormatAs(*stream);
    if (Confirmed(window, at, *header, other ? 2 : 1, other)) return FoundFrame{at, *header};
  }
  return std::nullopt;
}

void CMP3Splitter::BuildIndex(IAsyncReader* reader) {
  index_.clear();
  formats_.clear();
  ByteWindow window(reader, stream_length_);
  const int64_t end = stream_length_;
  int64_t position = data_start_;
  Mp3FrameHeader stream = stream_header_;
  for (;;) {
    // The tag of a recording joined after another is no sound.
    if (const BYTE* t = window.At(position, 10)) {
      if (const int64_t tag = Id3v2TagLength(t)) {
        position += tag;
        continue;
      }
    }
    const BYTE* b = window.At(position, 4);
    if (!b) break;
    auto header = Mp3FrameHeader::Parse(b);
    int64_t frame_at = position;
    const bool fits = header && position + header->FrameLength() <= end;
    if (fits && !header->SameFormatAs(stream) && Confirmed(window, position, *header, 1, true)) {
      // Where the frames go on with another rate, version or channel count, the stream does too.
      stream = *header;
    } else if (!fits || !header->SameStreamAs(stream)) {
      // Damage, or the stream cut off: go on from the next frame a second one confirms.
      const auto found = FindConfirmedFrame(window, position + 1, end, &stream);
      if (!found) break;
      header = found->header;
      frame_at = found->position;
      if (!header->SameFormatAs(stream)) stream = *header;
    }
    const int64_t length = header->FrameLength();
    // The damaged bytes go with the frame after them, unless they would not fit a buffer with it.
    const int64_t from = frame_at - position + length <= kOutputBufferSize ? position : frame_at;
    AppendFrame(from, frame_at + length - from, stream);
    position = frame_at + length;
  }
  // The encoder counted the frames of the whole recording, damaged ones too; a stream joined from
  // several is as long as its frames.
  duration_ = info_frames_ && formats_.size() == 1
                  ? SamplesToTime(int64_t{info_frames_} * stream_header_.Samples(), sample_rate_)
                  : FrameStart(index_.size());
}

void CMP3Splitter::AppendFrame(int64_t offset, int64_t size, const Mp3FrameHeader& header) {
  if (formats_.empty() || !header.SameFormatAs(formats_.back().header))
    formats_.push_back({header, FrameStart(index_.size()), 0, 0});
  Format& format = formats_.back();
  format.samples += header.Samples();
  format.bytes += size;
  // Each time comes from the count of samples since the format began, not from summed frame
  // lengths, so that it does not drift however long the stream.
  index_.push_back({format.start + SamplesToTime(format.samples, header.sample_rate), offset,
                    static_cast<int32_t>(size), static_cast<uint32_t>(formats_.size() - 1)});
}

REFERENCE_TIME CMP3Splitter::FrameStart(size_t i) const {
  if (i == 0 || index_.empty()) return 0;
  return index_[std::min(i, index_.size()) - 1].end_time;
}

size_t CMP3Splitter::FindFrameByTime(REFERENCE_TIME t) const {
  if (index_.empty()) return 0;
  const auto it =
      std::lower_bound(index_.begin(), index_.end(), t,
                       [](const IndexNode& node, REFERENCE_TIME time) { return node.end_time < time; });
  if (it == index_.end()) return index_.size() - 1;
  return static_cast<size_t>(it - index_.begin());
}

void CMP3Splitter::ClearIndex() {
  index_.clear();
  index_.shrink_to_fit();
  current_frame_ = 0;
  announced_format_ = 0;
  formats_.clear();
  seek_start_ = current_start_ = previous_start_ = 0;
  duration_ = 0;
  info_frames_ = 0;
  header_ok_ = false;
  indexed_ = false;
  discontinuity_ = false;
}

HRESULT CMP3Splitter::Seek(REFERENCE_TIME time) {
  if (!indexed_) return S_FALSE;
  if (!input_ || !input_->IsConnected()) return E_UNEXPECTED;
  CPuller& puller = input_->Puller();
  // Held throughout, so that a Stop cannot slip in between halting the thread and restarting it.
  CAutoLock lock(&puller.m_AccessLock);
  const int state = puller.PauseForSeek();
  seek_start_ = current_start_ = previous_start_ = time;
  current_frame_ = FindFrameByTime(time);
  discontinuity_ = true;
  return puller.Resume(state);
}

long CMP3Splitter::ReadFrames(IAsyncReader* reader, size_t first, size_t end, BYTE* buffer) const {
  // Frames that follow each other come in one read; after a failed read, frame by frame, so that
  // every whole frame before the failure still goes out.
  long filled = 0;
  for (size_t run = first; run < end;) {
    size_t run_end = run + 1;
    while (run_end < end && index_[run_end].offset == index_[run_end - 1].offset + index_[run_end - 1].size)
      ++run_end;
    const int64_t run_bytes = index_[run_end - 1].offset + index_[run_end - 1].size - index_[run].offset;
    if (ReadExactly(reader, index_[run].offset, static_cast<LONG>(run_bytes), buffer + filled)) {
      filled += static_cast<long>(run_bytes);
      run = run_end;
      continue;
    }
    for (; run < run_end; ++run) {
      if (!ReadExactly(reader, index_[run].offset, index_[run].size, buffer + filled)) return filled;
      filled += index_[run].size;
    }
    return filled;
  }
  return filled;
}

HRESULT CMP3Splitter::FillSample(IAsyncReader* reader, IMediaSample* sample) {
  BYTE* buffer = nullptr;
  const long capacity = sample->GetSize();
  if (FAILED(sample->GetPointer(&buffer)) || !buffer) return E_FAIL;
  const size_t first = std::min(current_frame_, index_.size());
  // One sample holds frames of one format only: its type describes them all.
  const uint32_t format = first < index_.size() ? index_[first].format : announced_format_;
  size_t end = first;
  long planned = 0;
  while (end < index_.size() && index_[end].format == format && index_[end].size <= capacity - planned)
    planned += index_[end++].size;
  // A frame that fits no buffer at all would stall the stream for good.
  if (end == first && first < index_.size()) return VFW_E_BUFFER_OVERFLOW;
  if (format != announced_format_) {
    const HRESULT hr = AnnounceFormat(format, sample);
    if (FAILED(hr)) return hr;
  }
  const long filled = ReadFrames(reader, first, end, buffer);
  // A failed read ends the stream after the whole frames that came before it.
  bool last = filled < planned || end == index_.size();
  if (filled < planned) {
    long whole = 0;
    end = first;
    while (whole + index_[end].size <= filled) whole += index_[end++].size;
  }
  current_frame_ = last ? index_.size() : end;
  sample->SetActualDataLength(filled);
  // Media times are where the frames lie in the stream; times count from the seek's start, so
  // that a frame begun before it starts before 0, as its samples do.
  previous_start_ = FrameStart(first);
  current_start_ = FrameStart(end);
  REFERENCE_TIME media_start = previous_start_, media_stop = current_start_;
  sample->SetMediaTime(&media_start, &media_stop);
  REFERENCE_TIME start = previous_start_ - seek_start_, stop = current_start_ - seek_start_;
  sample->SetTime(&start, &stop);
  sample->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
  discontinuity_ = false;
  sample->SetSyncPoint(TRUE);
  sample->SetPreroll(FALSE);
  return last ? 1 : 0;
}

HRESULT CMP3Splitter::CompleteConnect(PIN_DIRECTION, IPin*) {
  if (!header_ok_ || indexed_) return S_OK;
  IAsyncReader* reader = Reader();
  if (!reader) return S_OK;
  BuildIndex(reader);
  // Nothing to play (the reader failed after the header was found): refused like any non-MP3 input.
  if (index_.empty()) return VFW_E_TYPE_NOT_ACCEPTED;
  if (output_) output_->SetDuration(duration_);
  indexed_ = true;
  Seek(0);
  return S_OK;
}

HRESULT CMP3Splitter::BreakConnect(PIN_DIRECTION direction) {
  // The header is forgotten too, so that the next upstream is parsed afresh.
  if (direction == PINDIR_INPUT) ClearIndex();
  // The next downstream connects with the first format's type.
  announced_format_ = 0;
  return S_OK;
}

}  // namespace audiodemux
