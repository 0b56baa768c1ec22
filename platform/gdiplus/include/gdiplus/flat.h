// The GDI+ flat API for bitmaps: loading pictures (JPEG, PNG, BMP), their size and pixel format,
// and reading or writing their pixels through LockBits.
#pragma once

#include "gdiplus/types.h"

namespace Gdiplus {

class GpImage;
class GpBitmap;

// Counted: every successful startup needs its own shutdown. Version 1 only.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// The functions below answer GdiplusNotInitialized while no startup is active.
// FileNotFound for a missing file, UnknownImageFormat for one that does not decode.
Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap);
Status GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
// A picture file held in memory (the bytes are copied). Stands in for a bitmap made from an
// IStream over global memory (GdipCreateBitmapFromStream), which needs COM streams.
// A picture's size comes from its header at once (a JPEG's frame header, a PNG's header chunks, a
// BMP's info header); its pixels are decoded at their first use (a lock, a pixel read), where
// data that ends before the last row is refused with UnknownImageFormat. A read lock of a whole
// JPEG as 24bppRGB into the caller's buffer (ImageLockModeUserInputBuf, either stride sign)
// decodes straight into that buffer.
Status GdipCreateBitmapFromMemory(const BYTE* data, UINT size, GpBitmap** bitmap);
// The same, refusing with ValueOverflow a picture of more than `maxPixels` pixels before anything
// is allocated for it (the library's own bound, 2^28, holds whatever the caller asks).
Status GdipCreateBitmapFromMemory(const BYTE* data, UINT size, ULONGLONG maxPixels, GpBitmap** bitmap);
// With scan0 null the bitmap owns zeroed memory; otherwise it works on the caller's memory,
// whose stride must be a multiple of four.
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap);
Status GdipDisposeImage(GpImage* image);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
// Formats 24bppRGB, 32bppRGB, 32bppARGB and 32bppPARGB. Rows come top-down with a stride of the
// row's bytes rounded up to four, unless ImageLockModeUserInputBuf supplies Scan0 and Stride.
// One lock at a time (WrongState otherwise); a write lock stores the pixels back at unlock.
Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                          BitmapData* locked);
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* locked);
Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);
Status GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color);

}  // namespace Gdiplus
