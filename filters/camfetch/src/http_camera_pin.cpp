#include "http_camera_pin.h"

#include <cstring>
#include <string>

#include "http_camera_source.h"

namespace camfetch {
namespace {

// The H.264 parameter sets of the MPEG-2 video block: a 2-byte big-endian length, a Main profile
// level 3.0 sequence parameter set, then a picture parameter set.
constexpr BYTE kSequenceHeader[] = {0x00, 0x10, 0x27, 0x4D, 0x40, 0x1E, 0xA9, 0x18, 0x30,
                                    0x1E, 0xF7, 0xFF, 0xE0, 0x00, 0x20, 0x00, 0x20, 0x10,
                                    0x00, 0x05, 0x28, 0xCE, 0x02, 0xF8, 0x80};
constexpr DWORD kMpeg2BlockBytes = 161;
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sizeof(kSequenceHeader) <= kMpeg2BlockBytes);

constexpr WORD kWaveFormatAac = 0xAAC0;
constexpr WORD kWaveFormatALaw = 6;

// Bits per code of the G.726 rates; 0 for any other codec.
int G726Bits(int codecId) {
  switch (codecId) {
    case QJ::kCodecG726_40k:
      return 5;
    case QJ::kCodecG726_32k:
      return 4;
    case QJ::kCodecG726_24k:
      return 3;
    case QJ::kCodecG726_16k:
      return 2;
    default:
      return 0;
  }
}

// Bytes of 16-bit PCM that a payload of `bytes` bytes decodes to; the payload as it is for a
// stream that is passed through.
size_t OutputBytes(int codecId, size_t bytes) {
  if (codecId == QJ::kCodecG711Ulaw) return bytes * 2;
  if (const int bits = G726Bits(codecId)) return bytes * 8 / static_cast<size_t>(bits) * 2;
  return bytes;
}

}  // namespace

CHttpCameraPin::CHttpCameraPin(CHttpCameraSource* filter, HRESULT* phr, LPCWSTR name,
                               const QJ::StreamInfo& stream, CCritSec* seekingLock)
    : CSourceStream(nullptr, phr, filter, name),
      CSourceSeeking(nullptr, nullptr, phr, seekingLock),
      filter_(filter),
      stream_(stream) {}

CHttpCameraPin::~CHttpCameraPin() = default;

STDMETHODIMP CHttpCameraPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CHttpCameraPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
  return E_FAIL;
}

void CHttpCameraPin::SetDuration(REFERENCE_TIME duration) {
  CAutoLock lock(CSourceSeeking::m_pLock);
  m_rtDuration = duration;
}

HRESULT CHttpCameraPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CAutoLock lock(filter_->FilterLock());
  pMediaType->SetSampleSize(kSampleBytes);
  if (stream_.kind == QJ::StreamInfo::kVideo) return VideoMediaType(iPosition, pMediaType);
  if (stream_.kind == QJ::StreamInfo::kAudio) return AudioMediaType(iPosition, pMediaType);
  if (iPosition != 0) return E_FAIL;
  pMediaType->SetType(&MEDIATYPE_Text);
  return S_OK;
}

