/*
 * Works out, from a BITMAPINFOHEADER, the byte size of the image and the media subtype GUID for
 * its pixel format.
 */
#include "baseclasses/bitmap_size.h"

#include <cstdint>
#include <cstring>

#include "baseclasses/fourcc_map.h"

DWORD WINAPI GetBitmapSize(const BITMAPINFOHEADER* pHeader) {
  // A null header or a negative width gives 0, the same value as a size that is too large.
  if (!pHeader || pHeader->biWidth < 0) return 0;
  // In 64 bits: a hostile header must not wrap to a small size that a buffer is then sized by.
  const std::uint64_t row_bits = static_cast<std::uint64_t>(pHeader->biWidth) * pHeader->biBitCount;
  // Each row is padded to a multiple of 32 bits. Width 3 at 24 bits is 72 bits, which rounds up to
  // 96, so a row is 12 bytes.
  const std::uint64_t row_bytes = ((row_bits + 31) & ~std::uint64_t{31}) / 8;
  const std::int64_t height = pHeader->biHeight;
  // A negative height (a top-down bitmap) counts by its magnitude.
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  const std::uint64_t size = row_bytes * rows;  // both below 2^35: no overflow
  if (size > 0xFFFFFFFFull) return 0;
  return static_cast<DWORD>(size);
}

GUID WINAPI GetBitmapSubtype(const BITMAPINFOHEADER* pbmiHeader) {
  if (!pbmiHeader) return GUID_NULL;
  const DWORD compression = pbmiHeader->biCompression;
  if (compression == BI_RGB) {
    switch (pbmiHeader->biBitCount) {
      case 1:
        return MEDIASUBTYPE_RGB1;
      case 4:
        return MEDIASUBTYPE_RGB4;
      case 8:
        return MEDIASUBTYPE_RGB8;
      case 16:
        return MEDIASUBTYPE_RGB555;
      case 24:
        return MEDIASUBTYPE_RGB24;
      case 32:
        return MEDIASUBTYPE_RGB32;
      default:
        return GUID_NULL;
    }
  }
  if (compression == BI_BITFIELDS) {
    // For 32-bit bitfields the masks are not read.
    if (pbmiHeader->biBitCount == 32) return MEDIASUBTYPE_RGB32;
    if (pbmiHeader->biBitCount == 16) {
      DWORD masks[3];
      // The three colour masks follow the header at biSize bytes from its start. A green mask of
      // 0x07E0 picks RGB565 and any other value picks RGB555.
      std::memcpy(masks, reinterpret_cast<const BYTE*>(pbmiHeader) + pbmiHeader->biSize, sizeof(masks));
      return masks[1] == 0x07E0 ? MEDIASUBTYPE_RGB565 : MEDIASUBTYPE_RGB555;
    }
    return GUID_NULL;
  }
  // Any other compression value is taken as a FOURCC and turned into a subtype GUID.
  return FOURCCMap(compression);
}
