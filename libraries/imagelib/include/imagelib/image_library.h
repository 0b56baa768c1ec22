// Processor-dispatched routines on 8-bit pictures: mirror, channel copy and colour conversions.
//
// Every routine exists once per processor level; the public entry points forward to the variant of
// the level that InitDispatch chose for this module (LevelGeneric until it runs). Pictures are a
// pointer to the first byte of row 0 plus a signed step in bytes; row r starts at base + r * step,
// so a negative step walks upwards. Routines never allocate and never throw.
#pragma once

#include <cstdint>

namespace imagelib {

// Status codes: negative values are errors (nothing written), positive ones warnings after work.
inline constexpr int32_t StatusOk = 0;
inline constexpr int32_t StatusBadSize = -6;
inline constexpr int32_t StatusNullPointer = -8;
inline constexpr int32_t StatusBadAxis = -21;
inline constexpr int32_t StatusUnknownVendor = 20;
inline constexpr int32_t StatusOddSize = 35;
inline constexpr int32_t StatusNoCpuid = 36;

enum DispatchLevel : int32_t {
  LevelGeneric = 0,
  LevelSse2 = 1,
  LevelSsse3 = 2,
  LevelSsse3Movbe = 3,
  LevelSse41 = 4,
  LevelAvx = 5,
  LevelAvx2 = 6,
};
inline constexpr int kLevelCount = 7;

// Picture size passed by value, width first.
struct ImageSize {
  int32_t width;
  int32_t height;
};

// Mirror axis codes.
inline constexpr int32_t AxisHorizontal = 0;  // rows swap top to bottom
inline constexpr int32_t AxisVertical = 1;    // pixels swap left to right
inline constexpr int32_t AxisBoth = 2;

// Chooses the level for this module from the processor and stores it. Safe to call from any
// number of threads; the choice is made once. StatusUnknownVendor when the processor is not
// GenuineIntel (the level is set all the same), else StatusOk.
int32_t InitDispatch();
// The level the entry points currently forward to.
DispatchLevel CurrentDispatchLevel();

int32_t ImageMirror8uC3(uint8_t* picture, int32_t step, int32_t width, int32_t height, int32_t axis);
int32_t ImageMirror8uC4(uint8_t* picture, int32_t step, int32_t width, int32_t height, int32_t axis);

// Drops the fourth byte of every pixel; channel order is kept.
int32_t CopyAC4ToC3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                    int32_t height);
// Fills the first three bytes of every 4-byte pixel, keeping the fourth.
int32_t CopyC3ToAC4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                    int32_t height);

// B,G,R(,X) pixels to YUY2 (Y0 U Y1 V), BT.601 studio range. Width at least 2.
int32_t BgrToYuy2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                  int32_t height);
int32_t BgraToYuy2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                   int32_t height);
// B,G,R(,X) pixels to HDYC (U Y0 V Y1), BT.709-like weights, every byte within 1..254.
int32_t BgrToHdyc(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                  int32_t height);
int32_t BgraToHdyc(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                   int32_t height);

// R,G,B pixels to three planes Y, Cb, Cr (4:2:0, BT.601 studio range). StatusOddSize after
// converting the even part when a dimension is odd.
int32_t RgbToPlanar420(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3], const int32_t dstStep[3],
                       ImageSize size);
// The same from B,G,R pixels (the RGB24 byte order), so that the planes hold true colours.
int32_t BgrToPlanar420(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3], const int32_t dstStep[3],
                       ImageSize size);
// The same from B,G,R,X pixels (the RGB32 byte order); the fourth byte is not read. Every byte
// equals what BgrToPlanar420 gives on the same pixels with the fourth byte dropped.
int32_t BgraToPlanar420(const uint8_t* src, int32_t srcStep, uint8_t* const dst[3], const int32_t dstStep[3],
                        ImageSize size);
// Planes Y, U, V (4:2:0, full range) to R,G,B pixels. StatusOddSize as above.
int32_t Planar420ToPacked(const uint8_t* const src[3], const int32_t srcStep[3], uint8_t* dst,
                          int32_t dstStep, ImageSize size);
// YUY2 to B,G,R pixels, studio range.
int32_t Yuv422ToBgr(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                    int32_t height);
// UYVY to B,G,R pixels, luma taken unscaled.
int32_t ConvertUyvyToBgr24(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                           int32_t height);

}  // namespace imagelib
