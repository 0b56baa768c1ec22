// Sizes of uncompressed bitmaps as video formats describe them: rows padded to 32 bits.
#pragma once

#include <dshow.h>

// Bytes in a row of `bits` bits, padded to a whole number of DWORDs.
#define WIDTHBYTES(bits) ((DWORD)((((DWORD)(bits)) + 31) & (~31u)) / 8)
// Bytes in a row of the bitmap a BITMAPINFOHEADER describes.
#define DIBWIDTHBYTES(bi) ((DWORD)WIDTHBYTES((DWORD)(bi).biWidth * (DWORD)(bi).biBitCount))
// Bytes of the whole image, whichever way up its rows run.
#define DIBSIZE(bi) \
  ((bi).biHeight < 0 ? (DWORD)(-(bi).biHeight) * DIBWIDTHBYTES(bi) : (DWORD)(bi).biHeight * DIBWIDTHBYTES(bi))

// The image size of an uncompressed bitmap: padded row bytes times |biHeight|. Unlike the bare
// macros it cannot wrap: 0 for a null header, a negative width, or a size beyond 32 bits.
DWORD WINAPI GetBitmapSize(const BITMAPINFOHEADER* pHeader);

// The media subtype that matches a bitmap header: the RGB subtypes for BI_RGB (16 bits is RGB555)
// and BI_BITFIELDS (16 bits chooses RGB565 or RGB555 by the green mask, which must follow the
// header), the FourCC subtype for any other compression; GUID_NULL for an RGB depth with no
// subtype.
GUID WINAPI GetBitmapSubtype(const BITMAPINFOHEADER* pbmiHeader);
