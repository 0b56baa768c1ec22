// The capture pin's format list: the capability table, the types built from it, the
// IAMStreamConfig caps of each entry and the check a proposed type has to pass.
#pragma once

#include <cstdint>

#include <streams.h>

namespace mirrorcam {

// One capability entry; `count` consecutive capability indexes, `width_step`/`height_step` apart.
struct CaptureFormatEntry {
  std::uint32_t fourcc;
  std::uint32_t bits;
  float min_rate;
  float max_rate;
  std::uint16_t count;
  std::uint16_t reserved;
  std::int32_t width;
  std::int32_t height;
  std::int32_t width_step;
  std::int32_t height_step;
};
static_assert(sizeof(CaptureFormatEntry) == 36);
static_assert(offsetof(CaptureFormatEntry, count) == 16);
static_assert(offsetof(CaptureFormatEntry, width) == 20);

inline constexpr int kCaptureEntryCount = 28;
extern const CaptureFormatEntry kCaptureFormatTable[kCaptureEntryCount];

inline constexpr DWORD kFourccYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
inline constexpr DWORD kFourccYUYV = MAKEFOURCC('Y', 'U', 'Y', 'V');
inline constexpr DWORD kFourccYV12 = MAKEFOURCC('Y', 'V', '1', '2');
inline constexpr LONG kDefaultCaptureWidth = 1024;
inline constexpr LONG kDefaultCaptureHeight = 768;

// Frames larger than this in either direction are refused everywhere, so that no buffer size
// computed from a client's header can overflow.
inline constexpr LONG kMaxFrameDimension = 8192;

// The picture header of a VIDEOINFOHEADER-family format block, or null when the type has no such
// block or the block is too short to hold it.
const BITMAPINFOHEADER* FindBitmapHeader(const AM_MEDIA_TYPE& mt);
BITMAPINFOHEADER* FindBitmapHeader(AM_MEDIA_TYPE& mt);
// AvgTimePerFrame of such a block (0 when there is none).
REFERENCE_TIME FindAvgTimePerFrame(const AM_MEDIA_TYPE& mt);

// Width and height within (0, kMaxFrameDimension] (height by magnitude).
bool FrameSizeAllowed(LONG width, LONG height);

// The table entry of capability index `index` and the position within it; false beyond the table.
bool FindCapability(int index, const CaptureFormatEntry** entry, int* within);

// A fixed-size video type with an 88-byte VIDEOINFOHEADER: the FOURCC's subtype (RGB32/RGB24 for
// FOURCC 0), biHeight positive. E_FAIL when the format block cannot be made.
HRESULT BuildCaptureType(DWORD fourcc, WORD bits, LONG width, LONG height, REFERENCE_TIME frame_time,
                         CMediaType* out);

// The type of capability position `position`: 0 is `stored` when it is video, else the default
// 1024 x 768 YUY2; 1... the table. VFW_S_NO_MORE_ITEMS beyond it.
HRESULT GetCaptureType(int position, const CMediaType& stored, REFERENCE_TIME frame_time, CMediaType* out);

// Capabilities from 0 on that give a type.
int CaptureTypeCount();

void FillStreamCaps(const CaptureFormatEntry& entry, VIDEO_STREAM_CONFIG_CAPS* caps);

// S_OK when a table entry takes the type; VFW_E_INVALIDMEDIATYPE for anything else. A stopped
// filter also bounds the height and the frame interval.
HRESULT CheckCaptureFormat(const AM_MEDIA_TYPE* mt, bool stopped);

}  // namespace mirrorcam
