// Format blocks that AM_MEDIA_TYPE::pbFormat points at, and the capability records of
// IAMStreamConfig. Their layouts are fixed: they cross filter boundaries as raw bytes.
#pragma once

#include <cstddef>

#include "win32/bitmap.h"
#include "win32/geometry.h"
#include "win32/guid.h"
#include "win32/types.h"

// ---- video (FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MPEGVideo, FORMAT_MPEG2Video)

struct VIDEOINFOHEADER {
  // The two RECTs of four LONGs each take 16 bytes apiece, which puts dwBitRate at 32. The two
  // DWORDs end at 40, an 8-byte boundary, so AvgTimePerFrame has no padding before it. The 40-byte
  // BITMAPINFOHEADER then starts at 48 and brings the total to 88.
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
// These asserts stop the build if a field type or the packing changes, since a mismatch would
// shift every field that other filters read from the raw bytes.
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, dwBitRate) == 32);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// Sets the sizes of the arrays below: 256 palette entries or 3 DWORD bit masks.
inline constexpr int iPALETTE_COLORS = 256;
inline constexpr int iMASK_COLORS = 3;

struct TRUECOLORINFO {
  DWORD dwBitMasks[iMASK_COLORS];
  RGBQUAD bmiColors[iPALETTE_COLORS];
};
// 3 DWORD masks take 12 bytes and 256 four-byte RGBQUADs take 1024.
static_assert(sizeof(TRUECOLORINFO) == 12 + 1024);

// VIDEOINFOHEADER followed by room for a palette or the three bit-field masks.
struct VIDEOINFO {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
  // The union is as large as its largest member, TrueColorInfo at 1036 bytes. Because
  // TrueColorInfo starts with the masks and then the palette, one block can carry the masks alone,
  // the palette alone, or both.
  union {
    RGBQUAD bmiColors[iPALETTE_COLORS];
    DWORD dwBitMasks[iMASK_COLORS];
    TRUECOLORINFO TrueColorInfo;
  };
};
static_assert(offsetof(VIDEOINFO, bmiColors) == 88);
// 88 + 1036 = 1124, which rounds up to the next multiple of 8, 1128.
static_assert(sizeof(VIDEOINFO) == 88 + 1036 + 4);  // padded to the 8-byte alignment of AvgTimePerFrame

// The first 48 bytes match VIDEOINFOHEADER. The six DWORDs from dwInterlaceFlags to dwReserved2
// add 24 bytes, so bmiHeader sits at 72 rather than 48, and the total is 72 + 40 = 112.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  // The same 4 bytes are read as dwControlFlags or dwReserved1, with no extra space.
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) == 48);
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == 56);
static_assert(offsetof(VIDEOINFOHEADER2, dwControlFlags) == 64);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

// VIDEOINFOHEADER2::dwInterlaceFlags
inline constexpr DWORD AMINTERLACE_IsInterlaced = 0x00000001;
inline constexpr DWORD AMINTERLACE_1FieldPerSample = 0x00000002;
inline constexpr DWORD AMINTERLACE_Field1First = 0x00000004;
// A two-bit field covering bits 4 and 5, not a single flag; mask the value with it before
// comparing.
inline constexpr DWORD AMINTERLACE_FieldPatternMask = 0x00000030;
// Another two-bit field, covering bits 6 and 7.
inline constexpr DWORD AMINTERLACE_DisplayModeMask = 0x000000C0;
// VIDEOINFOHEADER2::dwControlFlags
inline constexpr DWORD AMCONTROL_USED = 0x00000001;
// The padding requests are separate bits, so both may be tested independently of AMCONTROL_USED.
inline constexpr DWORD AMCONTROL_PAD_TO_4x3 = 0x00000002;
inline constexpr DWORD AMCONTROL_PAD_TO_16x9 = 0x00000004;
inline constexpr DWORD AMCONTROL_COLORINFO_PRESENT = 0x00000080;

// hdr takes 88 bytes, so dwStartTimeCode is at 88, cbSequenceHeader at 92 and the variable header
// at 96.
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];  // cbSequenceHeader bytes run on from here
};
static_assert(offsetof(MPEG1VIDEOINFO, dwStartTimeCode) == 88);
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);

// hdr takes 112 bytes. The five DWORDs after it put dwFlags at 128 and the header data at 132.
struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;              // for H.264: the NAL length-field size
  DWORD dwSequenceHeader[1];  // cbSequenceHeader bytes run on from here
};
static_assert(offsetof(MPEG2VIDEOINFO, dwStartTimeCode) == 112);
static_assert(offsetof(MPEG2VIDEOINFO, dwFlags) == 128);
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132);

// Byte size of a whole block including its sequence header, and where the header starts.
#define SIZE_MPEG1VIDEOINFO(pv) (offsetof(MPEG1VIDEOINFO, bSequenceHeader) + (pv)->cbSequenceHeader)
// SIZE_MPEG1VIDEOINFO counts from the placeholder's offset, not sizeof, so a 20-byte sequence
// header gives 96 + 20 = 116 bytes.
#define MPEG1_SEQUENCE_INFO(pv) (reinterpret_cast<const BYTE*>((pv)->bSequenceHeader))
// Likewise 132 + cbSequenceHeader; sizeof(MPEG2VIDEOINFO) would be 136 because it counts the
// one-element placeholder, so using it overstates the size by 4.
#define SIZE_MPEG2VIDEOINFO(pv) (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + (pv)->cbSequenceHeader)
// The header is declared as DWORDs but is returned as bytes, and cbSequenceHeader counts bytes,
// not DWORDs.
#define MPEG2_SEQUENCE_INFO(pv) (reinterpret_cast<const BYTE*>((pv)->dwSequenceHeader))