HRESULT CHttpCameraPin::VideoMediaType(int position, CMediaType* type) {
  if (position < 0 || position > 2) return E_FAIL;

  BITMAPINFOHEADER& bi = picture_;
  bi = BITMAPINFOHEADER{};
  bi.biSize = sizeof(BITMAPINFOHEADER);
  bi.biWidth = stream_.width;
  bi.biHeight = stream_.height;
  if (bi.biWidth == 0 && filter_->reader()) {
    // The reader learns the size from the first picture it decodes.
    bi.biWidth = filter_->reader()->GetSettings().pictureWidth;
    bi.biHeight = filter_->reader()->GetSettings().pictureHeight;
  }
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  if (stream_.codecId == QJ::kCodecRgb24 && bi.biHeight > 0) bi.biHeight = -bi.biHeight;  // top-down rows
  bi.biSizeImage = GetBitmapSize(&bi);

  switch (stream_.codecId) {
    case QJ::kCodecMjpeg:
      bi.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
      type->SetSubtype(&MEDIASUBTYPE_MJPG);
      break;
    case QJ::kCodecH264: {
      bi.biCompression = MAKEFOURCC('A', 'V', 'C', '1');
      const GUID subtype = dshow::fourcc_guid(bi.biCompression);
      type->SetSubtype(&subtype);
      break;
    }
    case QJ::kCodecMpeg4: {
      bi.biCompression = MAKEFOURCC('M', '4', 'S', '2');
      const GUID subtype = dshow::fourcc_guid(bi.biCompression);
      type->SetSubtype(&subtype);
      break;
    }
    case QJ::kCodecRgb24:
      bi.biCompression = BI_RGB;
      type->SetSubtype(&MEDIASUBTYPE_RGB24);
      break;
    default:
      bi.biCompression = 0;
      break;
  }
  type->SetType(&MEDIATYPE_Video);

  if (position == 0) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
    vih->dwBitRate = kBitRate;
    vih->AvgTimePerFrame = kFrameTime;
    vih->bmiHeader = bi;
    type->SetFormatType(&FORMAT_VideoInfo);
  } else if (position == 1) {
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (!vih2) return E_OUTOFMEMORY;
    std::memset(vih2, 0, sizeof(VIDEOINFOHEADER2));
    vih2->dwBitRate = kBitRate;
    vih2->AvgTimePerFrame = kFrameTime;
    vih2->bmiHeader = bi;
    type->SetFormatType(&FORMAT_VideoInfo2);
  } else {
    BYTE* block = type->AllocFormatBuffer(kMpeg2BlockBytes);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, kMpeg2BlockBytes);
    auto* mpeg2 = reinterpret_cast<MPEG2VIDEOINFO*>(block);
    mpeg2->hdr.bmiHeader = bi;
    mpeg2->cbSequenceHeader = sizeof(kSequenceHeader);
    mpeg2->dwProfile = 77;
    mpeg2->dwLevel = 30;
    mpeg2->dwFlags = 4;
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), kSequenceHeader, sizeof(kSequenceHeader));
    type->SetFormatType(&FORMAT_MPEG2Video);
  }
  type->bFixedSizeSamples = FALSE;
  type->bTemporalCompression = FALSE;
  type->lSampleSize = kSampleBytes;
  return S_OK;
}

HRESULT CHttpCameraPin::AudioMediaType(int position, CMediaType* type) {
  type->SetType(&MEDIATYPE_Audio);
  if (position != 0) return E_FAIL;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(type->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wfx) return E_OUTOFMEMORY;
  std::memset(wfx, 0, sizeof(WAVEFORMATEX));
  wfx->nChannels = static_cast<WORD>(stream_.channels);
  wfx->nSamplesPerSec = static_cast<DWORD>(stream_.sampleRate);
  wfx->wBitsPerSample = static_cast<WORD>(stream_.bitsPerSample);
  wfx->nBlockAlign = static_cast<WORD>(wfx->wBitsPerSample * wfx->nChannels / 8);
  wfx->nAvgBytesPerSec = static_cast<DWORD>(wfx->nBlockAlign) * wfx->nSamplesPerSec;
  wfx->cbSize = 0;
  type->SetFormatType(&FORMAT_WaveFormatEx);
  if (stream_.codecId == QJ::kCodecAac) {
    wfx->wFormatTag = kWaveFormatAac;
    const GUID subtype = dshow::fourcc_guid(kWaveFormatAac);
    type->SetSubtype(&subtype);
    type->bFixedSizeSamples = TRUE;
    type->SetTemporalCompression(TRUE);
  } else if (stream_.codecId == QJ::kCodecG711Alaw) {
    wfx->wFormatTag = kWaveFormatALaw;
    const GUID subtype = dshow::fourcc_guid(kWaveFormatALaw);
    type->SetSubtype(&subtype);
  } else {
    wfx->wFormatTag = WAVE_FORMAT_PCM;
    type->SetSubtype(&MEDIASUBTYPE_PCM);
    type->SetTemporalCompression(FALSE);
  }
  return S_OK;
}

HRESULT CHttpCameraPin::CheckMediaType(const CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  if (stream_.kind == QJ::StreamInfo::kAudio) return *pMediaType->Type() == MEDIATYPE_Audio ? S_OK : E_FAIL;
  if (stream_.kind != QJ::StreamInfo::kVideo) return *pMediaType->Type() == MEDIATYPE_Text ? S_OK : E_FAIL;
  if (*pMediaType->Type() != MEDIATYPE_Video || !pMediaType->Format()) return E_FAIL;

  // Against the picture size the pin offers now.
  CMediaType offered;
  if (GetMediaType(0, &offered) != S_OK) return E_FAIL;
  const BITMAPINFOHEADER* bi = nullptr;
  const GUID& format = *pMediaType->FormatType();
  if (format == FORMAT_VideoInfo && pMediaType->FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    bi = &reinterpret_cast<const VIDEOINFOHEADER*>(pMediaType->Format())->bmiHeader;
  } else if ((format == FORMAT_VideoInfo2 || format == FORMAT_MPEG2Video) &&
             pMediaType->FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
    bi = &reinterpret_cast<const VIDEOINFOHEADER2*>(pMediaType->Format())->bmiHeader;
  }
  if (!bi) return E_FAIL;
  CAutoLock lock(filter_->FilterLock());
  return bi->biWidth == picture_.biWidth && bi->biHeight == picture_.biHeight ? S_OK : E_FAIL;
}

