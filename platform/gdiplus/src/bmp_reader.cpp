// Windows bitmap files: core and info headers up to version 5; 1, 4, 8 bits with a palette, 16 and
// 32 bits with or without bit fields, and 24 bits; rows bottom-up or top-down. No RLE.
#include <cstring>

#include "picture.h"

namespace gdiplus_impl {
namespace {

// Compression codes read from the info header. Any other code, RLE included, ends in
// UnknownImageFormat.
constexpr DWORD kBiRgb = 0;
constexpr DWORD kBiBitfields = 3;
constexpr DWORD kBiAlphaBitfields = 6;

// Reads are little-endian. The top byte is widened to DWORD before the shift, so setting bit 31
// cannot overflow a signed int.
DWORD Read32(const BYTE* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}
WORD Read16(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

// Extracts the channel under `mask` and scales it to 8 bits.
BYTE Channel(DWORD pixel, DWORD mask) {
  // A zero mask means the channel is absent; it reads as 0 and the bit search below never runs on
  // it.
  if (mask == 0) return 0;
  // Finds the lowest set bit of the mask, then counts the run of set bits above it. For 0x03E0
  // this gives shift 5 and bits 5.
  int shift = 0;
  while (!(mask & (1u << shift))) ++shift;
  int bits = 0;
  while (shift + bits < 32 && (mask & (1u << (shift + bits)))) ++bits;
  const DWORD v = (pixel & mask) >> shift;
  // Only a full 32-bit mask reaches 32 bits; the special case avoids shifting 1 by 32. For mask
  // 0x03E0, max is 31, so v = 16 scales to (16*255+15)/31 = 132 and v = 31 scales to 255.
  const DWORD max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  return static_cast<BYTE>((v * 255 + max / 2) / max);
}

// What the headers say: enough to size the picture and to read its rows.
struct BmpLayout {
  UINT width = 0;
  UINT height = 0;
  bool top_down = false;
  WORD bits = 0;
  DWORD pixel_offset = 0;
  // Bytes per stored row, padded up to a multiple of 4.
  size_t row_bytes = 0;
  DWORD masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  RGBQUAD palette[256] = {};
};

// Reads the file and info headers and the palette; the pixels are only checked to be there.
Gdiplus::Status ReadLayout(const BYTE* data, size_t size, BmpLayout* layout) {
  // The data needs the 14-byte file header, at least the 12-byte core header, and the 'BM'
  // signature.
  if (!data || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return Gdiplus::UnknownImageFormat;
  const DWORD pixel_offset = Read32(data + 10);
  const BYTE* info = data + 14;
  const DWORD header_size = Read32(info);
  // The whole declared header must fit in the data before any field beyond the core header is
  // read.
  if (header_size < 12 || 14 + static_cast<size_t>(header_size) > size) return Gdiplus::UnknownImageFormat;
  LONG width = 0, height = 0;
  WORD bits = 0;
  DWORD compression = kBiRgb, colours_used = 0;
  DWORD* masks = layout->masks;
  size_t palette_entry = 4;
  if (header_size == 12) {  // OS/2 core header
    width = Read16(info + 4);
    // The core header has a 16-bit width, a signed 16-bit height and 3-byte palette entries
    // instead of 4.
    height = static_cast<SHORT>(Read16(info + 6));
    bits = Read16(info + 10);
    palette_entry = 3;
  } else {
    if (header_size < 40) return Gdiplus::UnknownImageFormat;
    width = static_cast<LONG>(Read32(info + 4));
    height = static_cast<LONG>(Read32(info + 8));
    bits = Read16(info + 14);
    compression = Read32(info + 16);
    colours_used = Read32(info + 32);
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
      // The masks follow a 40-byte header, or sit inside a larger one.
      const size_t count = compression == kBiAlphaBitfields ? 4 : 3;
      // Checks that the 3 or 4 masks after a 40-byte header lie inside the data.
      if (14 + 40 + count * 4 > size) return Gdiplus::UnknownImageFormat;
      for (size_t i = 0; i < count; ++i) masks[i] = Read32(info + 40 + 4 * i);
      // A v4/v5 header keeps an alpha mask at offset 52. It is taken even with plain bit fields
      // (compression 3).
      if (header_size >= 56) masks[3] = Read32(info + 52);
    } else if (header_size >= 56) {
      masks[3] = 0;  // BI_RGB ignores the alpha mask of a v4/v5 header
    }
  }
  // A height of INT32_MIN is refused because negating it below would overflow.
  if (width <= 0 || height == 0 || height == INT32_MIN) return Gdiplus::UnknownImageFormat;
  const bool top_down = height < 0;
  const UINT h = static_cast<UINT>(top_down ? -height : height);
  const UINT w = static_cast<UINT>(width);
  if (static_cast<unsigned long long>(w) * h > kMaxPixels) return Gdiplus::ValueOverflow;
  const bool fields = compression == kBiBitfields || compression == kBiAlphaBitfields;
  // Uncompressed data is accepted at any depth; bit fields only at 16 or 32 bits.
  if (!(compression == kBiRgb || (fields && (bits == 16 || bits == 32)))) return Gdiplus::UnknownImageFormat;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return Gdiplus::UnknownImageFormat;
  }
  // Uncompressed 16-bit data defaults to 5-5-5 red, green and blue.
  if (bits == 16 && !fields) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  // Uncompressed 32-bit data keeps alpha mask 0, so it decodes as PixelFormat32bppRGB.
  if (bits == 32 && !fields) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }

