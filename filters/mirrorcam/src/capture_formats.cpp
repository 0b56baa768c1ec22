/*
 * Describes and checks the video formats a capture pin offers. FindCapability walks a fixed table
 * of YUY2 sizes, in landscape and portrait, turning a flat index into an entry and an index within
 * it. GetCaptureType and CaptureTypeCount number the types from that walk, with the stored or
 * default type at position 0. BuildCaptureType fills a VIDEOINFOHEADER media type, and
 * FillStreamCaps gives an entry's size and rate ranges. CheckCaptureFormat finds a proposal's
 * BITMAPINFOHEADER at an offset set by its format type and matches it against the table.
 */
#include "capture_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mirrorcam {
namespace {

constexpr CaptureFormatEntry Entry(std::int32_t width, std::int32_t height) {
  return {kFourccYUY2, 16, 1.0f, 60.0f, 1, 0, width, height, 0, 0};
}

// In VIDEOINFOHEADER the bitmap header follows rcSource, rcTarget, two DWORD rates and
// AvgTimePerFrame: 16 + 16 + 4 + 4 + 8 = 48. VIDEOINFOHEADER2 adds 24 bytes of fields before it,
// giving 72. AvgTimePerFrame sits at 40 in both.
constexpr LONG kBitmapHeaderOffsetVih = 48;   // VIDEOINFOHEADER, MPEG1VIDEOINFO
constexpr LONG kBitmapHeaderOffsetVih2 = 72;  // VIDEOINFOHEADER2, MPEG2VIDEOINFO
constexpr ULONG kAvgTimePerFrameOffset = 40;

LONG BitmapHeaderOffset(const GUID& format_type) {
  if (format_type == FORMAT_VideoInfo || format_type == FORMAT_MPEGVideo) return kBitmapHeaderOffsetVih;
  if (format_type == FORMAT_VideoInfo2 || format_type == FORMAT_MPEG2Video) return kBitmapHeaderOffsetVih2;
  return -1;
}

// Frame interval in 100 ns units, rounded down: 60 frames a second gives floor(166666.67) =
// 166666.
REFERENCE_TIME IntervalOf(float rate) {
  return static_cast<REFERENCE_TIME>(std::floor(10000000.0 / rate));
}

// The bit-rate fields are 32-bit; large frames at high rates go past them.
LONG SaturatedBitRate(double value) {
  // For example, 3840 × 2160 at 16 bits and 60 frames a second is 7,962,624,000 bits a second,
  // past the LONG limit, so this returns 2,147,483,647.
  if (value >= static_cast<double>(std::numeric_limits<LONG>::max())) return std::numeric_limits<LONG>::max();
  return static_cast<LONG>(value);
}

}  // namespace

const CaptureFormatEntry kCaptureFormatTable[kCaptureEntryCount] = {
    Entry(320, 180),   Entry(320, 240),   Entry(640, 360),   Entry(640, 480),   Entry(720, 480),
    Entry(720, 576),   Entry(848, 480),   Entry(960, 540),   Entry(960, 720),   Entry(1280, 720),
    Entry(1440, 1080), Entry(1920, 1080), Entry(3840, 2160), Entry(4096, 2160), Entry(180, 320),
    Entry(240, 320),   Entry(360, 640),   Entry(480, 640),   Entry(480, 720),   Entry(576, 720),
    Entry(480, 848),   Entry(540, 960),   Entry(720, 960),   Entry(720, 1280),  Entry(1080, 1440),
    Entry(1080, 1920), Entry(2160, 3840), Entry(2160, 4096),
};

const BITMAPINFOHEADER* FindBitmapHeader(const AM_MEDIA_TYPE& mt) {
  const LONG offset = BitmapHeaderOffset(mt.formattype);
  if (offset < 0 || !mt.pbFormat) return nullptr;
  // The buffer must hold the whole header at its offset. A short, missing or unknown-format buffer
  // gives nullptr.
  if (mt.cbFormat < static_cast<ULONG>(offset) + sizeof(BITMAPINFOHEADER)) return nullptr;
  return reinterpret_cast<const BITMAPINFOHEADER*>(mt.pbFormat + offset);
}

