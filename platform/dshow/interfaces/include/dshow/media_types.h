// The structures that travel between pins and filters: media types, allocator properties, pin and
// filter info, quality messages, sample properties and stream-control info.
#pragma once

#include <cstddef>

#include "com/unknown.h"
#include "dshow/forward.h"
#include "win32/guid.h"
#include "win32/types.h"

// A media type as pins exchange it. The format block (pbFormat, cbFormat bytes) and pUnk belong
// to whoever holds the structure: the block comes from CoTaskMemAlloc and pUnk is released.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};
static_assert(offsetof(AM_MEDIA_TYPE, subtype) == 16);
static_assert(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32);
static_assert(offsetof(AM_MEDIA_TYPE, lSampleSize) == 40);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44);
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == (sizeof(void*) == 8 ? 64 : 60));
static_assert(sizeof(AM_MEDIA_TYPE) == (sizeof(void*) == 8 ? 88 : 72));

enum PIN_DIRECTION {
  PINDIR_INPUT = 0,
  PINDIR_OUTPUT = 1,
};

enum FILTER_STATE {
  State_Stopped = 0,
  State_Paused = 1,
  State_Running = 2,
};

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

struct PIN_INFO {
  IBaseFilter* pFilter;  // referenced: the caller releases it
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
static_assert(offsetof(PIN_INFO, achName) == sizeof(void*) + 4);

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // referenced when not null: the caller releases it
};
static_assert(offsetof(FILTER_INFO, pGraph) == 256);

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

// Seconds, as a double; IMediaPosition speaks it.
using REFTIME = double;

// IReferenceClock advise handles: event and semaphore handles carried as integers.
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

// Automation-compatible handles used by IMediaControl and IMediaEvent.
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;
using OAFilterState = LONG;

enum QualityMessageType {
  Famine = 0,
  Flood = 1,
};

struct Quality {
  QualityMessageType Type;
  LONG Proportion;  // 1000 = the present rate
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};
static_assert(sizeof(Quality) == 24);
static_assert(offsetof(Quality, Late) == 8);

// IMediaSample2 properties and their flags.
enum AM_SAMPLE_PROPERTY_FLAGS {
  AM_SAMPLE_SPLICEPOINT = 0x01,
  AM_SAMPLE_PREROLL = 0x02,
  AM_SAMPLE_DATADISCONTINUITY = 0x04,
  AM_SAMPLE_TYPECHANGED = 0x08,
  AM_SAMPLE_TIMEVALID = 0x10,
  AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
  AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
  AM_SAMPLE_STOPVALID = 0x100,
  AM_SAMPLE_ENDOFSTREAM = 0x200,
  AM_STREAM_MEDIA = 0,
  AM_STREAM_CONTROL = 1,
};

struct AM_SAMPLE2_PROPERTIES {
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) == 32);

// IMemAllocator::GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
inline constexpr DWORD AM_GBF_NOWAIT = 4;
inline constexpr DWORD AM_GBF_NODDSURFACELOCK = 8;

// IAMStreamControl::GetInfo.
struct AM_STREAM_INFO {
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStartCookie;
  DWORD dwStopCookie;
  DWORD dwFlags;
};
static_assert(offsetof(AM_STREAM_INFO, dwStartCookie) == 16);
static_assert(offsetof(AM_STREAM_INFO, dwFlags) == 24);
static_assert(sizeof(AM_STREAM_INFO) == 32);

enum AM_STREAM_INFO_FLAGS {
  AM_STREAM_INFO_START_DEFINED = 0x01,
  AM_STREAM_INFO_STOP_DEFINED = 0x02,
  AM_STREAM_INFO_DISCARDING = 0x04,
  AM_STREAM_INFO_STOP_SEND_EXTRA = 0x10,
};

// IAMFilterMiscFlags::GetMiscFlags.
enum AM_FILTER_MISC_FLAGS {
  AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1,
  AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2,
};

// IAMPushSource flags.
enum AM_PUSHSOURCE_FLAGS {
  AM_PUSHSOURCECAPS_INTERNAL_RM = 0x1,
  AM_PUSHSOURCECAPS_NOT_LIVE = 0x2,
  AM_PUSHSOURCECAPS_PRIVATE_CLOCK = 0x4,
  AM_PUSHSOURCEREQS_USE_STREAM_CLOCK = 0x10000,
  AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN = 0x20000,
};

// IKsPropertySet::QuerySupported answers.
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

// IFilterGraph2::RenderEx flags.
enum AM_RENDEREXFLAGS {
  AM_RENDEREX_RENDERTOEXISTINGRENDERERS = 0x01,
};
