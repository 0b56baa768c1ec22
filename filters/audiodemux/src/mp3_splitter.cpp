#include "mp3_splitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mp3_frame_header.h"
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

REFERENCE_TIME ToReferenceTime(double seconds) {
  return static_cast<REFERENCE_TIME>(std::llround(seconds * kUnits));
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
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&MEDIASUBTYPE_MP3);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  BYTE* block = type->AllocFormatBuffer(sizeof(WAVEFORMATEX) + 1);
  if (!block) return E_OUTOFMEMORY;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  format.nChannels = static_cast<WORD>(channels_);
  format.nSamplesPerSec = static_cast<DWORD>(sample_rate_);
  // An empty index has no duration to divide by.
  format.nAvgBytesPerSec = duration_ > 0 ? static_cast<DWORD>(stream_length_ * kUnits / duration_) : 0;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  format.cbSize = 1;
  std::memcpy(block, &format, sizeof(format));
  block[sizeof(format)] = 0;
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

  BYTE tag[10] = {};
  int64_t start = 0;
  if (!ReadExactly(reader, 0, 4, tag)) return E_FAIL;
  if (std::memcmp(tag, "ID3", 3) == 0) {
    if (!ReadExactly(reader, 0, sizeof(tag), tag)) return E_FAIL;
    // The 28-bit size leaves out the tag's 10-byte header and its footer, when a flag says there
    // is one. The scan starts after both: the size bytes themselves can read as a start code
    // (00 00 01 for a 1-byte or a 128-byte tag) and would have the stream refused.
    start = ((int64_t{tag[6]} * 128 + tag[7]) * 128 + tag[8]) * 128 + tag[9] + 10;
    if (tag[5] & 0x10) start += 10;
  }

  // One read for the whole scan window, cut at the end of the stream.
  const int64_t window = std::min<int64_t>(kScanLength + 3, total - start);
  if (window < 4) return E_FAIL;
  std::vector<BYTE> bytes(static_cast<size_t>(window));
  if (!ReadExactly(reader, start, static_cast<LONG>(window), bytes.data())) return E_FAIL;
  for (int64_t i = 0; i + 4 <= window; ++i) {
    const BYTE* b = bytes.data() + i;
    if (IsStartCode(b) || IsAdtsHeader(b)) return E_FAIL;
    const auto header = Mp3FrameHeader::Parse(b);
    if (!header) continue;
    data_start_ = start + i;
    BYTE last[kId3v1Size];
    if (total - kId3v1Size >= data_start_ && ReadExactly(reader, total - kId3v1Size, kId3v1Size, last) &&
        std::memcmp(last, "TAG", 3) == 0)
      stream_length_ -= kId3v1Size;
    channels_ = header->Channels();
    mpeg2_ = header->mpeg2;
    sample_rate_ = header->sample_rate;
    return S_OK;
  }
  return E_FAIL;
}

void CMP3Splitter::BuildIndex(IAsyncReader* reader) {
  index_.clear();
  int64_t position = data_start_;
  double seconds = 0;
  bool resynchronising = false;
  int shift = 0;
  int64_t lost_at = 0;
  BYTE b[4];
  while (ReadExactly(reader, position, 4, b)) {
    const auto header = Mp3FrameHeader::Parse(b);
    if (!header) {
      // A damaged header: look one byte back, then up to two forward, for the next frame.
      if (!resynchronising) {
        resynchronising = true;
        shift = -1;
        lost_at = position;
      } else if (shift == 2) {
        break;
      } else {
        ++shift;
      }
      position = lost_at + shift;
      continue;
    }
    const int64_t length = header->FrameLength();
    // A frame cut off by the end of the stream cannot be played.
    if (position + length > stream_length_) break;
    if (resynchronising) {
      if (!index_.empty()) index_.back().size += shift;
      resynchronising = false;
    }
    seconds += header->Seconds();
    index_.push_back({ToReferenceTime(seconds), position, static_cast<int32_t>(length)});
    position += length;
  }
  duration_ = ToReferenceTime(seconds);
}

size_t CMP3Splitter::FindFrameByTime(REFERENCE_TIME t) const {
  if (index_.empty()) return kNoFrame;
  const auto it =
      std::lower_bound(index_.begin(), index_.end(), t,
                       [](const IndexNode& node, REFERENCE_TIME time) { return node.end_time < time; });
  if (it == index_.end()) return index_.size() - 1;
  return static_cast<size_t>(it - index_.begin());
}

void CMP3Splitter::ClearIndex() {
  index_.clear();
  index_.shrink_to_fit();
  current_frame_ = kNoFrame;
  seek_start_ = current_start_ = previous_start_ = 0;
  duration_ = 0;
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

HRESULT CMP3Splitter::FillSample(IAsyncReader* reader, IMediaSample* sample) {
  BYTE* buffer = nullptr;
  const long capacity = sample->GetSize();
  if (FAILED(sample->GetPointer(&buffer)) || !buffer) return E_FAIL;
  long filled = 0;
  double seconds = 0;
  bool last = current_frame_ == kNoFrame;
  BYTE b[4];
  if (!last && !ReadExactly(reader, index_[current_frame_].offset, 4, b)) last = true;
  while (!last) {
    const auto header = Mp3FrameHeader::Parse(b);
    if (!header) {
      last = true;
      break;
    }
    const IndexNode& node = index_[current_frame_];
    if (node.size > capacity - filled) {
      // A frame that fits no buffer at all would stall the stream for good.
      if (filled == 0) return VFW_E_BUFFER_OVERFLOW;
      break;
    }
    if (!ReadExactly(reader, node.offset, node.size, buffer + filled)) {
      last = true;
      break;
    }
    filled += node.size;
    seconds += header->Seconds();
    if (current_frame_ + 1 < index_.size()) {
      ++current_frame_;
      if (!ReadExactly(reader, index_[current_frame_].offset, 4, b)) last = true;
    } else {
      // Past the end: a restart without a seek has nothing more to send.
      current_frame_ = kNoFrame;
      last = true;
    }
  }
  sample->SetActualDataLength(filled);
  previous_start_ = current_start_;
  current_start_ += ToReferenceTime(seconds);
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
  if (output_) output_->SetDuration(duration_);
  indexed_ = true;
  Seek(0);
  return S_OK;
}

HRESULT CMP3Splitter::BreakConnect(PIN_DIRECTION direction) {
  // The header is forgotten too, so that the next upstream is parsed afresh.
  if (direction == PINDIR_INPUT) ClearIndex();
  return S_OK;
}

}  // namespace audiodemux