BITMAPINFOHEADER* FindBitmapHeader(AM_MEDIA_TYPE& mt) {
  return const_cast<BITMAPINFOHEADER*>(FindBitmapHeader(static_cast<const AM_MEDIA_TYPE&>(mt)));
}

REFERENCE_TIME FindAvgTimePerFrame(const AM_MEDIA_TYPE& mt) {
  // A found header means cbFormat is at least 48 + 40 bytes, so the 8-byte read at offset 40 stays
  // inside. memcpy avoids an unaligned read.
  if (!FindBitmapHeader(mt)) return 0;
  REFERENCE_TIME t = 0;
  std::memcpy(&t, mt.pbFormat + kAvgTimePerFrameOffset, sizeof(t));
  return t;
}

bool FrameSizeAllowed(LONG width, LONG height) {
  // Width must be positive. Height may be negative but not zero, and both must lie within
  // kMaxFrameDimension.
  if (width <= 0 || width > kMaxFrameDimension) return false;
  if (height == 0 || height < -kMaxFrameDimension || height > kMaxFrameDimension) return false;
  return true;
}

bool FindCapability(int index, const CaptureFormatEntry** entry, int* within) {
  if (index < 0) return false;
  // Each entry takes a run of e.count indices. If the first two entries held 3 each, index 4 would
  // be the second entry with within 1.
  for (const CaptureFormatEntry& e : kCaptureFormatTable) {
    if (index < e.count) {
      *entry = &e;
      *within = index;
      return true;
    }
    index -= e.count;
  }
  return false;
}