// The bitmap header inside either video block.
#define HEADER(pVideoInfo) (&((reinterpret_cast<VIDEOINFOHEADER*>(pVideoInfo))->bmiHeader))

// ---- audio (FORMAT_WaveFormatEx); packed as the wave format structures always are

#pragma pack(push, 1)
struct WAVEFORMATEX {
  // With pack(1) the fields have no padding: nSamplesPerSec falls at 4, and the size is 18, not
  // the 20 that default 4-byte alignment would round it to.
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of extra format information after this structure
};

// Format takes 18 bytes and the Samples union 2, which puts dwChannelMask at 20 and the 16-byte
// SubFormat at 24, for 40 in all.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  // A single WORD whose meaning depends on the format; the three names share the same two bytes.
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};

// 18 + 2 puts dwHeadBitrate at 20. It ends at 24, the four WORDs end at 32 where dwPTSLow starts,
// and the two PTS DWORDs bring the total to 40.
struct MPEG1WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
};

// 18 + 2 + 4 + 2 + 2 + 2 = 30 bytes, which leaves 12 bytes past WAVEFORMATEX, the same value as
// MPEGLAYER3_WFX_EXTRA_BYTES.
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wID;
  DWORD fdwFlags;
  WORD nBlockSize;
  WORD nFramesPerBlock;
  WORD nCodecDelay;
};
#pragma pack(pop)

// These checks come after pack(pop), but layouts are fixed where the structs are defined, so they
// still test the packed sizes.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
static_assert(sizeof(MPEG1WAVEFORMAT) == 40);
static_assert(offsetof(MPEG1WAVEFORMAT, dwHeadBitrate) == 20);
static_assert(offsetof(MPEG1WAVEFORMAT, dwPTSLow) == 32);
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);

using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;

// MPEG1WAVEFORMAT fields.
inline constexpr WORD ACM_MPEG_LAYER1 = 0x0001;
inline constexpr WORD ACM_MPEG_LAYER2 = 0x0002;
inline constexpr WORD ACM_MPEG_LAYER3 = 0x0004;
inline constexpr WORD ACM_MPEG_STEREO = 0x0001;
inline constexpr WORD ACM_MPEG_JOINTSTEREO = 0x0002;
inline constexpr WORD ACM_MPEG_DUALCHANNEL = 0x0004;
inline constexpr WORD ACM_MPEG_SINGLECHANNEL = 0x0008;
inline constexpr WORD ACM_MPEG_PRIVATEBIT = 0x0001;
inline constexpr WORD ACM_MPEG_COPYRIGHT = 0x0002;
inline constexpr WORD ACM_MPEG_ORIGINALHOME = 0x0004;
inline constexpr WORD ACM_MPEG_PROTECTIONBIT = 0x0008;
inline constexpr WORD ACM_MPEG_ID_MPEG1 = 0x0010;
// MPEGLAYER3WAVEFORMAT fields.
inline constexpr WORD MPEGLAYER3_WFX_EXTRA_BYTES = 12;
inline constexpr WORD MPEGLAYER3_ID_UNKNOWN = 0;
inline constexpr WORD MPEGLAYER3_ID_MPEG = 1;
inline constexpr WORD MPEGLAYER3_ID_CONSTANTFRAMESIZE = 2;
// These are values to compare against, not bits to combine: ISO is 0, and ON and OFF are 1 and 2.
inline constexpr DWORD MPEGLAYER3_FLAG_PADDING_ISO = 0;
inline constexpr DWORD MPEGLAYER3_FLAG_PADDING_ON = 1;
inline constexpr DWORD MPEGLAYER3_FLAG_PADDING_OFF = 2;

// WAVEFORMATEXTENSIBLE::dwChannelMask speakers.
inline constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
// Each speaker owns one bit, so a mask is the OR of its speakers: front left and right together
// give 0x1 | 0x2 = 0x3.
inline constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
inline constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
inline constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
inline constexpr DWORD SPEAKER_BACK_LEFT = 0x10;
inline constexpr DWORD SPEAKER_BACK_RIGHT = 0x20;
inline constexpr DWORD SPEAKER_FRONT_LEFT_OF_CENTER = 0x40;
inline constexpr DWORD SPEAKER_FRONT_RIGHT_OF_CENTER = 0x80;
inline constexpr DWORD SPEAKER_BACK_CENTER = 0x100;
inline constexpr DWORD SPEAKER_SIDE_LEFT = 0x200;
inline constexpr DWORD SPEAKER_SIDE_RIGHT = 0x400;
inline constexpr DWORD SPEAKER_TOP_CENTER = 0x800;

// ---- IAMStreamConfig::GetStreamCaps records

struct VIDEO_STREAM_CONFIG_CAPS {
  // GUID 16 and VideoStandard 4 put InputSize at 20. Three 8-byte SIZEs end at 44, four ints end
  // at 60 for MinOutputSize, two SIZEs end at 76 and six ints end at 100. Padding to 104 then
  // aligns the LONGLONGs, which end at 120, and two LONGs make 128.
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, InputSize) == 20);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinOutputSize) == 60);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104);
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinBitsPerSecond) == 120);

// A 16-byte GUID followed by nine 4-byte ULONGs gives 16 + 36 = 52.
struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels;
  ULONG MaximumChannels;
  ULONG ChannelsGranularity;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
  ULONG SampleFrequencyGranularity;
};
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52);

// VIDEO_STREAM_CONFIG_CAPS::VideoStandard
inline constexpr ULONG AnalogVideo_None = 0x00000000;
