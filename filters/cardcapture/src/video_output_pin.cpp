/*
 * Publishes video frames through one output pin whose single media type is built from a
 * BITMAPINFOHEADER and a frame rate, both held under pin_lock_. SetFormatFromMode turns a card
 * mode into that header and SetCaptureFrameRate sets the per-frame duration. GetMediaType,
 * CheckMediaType, DecideBufferSize and the IAMStreamConfig methods all read that same state.
 * Frames go through PushBounded of the base pin; PrepareRecord rejects records larger than the
 * image and gives untimed ones consecutive times. A zero image size, the state until a mode is
 * set, makes DecideBufferSize ask the source filter why.
 */
#include "video_output_pin.h"

#include <cstdlib>
#include <cstring>

#include <decklink/decklink_api.h>

#include "decklink_push_source.h"

namespace cardcapture {
namespace {

constexpr DWORD FourCC(char a, char b, char c, char d) {
  // The first character goes in the lowest byte, so the code reads in order when the DWORD is
  // stored little-endian.
  return DWORD(uint8_t(a)) | (DWORD(uint8_t(b)) << 8) | (DWORD(uint8_t(c)) << 16) | (DWORD(uint8_t(d)) << 24);
}
// Compression codes of the bitmap header, in bitmap (little-endian) byte order.
constexpr DWORD kCompressionR210 = FourCC('r', '2', '1', '0');
constexpr DWORD kCompressionV210 = FourCC('v', '2', '1', '0');
constexpr DWORD kCompressionHdyc = FourCC('H', 'D', 'Y', 'C');

}  // namespace

CVideoOutputPin::CVideoOutputPin(CBaseFilter* filter, CCritSec* filter_lock, HRESULT* phr)
    : CaptureOutputPin(u"Video out", MEDIATYPE_Video, filter, filter_lock, phr, 50) {
  header_.biSize = sizeof(BITMAPINFOHEADER);
  header_.biPlanes = 1;
  header_.biBitCount = 32;
  header_.biCompression = BI_RGB;
  // Width and height are still zero here, so the image size starts at zero until SetVideoHeader or
  // SetFormatFromMode supplies a real one.
  header_.biSizeImage = GetBitmapSize(&header_);
}

CVideoOutputPin::~CVideoOutputPin() {
  EndCapture();
  JoinDelivery();
}

STDMETHODIMP CVideoOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMPushSource || riid == IID_IAMLatency) {
    // IAMPushSource derives from IAMLatency, so one pointer answers both interfaces.
    return GetInterface(static_cast<IAMPushSource*>(this), ppv);
  }
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Reads header_ without locking; callers hold pin_lock_.
GUID CVideoOutputPin::SubtypeLocked() const {
  switch (header_.biCompression) {
    case BI_RGB:
      // Uncompressed 32-bit frames are offered as ARGB32 rather than the RGB32 that
      // GetBitmapSubtype would give.
      return MEDIASUBTYPE_ARGB32;
    case kCompressionR210:
    case kCompressionV210:
    case kCompressionHdyc:
      // The card's packed formats get the FOURCC-derived subtype of their compression code.
      return FOURCCMap(header_.biCompression);
    default:
      return GetBitmapSubtype(&header_);
  }
}

HRESULT CVideoOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (pmt->majortype != MEDIATYPE_Video) return E_INVALIDARG;
  GUID subtype;
  {
    CAutoLock lock(&pin_lock_);
    subtype = SubtypeLocked();
  }
  // Only the subtype and format block are compared, so any VideoInfo type of the current subtype
  // is accepted, whatever its size.
  if (pmt->subtype != subtype) return E_INVALIDARG;
  if (pmt->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
  return S_OK;
}

HRESULT CVideoOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CAutoLock lock(&pin_lock_);
  if (iPosition < 0) return E_INVALIDARG;
  // Exactly one type is offered.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
  vih->bmiHeader = header_;
  // Dividing 1e7 by the rate gives 100-ns units: 25 fps gives 400000, and a rate of 0 leaves the
  // field 0.
  vih->AvgTimePerFrame = frame_rate_ != 0 ? REFERENCE_TIME(10000000 / frame_rate_) : 0;
  pMediaType->SetType(&MEDIATYPE_Video);
  pMediaType->SetFormatType(&FORMAT_VideoInfo);
  pMediaType->SetTemporalCompression(FALSE);
  const GUID subtype = SubtypeLocked();
  pMediaType->SetSubtype(&subtype);
  pMediaType->SetSampleSize(header_.biSizeImage);
  return S_OK;
}