HRESULT BuildCaptureType(DWORD fourcc, WORD bits, LONG width, LONG height, REFERENCE_TIME frame_time,
                         CMediaType* out) {
  if (!out) return E_POINTER;
  out->InitMediaType();
  out->SetType(&MEDIATYPE_Video);
  // RGB at 32 or 24 bits uses the named RGB subtypes; every other code uses the GUID built from
  // its fourcc.
  GUID subtype = dshow::fourcc_guid(fourcc);
  if (fourcc == BI_RGB && bits == 32) subtype = MEDIASUBTYPE_RGB32;
  if (fourcc == BI_RGB && bits == 24) subtype = MEDIASUBTYPE_RGB24;
  out->SetSubtype(&subtype);
  out->SetFormatType(&FORMAT_VideoInfo);
  out->SetTemporalCompression(FALSE);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(out->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_FAIL;
  std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
  const LONG abs_height = std::abs(height);
  vih->AvgTimePerFrame = frame_time;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = abs_height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biCompression = fourcc;
  // Image size in bytes, computed in 64 bits. For 640 × 480 at 16 bits: 480 × 16 × 640 / 8 =
  // 614,400. Larger products are clamped to the 32-bit field.
  const LONGLONG image = static_cast<LONGLONG>(abs_height) * bits * width / 8;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(std::clamp<LONGLONG>(image, 0, 0xFFFFFFFF));
  out->SetSampleSize(vih->bmiHeader.biSizeImage);  // also marks the samples fixed-size
  return S_OK;
}

HRESULT GetCaptureType(int position, const CMediaType& stored, REFERENCE_TIME frame_time, CMediaType* out) {
  if (!out) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  // Position 0 is the stored type if it is video, otherwise the default YUY2 size. Positions from
  // 1 map to capability index position - 1.
  if (position == 0) {
    if (*stored.Type() == MEDIATYPE_Video) {
      *out = stored;
      return out->IsValid() ? S_OK : E_OUTOFMEMORY;
    }
    return BuildCaptureType(kFourccYUY2, 16, kDefaultCaptureWidth, kDefaultCaptureHeight, frame_time, out);
  }
  const CaptureFormatEntry* entry = nullptr;
  int within = 0;
  if (!FindCapability(position - 1, &entry, &within)) return VFW_S_NO_MORE_ITEMS;
  const LONG width = entry->width + entry->width_step * within;
  const LONG height = entry->height + entry->height_step * within;
  if (width == 0 || height == 0) return VFW_S_NO_MORE_ITEMS;
  return BuildCaptureType(entry->fourcc, static_cast<WORD>(entry->bits), width, height, frame_time, out);
}

int CaptureTypeCount() {
  int count = 1;  // position 0
  const CaptureFormatEntry* entry = nullptr;
  int within = 0;
  while (FindCapability(count - 1, &entry, &within)) ++count;
  return count;
}

void FillStreamCaps(const CaptureFormatEntry& e, VIDEO_STREAM_CONFIG_CAPS* caps) {
  std::memset(caps, 0, sizeof(*caps));
  const LONG height = std::abs(e.height);
  // The height step follows the width step at the entry's aspect ratio.
  const double aspect = height ? static_cast<double>(e.width) / height : 0.0;
  // The height step is the width step divided by the entry's width-to-height ratio, rounded down.
  // A 640 × 480 entry with width step 16 would get floor(16 / 1.333) = 12.
  const int height_step = aspect > 0.0 ? static_cast<int>(std::floor(e.width_step / aspect)) : 0;
  const LONG max_width = e.width + e.width_step * (e.count - 1);
  const LONG max_height = e.height + (e.count - 1) * height_step;
  caps->guid = FORMAT_VideoInfo;
  caps->VideoStandard = 0;
  caps->InputSize = {kDefaultCaptureWidth, kDefaultCaptureHeight};
  caps->MinCroppingSize = caps->MinOutputSize = {e.width, height};
  caps->MaxCroppingSize = caps->MaxOutputSize = {max_width, max_height};
  caps->CropGranularityX = caps->OutputGranularityX = e.width_step;
  caps->CropGranularityY = caps->OutputGranularityY = height_step;
  caps->MinFrameInterval = IntervalOf(e.max_rate);
  caps->MaxFrameInterval = IntervalOf(e.min_rate);
  caps->MinBitsPerSecond = SaturatedBitRate(static_cast<double>(e.min_rate) * e.bits * height * e.width);
  caps->MaxBitsPerSecond =
      SaturatedBitRate(static_cast<double>(e.max_rate) * e.bits * max_height * max_width);
}

HRESULT CheckCaptureFormat(const AM_MEDIA_TYPE* mt, bool stopped) {
  if (!mt) return E_POINTER;
  if (mt->majortype != MEDIATYPE_Video) return VFW_E_INVALIDMEDIATYPE;
  const BITMAPINFOHEADER* bih = FindBitmapHeader(*mt);
  if (!bih) return VFW_E_INVALIDMEDIATYPE;
  if (!FrameSizeAllowed(bih->biWidth, bih->biHeight)) return VFW_E_INVALIDMEDIATYPE;
  RECT source;
  // rcSource is the first field of all four accepted format types, so it is read from offset 0.
  std::memcpy(&source, mt->pbFormat, sizeof(source));  // rcSource opens every VIDEOINFOHEADER
  const LONG width = bih->biWidth;
  const LONG height = std::abs(bih->biHeight);
  if (width < source.left || width < source.right || height < source.top || height < source.bottom)
    return VFW_E_INVALIDMEDIATYPE;
  // Width must be a multiple of 4 and height even, so 1366 × 768 is refused.
  if (width % 4 != 0 || height % 2 != 0) return VFW_E_INVALIDMEDIATYPE;
  const REFERENCE_TIME interval = FindAvgTimePerFrame(*mt);
  for (int index = 0;; ++index) {
    const CaptureFormatEntry* e = nullptr;
    int within = 0;
    if (!FindCapability(index, &e, &within)) break;
    const LONG entry_width = e->width + e->width_step * within;
    const LONG entry_height = e->height + e->height_step * within;
    if (e->fourcc != bih->biCompression) continue;
    // A bit count of 0 in the proposal matches any entry's bits.
    if (bih->biBitCount != 0 && e->bits != bih->biBitCount) continue;
    if (width < entry_width || height < entry_height) continue;
    // While not stopped, the first entry matching code, bits and minimum size is enough. When
    // stopped, the height must also stay within the entry's maximum and the frame interval must
    // lie between its fastest and slowest; otherwise the next entry is tried.
    if (!stopped) return S_OK;
    VIDEO_STREAM_CONFIG_CAPS caps;
    FillStreamCaps(*e, &caps);
    if (height > caps.MaxOutputSize.cy) continue;
    if (interval < caps.MinFrameInterval || interval > caps.MaxFrameInterval) continue;
    return S_OK;
  }
  return VFW_E_INVALIDMEDIATYPE;
}

}  // namespace mirrorcam
