// GDI+ status codes, pixel formats, rectangles, colours and the records of LockBits and startup.
#pragma once

#include "win32/types.h"

namespace Gdiplus {

// Result codes of the flat-API functions; Ok is 0 and any other value means the call failed.
enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};
using GpStatus = Status;

using PixelFormat = INT;
using ARGB = DWORD;

// Bits 8-15 hold the bits per pixel; the low byte is the format's index.
inline constexpr PixelFormat PixelFormatIndexed = 0x00010000;
inline constexpr PixelFormat PixelFormatGDI = 0x00020000;
inline constexpr PixelFormat PixelFormatAlpha = 0x00040000;
inline constexpr PixelFormat PixelFormatPAlpha = 0x00080000;
inline constexpr PixelFormat PixelFormatCanonical = 0x00200000;
inline constexpr PixelFormat PixelFormatUndefined = 0;
inline constexpr PixelFormat PixelFormatDontCare = 0;
inline constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;    // B, G, R bytes
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;    // B, G, R, unused
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;   // B, G, R, A
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;  // colour premultiplied by alpha

// Takes bits 8-15 of the format, as the comment above describes. For PixelFormat24bppRGB,
// 0x00021808 yields 0x18 = 24; for the 32-bit formats it yields 32. Callers divide the result by 8
// to get bytes per pixel.
inline constexpr UINT GetPixelFormatSize(PixelFormat format) {
  return (format >> 8) & 0xFF;
}

// These flags combine with OR. A lock needs Read or Write. UserInputBuf makes GdipBitmapLockBits
// use the caller's Scan0 and Stride in place of a buffer of its own.
enum ImageLockMode {
  ImageLockModeRead = 0x0001,
  ImageLockModeWrite = 0x0002,
  ImageLockModeUserInputBuf = 0x0004,
};

// X and Y give the top-left corner. GdipBitmapLockBits requires Width and Height to be positive
// and the whole rectangle to lie inside the bitmap.
struct Rect {
  Rect() = default;
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
  INT X = 0;
  INT Y = 0;
  INT Width = 0;
  INT Height = 0;
};
using GpRect = Rect;

class BitmapData {
 public:
  UINT Width = 0;
  UINT Height = 0;
  INT Stride = 0;  // bytes from one row to the next, negative for bottom-up memory
  ::Gdiplus::PixelFormat PixelFormat = 0;
  // First row of the locked rectangle. With a negative Stride, each later row lies at a lower
  // address.
  void* Scan0 = nullptr;
  UINT_PTR Reserved = 0;
};

class Color {
 public:
  Color() = default;
  // The three-byte form is always fully opaque (alpha 255).
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
  explicit Color(ARGB argb) : argb_(argb) {}

  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }
  ARGB GetValue() const { return argb_; }
  void SetValue(ARGB argb) { argb_ = argb; }

  // Alpha goes in the top byte, then red, green and blue. For example, (255, 1, 2, 3) gives
  // 0xFF010203, which GetA to GetB split back apart.
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }

 private:
  // A default-constructed Color is opaque black.
  ARGB argb_ = 0xFF000000;
};

using DebugEventProc = void(WINAPI*)(INT level, CHAR* message);

struct GdiplusStartupInput {
  // GdiplusStartup accepts only version 1 and answers anything else with
  // UnsupportedGdiplusVersion.
  GdiplusStartupInput(DebugEventProc callback = nullptr, BOOL suppress_background_thread = FALSE,
                      BOOL suppress_external_codecs = FALSE)
      : GdiplusVersion(1),
        DebugEventCallback(callback),
        SuppressBackgroundThread(suppress_background_thread),
        SuppressExternalCodecs(suppress_external_codecs) {}
  UINT GdiplusVersion;
  DebugEventProc DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};

struct GdiplusStartupOutput {
  // GdiplusStartup resets both hooks to null when an output record is given.
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};

}  // namespace Gdiplus
