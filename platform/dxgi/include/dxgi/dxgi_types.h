// DXGI formats, rotations, descriptions and result codes.
#pragma once

#include <cstddef>

#include "win32/errors.h"
#include "win32/geometry.h"
#include "win32/types.h"

using HMONITOR = struct HMONITOR__*;

// Must keep its exact 8-byte layout, a 4-byte DWORD followed by a 4-byte LONG, because it is
// copied inside adapter descriptions.
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
static_assert(sizeof(LUID) == 8);

// Only these four formats are named. The values follow DXGI's own numbering, so they pass through
// unchanged.
enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_B8G8R8X8_UNORM = 88,
};

// UNSPECIFIED (0) is distinct from IDENTITY (1); a value that is actually set is never 0.
enum DXGI_MODE_ROTATION : UINT {
  DXGI_MODE_ROTATION_UNSPECIFIED = 0,
  DXGI_MODE_ROTATION_IDENTITY = 1,
  DXGI_MODE_ROTATION_ROTATE90 = 2,
  DXGI_MODE_ROTATION_ROTATE180 = 3,
  DXGI_MODE_ROTATION_ROTATE270 = 4,
};

struct DXGI_RATIONAL {
  UINT Numerator;
  UINT Denominator;
};

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

enum DXGI_MODE_SCANLINE_ORDER : UINT {
  DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
  DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE = 1
};
enum DXGI_MODE_SCALING : UINT { DXGI_MODE_SCALING_UNSPECIFIED = 0 };

struct DXGI_MODE_DESC {
  UINT Width;
  UINT Height;
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format;
  DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
  DXGI_MODE_SCALING Scaling;
};

// DesktopCoordinates may be negative and differ from the mode size when rotated.
struct DXGI_OUTPUT_DESC {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;  // may lie left of or above the primary display's origin
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
};
// DeviceName is 32 WCHARs of 2 bytes each, so 64 bytes. The assert fails if WCHAR changes size.
static_assert(offsetof(DXGI_OUTPUT_DESC, DesktopCoordinates) == 64);

struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  // SIZE_T widens with the pointer size, so these descriptions differ in size between 32- and
  // 64-bit builds.
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
};

enum DXGI_ADAPTER_FLAG : UINT {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  DXGI_ADAPTER_FLAG_SOFTWARE = 2
};

// Identical to DXGI_ADAPTER_DESC field for field, plus Flags at the end.
struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

struct DXGI_SURFACE_DESC {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
};

struct DXGI_MAPPED_RECT {
  // Pitch is signed, so pointer arithmetic over rows is done in a signed or widened type, not
  // UINT.
  INT Pitch;  // bytes from one row to the next
  BYTE* pBits;
};

// These are bits OR-ed together into MapFlags.
inline constexpr UINT DXGI_MAP_READ = 1;
inline constexpr UINT DXGI_MAP_WRITE = 2;
inline constexpr UINT DXGI_MAP_DISCARD = 4;

inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = hresult(0x887A0001);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = hresult(0x887A0002);
inline constexpr HRESULT DXGI_ERROR_MORE_DATA = hresult(0x887A0003);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = hresult(0x887A0004);
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = hresult(0x887A0005);
inline constexpr HRESULT DXGI_ERROR_NOT_CURRENTLY_AVAILABLE = hresult(0x887A0022);
inline constexpr HRESULT DXGI_ERROR_ACCESS_LOST = hresult(0x887A0026);
// Returned by AcquireNextFrame when nothing changed within the time-out. It is an ordinary
// outcome: the caller just tries again.
inline constexpr HRESULT DXGI_ERROR_WAIT_TIMEOUT = hresult(0x887A0027);
inline constexpr HRESULT DXGI_ERROR_SESSION_DISCONNECTED = hresult(0x887A0028);
inline constexpr HRESULT DXGI_ERROR_ACCESS_DENIED = hresult(0x887A002B);
