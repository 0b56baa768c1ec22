// Event notification codes a filter passes to IMediaEventSink::Notify, with their documented values.
#pragma once

#include "win32/types.h"

// Each code is a fixed number shared with other components, so existing values must not be
// renumbered; with the base at zero, every system code equals its offset from EC_SYSTEMBASE.
inline constexpr LONG EC_SYSTEMBASE = 0x00;
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_PALETTE_CHANGED = 0x09;
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
// No code is defined for 0x0F, so the next one is 0x10.
inline constexpr LONG EC_OPENING_FILE = 0x10;
inline constexpr LONG EC_BUFFERING_DATA = 0x11;
inline constexpr LONG EC_FULLSCREEN_LOST = 0x12;
inline constexpr LONG EC_ACTIVATE = 0x13;
inline constexpr LONG EC_NEED_RESTART = 0x14;
inline constexpr LONG EC_WINDOW_DESTROYED = 0x15;
inline constexpr LONG EC_DISPLAY_CHANGED = 0x16;
inline constexpr LONG EC_STARVATION = 0x17;
inline constexpr LONG EC_OLE_EVENT = 0x18;
inline constexpr LONG EC_NOTIFY_WINDOW = 0x19;
inline constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
inline constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
inline constexpr LONG EC_END_OF_SEGMENT = 0x1C;
inline constexpr LONG EC_SEGMENT_STARTED = 0x1D;
inline constexpr LONG EC_LENGTH_CHANGED = 0x1E;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_SAMPLE_NEEDED = 0x20;
inline constexpr LONG EC_PROCESSING_LATENCY = 0x21;
inline constexpr LONG EC_SAMPLE_LATENCY = 0x22;
inline constexpr LONG EC_SCRUB_TIME = 0x23;
inline constexpr LONG EC_STEP_COMPLETE = 0x24;
inline constexpr LONG EC_SKIP_FRAMES = 0x25;
// The numbering jumps from 0x25 to 0x30 here, and again to 0x40 at EC_PLEASE_REOPEN.
inline constexpr LONG EC_TIMECODE_AVAILABLE = 0x30;
inline constexpr LONG EC_EXTDEVICE_MODE_CHANGE = 0x31;
inline constexpr LONG EC_STATE_CHANGE = 0x32;
inline constexpr LONG EC_PLEASE_REOPEN = 0x40;
inline constexpr LONG EC_STATUS = 0x41;
inline constexpr LONG EC_MARKER_HIT = 0x42;
inline constexpr LONG EC_LOADSTATUS = 0x43;
inline constexpr LONG EC_FILE_CLOSED = 0x44;
inline constexpr LONG EC_ERRORABORTEX = 0x45;
inline constexpr LONG EC_EOS_SOON = 0x46;
inline constexpr LONG EC_CONTENTPROPERTY_CHANGED = 0x47;
inline constexpr LONG EC_BANDWIDTHCHANGE = 0x48;
inline constexpr LONG EC_VIDEOFRAMEREADY = 0x49;
// No code is defined for 0x52, between EC_CLOCK_UNSET and EC_VMR_RENDERDEVICE_SET.
inline constexpr LONG EC_GRAPH_CHANGED = 0x50;
inline constexpr LONG EC_CLOCK_UNSET = 0x51;
inline constexpr LONG EC_VMR_RENDERDEVICE_SET = 0x53;
inline constexpr LONG EC_VMR_SURFACE_FLIPPED = 0x54;
inline constexpr LONG EC_VMR_RECONNECTION_FAILED = 0x55;
inline constexpr LONG EC_PREPROCESS_COMPLETE = 0x56;
inline constexpr LONG EC_CODECAPI_EVENT = 0x57;
// The sound device codes sit in their own block at 0x200, apart from the general codes.
inline constexpr LONG EC_SNDDEV_IN_ERROR = 0x200;
inline constexpr LONG EC_SNDDEV_OUT_ERROR = 0x201;
// The build notifications start a further block at 0x300.
inline constexpr LONG EC_BUILT = 0x300;
inline constexpr LONG EC_UNBUILT = 0x301;
// Codes from EC_USER upward lie above every system code defined here, which leaves them free for
// application-defined events.
inline constexpr LONG EC_USER = 0x8000;

// Event parameters for EC_SNDDEV_IN_ERROR / EC_SNDDEV_OUT_ERROR: which device call failed.
enum SNDDEV_ERR {
  // Numbering starts at 1, so a zero parameter matches none of these device calls.
  SNDDEV_ERROR_Open = 1,
  SNDDEV_ERROR_Close = 2,
  SNDDEV_ERROR_GetCaps = 3,
  SNDDEV_ERROR_PrepareHeader = 4,
  SNDDEV_ERROR_UnprepareHeader = 5,
  SNDDEV_ERROR_Reset = 6,
  SNDDEV_ERROR_Restart = 7,
  SNDDEV_ERROR_GetPosition = 8,
  SNDDEV_ERROR_Write = 9,
  SNDDEV_ERROR_Pause = 10,
  SNDDEV_ERROR_Stop = 11,
  SNDDEV_ERROR_Start = 12,
  SNDDEV_ERROR_AddBuffer = 13,
  // The last value is 14; a consumer that switches over these values has one case for each of 1
  // through 14.
  SNDDEV_ERROR_Query = 14,
};

// IMediaEventEx::SetNotifyFlags: no window messages when set.
inline constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;