HRESULT CVideoOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_POINTER;
  // No mode, no picture size: say why (no card, no signal) rather than fail in the allocator.
  if (Header().biSizeImage == 0) {
    if (auto* source = dynamic_cast<CDecklinkPushSource*>(m_pFilter)) {
      const HRESULT ready = source->CheckCaptureReady();
      if (FAILED(ready)) return ready;
    }
  }
  CAutoLock lock(&pin_lock_);
  // The request is one buffer of exactly one image; the allocator may grant more, but granting
  // less than an image fails the connection.
  pRequest->cBuffers = 1;
  pRequest->cbBuffer = LONG(header_.biSizeImage);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cbBuffer < LONG(header_.biSizeImage)) return E_FAIL;
  return S_OK;
}

STDMETHODIMP CVideoOutputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
  return S_OK;
}

HRESULT CVideoOutputPin::PushFrame(FrameRecord* record) {
  // Whether PushBounded queued or dropped the frame, the caller sees S_OK.
  PushBounded(record);
  return S_OK;
}

HRESULT CVideoOutputPin::SetCaptureFrameRate(double fps) {
  // The negated range test also rejects NaN.
  if (!(fps >= 0 && fps <= 100)) return E_INVALIDARG;
  CAutoLock lock(&pin_lock_);
  frame_rate_ = float(fps);
  // 0 fps leaves the duration at 0, so every untimed frame gets the same time.
  frame_duration_ = frame_rate_ != 0 ? REFERENCE_TIME(10000000 / frame_rate_) : 0;
  return S_OK;
}

HRESULT CVideoOutputPin::SetVideoHeader(const BITMAPINFOHEADER& header) {
  // A negative height, meaning a top-down image, passes; biSizeImage is taken as given.
  if (header.biWidth == 0 || header.biHeight == 0 || header.biBitCount == 0) return E_INVALIDARG;
  CAutoLock lock(&pin_lock_);
  header_ = header;
  return S_OK;
}