  // Palette, for the indexed depths.
  if (bits <= 8) {
    // colours_used 0 means the full 2^bits entries; at most 256 are read. Entries past those read
    // stay zero, so they show as black.
    size_t entries = colours_used ? colours_used : (1u << bits);
    if (entries > 256) entries = 256;
    const size_t start = 14 + header_size + (header_size >= 40 && fields ? 12 : 0);
    if (start + entries * palette_entry > size) return Gdiplus::UnknownImageFormat;
    for (size_t i = 0; i < entries; ++i) {
      const BYTE* p = data + start + i * palette_entry;
      // The fourth byte of each entry is not taken; the core header's 3-byte entries have none.
      layout->palette[i] = {p[0], p[1], p[2], 0};
    }
  }

  // For a width of 3 at 24 bits: 72 bits round up to 3 words, giving 12 bytes per row.
  const size_t row_bytes = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
  // Subtracting from size instead of adding to pixel_offset keeps the sum from wrapping.
  if (pixel_offset > size || row_bytes * h > size - pixel_offset) return Gdiplus::UnknownImageFormat;
  layout->width = w;
  layout->height = h;
  layout->top_down = top_down;
  layout->bits = bits;
  layout->pixel_offset = pixel_offset;
  layout->row_bytes = row_bytes;
  return Gdiplus::Ok;
}

Gdiplus::PixelFormat FormatOf(const BmpLayout& layout) {
  // Depths other than 32 all expand to 24-bit B, G, R.
  if (layout.bits != 32) return Gdiplus::PixelFormat24bppRGB;
  return layout.masks[3] != 0 ? Gdiplus::PixelFormat32bppARGB : Gdiplus::PixelFormat32bppRGB;
}

}  // namespace

// Runs the same checks as DecodeBmp, palette and pixel extent included, without converting any
// pixel.
Gdiplus::Status ReadBmpHeader(const BYTE* data, size_t size, UINT* width, UINT* height,
                              Gdiplus::PixelFormat* format) {
  BmpLayout layout;
  const Gdiplus::Status status = ReadLayout(data, size, &layout);
  if (status != Gdiplus::Ok) return status;
  *width = layout.width;
  *height = layout.height;
  *format = FormatOf(layout);
  return Gdiplus::Ok;
}

Gdiplus::Status DecodeBmp(const BYTE* data, size_t size, Picture* picture) {
  BmpLayout layout;
  const Gdiplus::Status status = ReadLayout(data, size, &layout);
  if (status != Gdiplus::Ok) return status;
  const UINT w = layout.width, h = layout.height;
  const WORD bits = layout.bits;
  const bool top_down = layout.top_down;
  const DWORD pixel_offset = layout.pixel_offset;
  const size_t row_bytes = layout.row_bytes;
  const DWORD* masks = layout.masks;
  const RGBQUAD* palette = layout.palette;

  const bool alpha = bits == 32 && masks[3] != 0;
  picture->width = w;
  picture->height = h;
  picture->format = bits == 32 ? (alpha ? Gdiplus::PixelFormat32bppARGB : Gdiplus::PixelFormat32bppRGB)
                               : Gdiplus::PixelFormat24bppRGB;
  const UINT out_bits = bits == 32 ? 32 : 24;
  picture->stride = AlignedStride(w, out_bits);
  // Zero-filling leaves each row's padding bytes at 0.
  picture->pixels.assign(static_cast<size_t>(picture->stride) * h, 0);
  for (UINT y = 0; y < h; ++y) {
    // Bottom-up files store the last row first, so output row y reads stored row h-1-y.
    const BYTE* in = data + pixel_offset + row_bytes * (top_down ? y : h - 1 - y);
    BYTE* out = picture->pixels.data() + static_cast<size_t>(picture->stride) * y;
    for (UINT x = 0; x < w; ++x) {
      BYTE b = 0, g = 0, r = 0, a = 255;
      if (bits <= 8) {
        const size_t bit = static_cast<size_t>(x) * bits;
        // Indices are packed most significant bits first. At 4 bits with x = 3: bit 12, byte 1,
        // shift 8-4-4 = 0, so the low nibble is used.
        const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        b = palette[index].rgbBlue;
        g = palette[index].rgbGreen;
        r = palette[index].rgbRed;
      } else if (bits == 24) {
        b = in[3 * x];
        g = in[3 * x + 1];
        r = in[3 * x + 2];
      } else {
        // 16- and 32-bit pixels go through the masks, whether default or from the file.
        const DWORD pixel = bits == 16 ? Read16(in + 2 * x) : Read32(in + 4 * x);
        r = Channel(pixel, masks[0]);
        g = Channel(pixel, masks[1]);
        b = Channel(pixel, masks[2]);
        if (alpha) a = Channel(pixel, masks[3]);
      }
      BYTE* o = out + x * (out_bits / 8);
      o[0] = b;
      o[1] = g;
      o[2] = r;
      // 32-bit output without an alpha mask is written fully opaque.
      if (out_bits == 32) o[3] = alpha ? a : 0xFF;
    }
  }
  return Gdiplus::Ok;
}

}  // namespace gdiplus_impl
