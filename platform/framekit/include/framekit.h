// framekit: cropping, mirroring, resizing and pixel-format conversion of whole frames.
//
// Pixels: 32-bit B, G, R, X; 24-bit B, G, R; YUY2 as Y0 U Y1 V, two pixels in four bytes. Rows are
// packed and follow each other without padding; a YUY2 row of an odd width ends in a whole pair
// (its last pixel is repeated). Nothing changes the row order unless its description says so.
//
// Every function answers FRK_OK, or FRK_E_ARG (nothing written) for a null pointer or a size that
// is not positive; callers may ignore the answer.
#pragma once

#include <windows.h>

#define FRKAPI WINAPI
#define FRK_EXPORT __attribute__((visibility("default")))

inline constexpr int FRK_OK = 0;
inline constexpr int FRK_E_ARG = -1;

extern "C" {

// Prepares the library; calling it again is harmless.
FRK_EXPORT int FRKAPI FRKInit(void);

// dst (rectangle width x height pixels) receives the crop rectangle of src. Parts of the rectangle
// outside src come out black; an empty or inverted rectangle is refused.
FRK_EXPORT int FRKAPI Crop32(const BYTE* src, int srcWidth, int srcHeight, RECT crop, BYTE* dst);

// In place: reverses the row order of a 32-bit picture (top-down becomes bottom-up).
FRK_EXPORT int FRKAPI FlipHorizontalRGB32(BYTE* buffer, int width, int height);

// dst receives width x height x 3 bytes: each pixel's B, G, R.
FRK_EXPORT int FRKAPI RGB32ToRGB24(const BYTE* src, BYTE* dst, int width, int height);

// dst receives width x height 32-bit pixels; the fourth byte is set to 0xFF.
FRK_EXPORT int FRKAPI RGB24ToRGB32(const BYTE* src, BYTE* dst, int width, int height);

// dst receives the picture as YUY2, BT.601 studio range; each pair's U and V are the rounded
// mean of its two pixels'.
FRK_EXPORT int FRKAPI RGB24ToYUY2(const BYTE* src, BYTE* dst, int width, int height);

// dst (dstWidth x dstHeight) receives src scaled by nearest neighbour: luma per pixel, chroma per pair.
FRK_EXPORT int FRKAPI ResizeYUY2(const BYTE* src, BYTE* dst, int srcWidth, int srcHeight, int dstWidth,
                                 int dstHeight);

// In place: reverses the row order of a YUY2 picture.
FRK_EXPORT int FRKAPI FlipHorizontalYUY2(BYTE* buffer, int width, int height);

// Out of place: dst receives src with its row order reversed. src and dst must not overlap (FRK_E_ARG).
FRK_EXPORT int FRKAPI FlipHorizontalYUY2Ex(const BYTE* src, BYTE* dst, int width, int height);

// dst (dstWidth x dstHeight, 32-bit) receives the source rectangle of src scaled by nearest neighbour
// to the largest size that keeps its aspect ratio, centred between black bars. temp is scratch of
// dstWidth x 4 x dstHeight bytes (may be null); bytesPerPixel must be 4; reserved and flags are
// not used. The source rectangle is clipped to src.
FRK_EXPORT int FRKAPI ResizeRGB32LB(const BYTE* src, int srcWidth, int srcHeight, RECT source, BYTE* dst,
                                    BYTE* temp, int dstWidth, int dstHeight, int bytesPerPixel,
                                    void* reserved, int flags);
}