HRESULT CVideoOutputPin::FillStreamCaps(int /*index*/, VIDEO_STREAM_CONFIG_CAPS** caps) {
  if (!caps) return E_POINTER;
  // When the caller passes no structure, one is allocated with CoTaskMemAlloc and becomes the
  // caller's to free.
  if (!*caps) {
    *caps = static_cast<VIDEO_STREAM_CONFIG_CAPS*>(CoTaskMemAlloc(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    if (!*caps) return E_OUTOFMEMORY;
  }
  CAutoLock lock(&pin_lock_);
  VIDEO_STREAM_CONFIG_CAPS& c = **caps;
  std::memset(&c, 0, sizeof(c));
  // Height is made positive for top-down images; only one size exists, so each minimum equals its
  // maximum.
  const SIZE size{header_.biWidth, std::abs(header_.biHeight)};
  c.guid = FORMAT_VideoInfo;
  c.VideoStandard = 0;
  c.InputSize = size;
  c.MinCroppingSize = size;
  c.MaxCroppingSize = size;
  c.MinOutputSize = size;
  c.MaxOutputSize = size;
  c.MinFrameInterval = frame_duration_;
  c.MaxFrameInterval = frame_duration_;
  // 32 bits at 1920 x 1080 and 25 fps give 1658880000.
  const auto bits = LONG(double(header_.biBitCount) * size.cx * size.cy * frame_rate_);
  c.MinBitsPerSecond = bits;
  c.MaxBitsPerSecond = bits;
  return S_OK;
}

HRESULT CVideoOutputPin::SetFormatFromMode(const ModeRecord& mode) {
  const LONG w = mode.width;
  const LONG h = mode.height;
  DWORD compression = 0;
  WORD bits = 0;
  DWORD image = 0;
  switch (mode.pixelFormat) {
    case bmdFormat8BitARGB:
    case bmdFormat8BitBGRA:
      compression = BI_RGB;
      bits = 32;
      // Rows are rounded up to 8 pixels at 4 bytes each: 1920 x 1080 gives 8294400 bytes.
      image = DWORD(h) * DWORD((w + 7) / 8) * 32;
      break;
    case bmdFormat8BitYUV:
      compression = kCompressionHdyc;
      bits = 16;
      // 8-bit 4:2:2 uses 2 bytes a pixel, with rows rounded up to 8 pixels.
      image = DWORD(h) * DWORD((w + 7) / 8) * 16;
      break;
    case bmdFormat10BitRGB:
      // The card lays r210 rows out in groups of 64 pixels (256 bytes), as its GetRowBytes
      // reports: 3072 bytes for a 720-pixel SD row, not 720 x 4.
      compression = kCompressionR210;
      bits = 30;
      image = DWORD(h) * DWORD((w + 63) / 64) * 256;
      break;
    case bmdFormat10BitYUV:
      compression = kCompressionV210;
      bits = 20;
      // v210 packs 48 pixels into 128 bytes: a 1920-pixel row takes 40 groups, or 5120 bytes, and
      // a 1080-line frame takes 5529600.
      image = DWORD(h) * DWORD((w + 47) / 48) * 128;
      break;
    default:
      // An unknown pixel format leaves the current header untouched.
      return E_FAIL;
  }
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = w;
  header.biHeight = h;
  header.biPlanes = 1;
  header.biBitCount = bits;
  header.biCompression = compression;
  header.biSizeImage = image;
  return SetVideoHeader(header);
}

void CVideoOutputPin::ResetCounters() {
  // The base pin resets the dropped count before pin_lock_ is taken for the running time.
  ResetDroppedRecords();
  CAutoLock lock(&pin_lock_);
  running_time_ = 0;
}

BITMAPINFOHEADER CVideoOutputPin::Header() {
  CAutoLock lock(&pin_lock_);
  return header_;
}

REFERENCE_TIME CVideoOutputPin::FrameDuration() {
  CAutoLock lock(&pin_lock_);
  return frame_duration_;
}

int64_t CVideoOutputPin::DroppedFrames() {
  return DroppedRecords();
}

HRESULT CVideoOutputPin::PrepareRecord(const FrameRecord& record, REFERENCE_TIME& start,
                                       REFERENCE_TIME& stop) {
  CAutoLock lock(&pin_lock_);
  // The cast to DWORD turns a negative size into a huge one, so it is rejected too.
  if (DWORD(record.size) > header_.biSizeImage) return E_INVALIDARG;
  // Only records with both times 0 get consecutive times from running_time_, for example 0-400000
  // and then 400000-800000 at 25 fps; otherwise start and stop are left as passed in.
  if (record.start == 0 && record.stop == 0) {
    start = running_time_;
    stop = start + frame_duration_;
    running_time_ = stop;
  }
  return S_OK;
}

STDMETHODIMP CVideoOutputPin::GetLatency(REFERENCE_TIME* prtLatency) {
  if (!prtLatency) return E_POINTER;
  *prtLatency = FrameDuration();
  return S_OK;
}
STDMETHODIMP CVideoOutputPin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  if (!piCount) return E_POINTER;
  *piCount = 0;
  // The current type is rebuilt before counting, and a header without a positive width counts as
  // no capability.
  RebuildCurrentType();
  if (Header().biWidth > 0) *piCount = 1;
  if (piSize) *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CVideoOutputPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  if (!ppmt) return E_POINTER;
  // Only index 0 exists.
  if (iIndex != 0) return E_INVALIDARG;
  RebuildCurrentType();
  *ppmt = CreateMediaType(&m_mt);
  if (!*ppmt) return E_OUTOFMEMORY;
  if (pSCC) {
    // The caller's buffer is non-null, so FillStreamCaps fills it in place rather than allocating.
    auto* caps = reinterpret_cast<VIDEO_STREAM_CONFIG_CAPS*>(pSCC);
    return FillStreamCaps(iIndex, &caps);
  }
  return S_OK;
}

}  // namespace cardcapture