HRESULT CHttpCameraPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_POINTER;
  CAutoLock lock(filter_->FilterLock());
  pRequest->cBuffers = 1;
  pRequest->cbBuffer = kSampleBytes;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (hr == E_INVALIDARG || hr == E_NOTIMPL) return hr;
  if (FAILED(hr)) return E_FAIL;
  return actual.cbBuffer >= kSampleBytes ? S_OK : E_FAIL;
}

bool CHttpCameraPin::RequestPending(DWORD ms) {
  // Only the streaming thread has requests; a direct caller just waits the poll interval.
  if (!ThreadExists()) {
    Sleep(ms);
    return false;
  }
  return WaitForSingleObject(GetRequestHandle(), ms) == WAIT_OBJECT_0;
}

HRESULT CHttpCameraPin::FillBuffer(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  QJ::InterfaceAVFileReader* reader = filter_->reader();
  const bool video = stream_.kind == QJ::StreamInfo::kVideo;
  QJ::CachedFrame frame;
  for (;;) {
    if (reader && reader->IsEndOfStream()) {
      pSample->SetActualDataLength(0);
      return S_FALSE;
    }
    if (!filter_->active()) return kNoSampleYet;
    // Paused before the first Run: frames wait in the reader's bounded caches.
    if (reader && filter_->running()) {
      const QJ::OperationResult taken = video ? reader->GetVideoFrame(frame) : reader->GetAudioFrame(frame);
      if (taken.ok()) {
        const bool put = PutFrame(frame, pSample);
        reader->ReturnFrame(frame);
        if (put) return S_OK;
        continue;  // dropped: wait for the next one
      }
      // The reader has logged why. The graph hears of the error before the end of the stream
      // that follows it, which would otherwise read as a stream that completed.
      if (!reader->StreamFailure().ok()) {
        m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TIMEOUT, 0);
        pSample->SetActualDataLength(0);
        return S_FALSE;
      }
    }
    if (RequestPending(kPollMs)) return kNoSampleYet;
  }
}

bool CHttpCameraPin::PutFrame(const QJ::CachedFrame& frame, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return false;
  const size_t room = static_cast<size_t>(sample->GetSize() > 0 ? sample->GetSize() : 0);
  const size_t payload = frame.payload.size();
  const size_t needed = OutputBytes(stream_.codecId, payload);
  QJ::InterfaceLog* log = filter_->log();

  // A picture of another size than the connection's would be misread downstream.
  size_t expected = needed;
  if (stream_.codecId == QJ::kCodecRgb24 && IsConnected()) {
    const CMediaType& mt = CurrentMediaType();
    if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
      expected = GetBitmapSize(&reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader);
    } else if (mt.Format() && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
      expected = GetBitmapSize(&reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->bmiHeader);
    }
  }
  if (needed > room || needed != expected) {
    if (log) log->Write("Drop A Frame size=" + std::to_string(payload));
    return false;
  }

  const auto* src = reinterpret_cast<const unsigned char*>(frame.payload.data());
  const int count = static_cast<int>(payload);
  int written = 0;
  switch (stream_.codecId) {
    case QJ::kCodecG711Ulaw:
      written = ulaw_.Decode(src, count, data, nullptr);
      break;
    case QJ::kCodecG726_40k:
      written = g726_40k_.Decode(src, count, data, nullptr);
      break;
    case QJ::kCodecG726_32k:
      written = g726_32k_.Decode(src, count, data, nullptr);
      break;
    case QJ::kCodecG726_24k:
      written = g726_24k_.Decode(src, count, data, nullptr);
      break;
    case QJ::kCodecG726_16k:
      written = g726_16k_.Decode(src, count, data, nullptr);
      break;
    default:
      if (payload) std::memcpy(data, src, payload);
      written = count;
      break;
  }
  sample->SetActualDataLength(written);

  const REFERENCE_TIME pts = frame.timestamp < 0 ? 0 : frame.timestamp;
  REFERENCE_TIME start = pts * 10000 + 1;
  REFERENCE_TIME stop = pts * 10000 + 2;
  sample->SetTime(&start, &stop);
  if (log) log->Write("Put A Frame pts=" + std::to_string(start / 1000));
  return true;
}

}  // namespace camfetch
