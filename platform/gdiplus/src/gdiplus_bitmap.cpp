// Bitmaps of the GDI+ flat API: made from picture files or memory, read and written through LockBits.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdiplus/flat.h"
#include "gdiplus_state.h"
#include "picture.h"
#include "win32/unicode.h"

namespace Gdiplus {

// Behind every image and bitmap handle. scan0 points into owned, or into caller memory given to
// GdipCreateBitmapFromScan0. It is null while pending.
class GpImage {
 public:
  virtual ~GpImage() = default;

  UINT width = 0;
  UINT height = 0;
  PixelFormat format = PixelFormat24bppRGB;
  // Replaced by the decoded picture's stride when a pending picture is decoded.
  INT stride = 0;
  BYTE* scan0 = nullptr;  // row 0; rows follow `stride` bytes apart
  gdiplus_impl::PixelBuffer owned;
  // A picture made from memory keeps its bytes and is decoded at the first use of its pixels, as
  // GDI+ does: its size is known from the header, and a read lock of a JPEG into the caller's
  // buffer decodes straight into it.
  std::vector<BYTE> encoded;
  // While true, encoded holds the undecoded file; width, height and format come from its header.
  bool pending = false;

  // Guards the lock fields below and the decoding of a pending picture.
  std::mutex mutex;
  // Only one lock at a time: a second GdipBitmapLockBits gets WrongState until
  // GdipBitmapUnlockBits.
  bool locked = false;
  Rect lock_rect;
  UINT lock_flags = 0;
  PixelFormat lock_format = 0;
  // Backs a lock made without UserInputBuf. It is released at unlock.
  std::vector<BYTE> lock_buffer;
};

// Adds nothing to GpImage, so the flat API passes one handle type as the other.
class GpBitmap : public GpImage {};

}  // namespace Gdiplus

namespace {

using namespace Gdiplus;

// Only these four formats can be created or locked; an indexed format gives InvalidParameter.
bool Supported(PixelFormat f) {
  return f == PixelFormat24bppRGB || f == PixelFormat32bppRGB || f == PixelFormat32bppARGB ||
         f == PixelFormat32bppPARGB;
}

ARGB ReadPixel(const BYTE* p, PixelFormat f) {
  switch (f) {
    case PixelFormat24bppRGB:
    case PixelFormat32bppRGB:
      // Both RGB formats read as opaque; the fourth byte of 32bppRGB is ignored.
      return Color::MakeARGB(255, p[2], p[1], p[0]);
    case PixelFormat32bppPARGB: {
      const unsigned a = p[3];
      // Zero alpha gives transparent black and avoids dividing by zero. Otherwise the colour is
      // divided back with rounding and clamped. For a = 128 and c = 64: (16320+64)/128 = 128.
      if (a == 0) return 0;
      auto un = [a](unsigned c) { return static_cast<BYTE>(std::min(255u, (c * 255 + a / 2) / a)); };
      return Color::MakeARGB(static_cast<BYTE>(a), un(p[2]), un(p[1]), un(p[0]));
    }
    default:
      return Color::MakeARGB(p[3], p[2], p[1], p[0]);
  }
}

void WritePixel(BYTE* p, PixelFormat f, ARGB c) {
  BYTE a = static_cast<BYTE>(c >> 24), r = static_cast<BYTE>(c >> 16), g = static_cast<BYTE>(c >> 8),
       b = static_cast<BYTE>(c);
  if (f == PixelFormat32bppPARGB) {
    // Premultiplies with rounding. For v = 200 and a = 128: (25600+127)/255 = 100.
    auto pre = [a](unsigned v) { return static_cast<BYTE>((v * a + 127) / 255); };
    r = pre(r);
    g = pre(g);
    b = pre(b);
  }
  p[0] = b;
  p[1] = g;
  p[2] = r;
  // 24bppRGB writes three bytes only. 32bppRGB gets 0xFF in its fourth byte, not the colour's
  // alpha.
  if (f == PixelFormat32bppRGB) p[3] = 0xFF;
  if (f == PixelFormat32bppARGB || f == PixelFormat32bppPARGB) p[3] = a;
}

// Copies a rectangle of `width` x `height` pixels between two layouts, converting the format.
void CopyPixels(const BYTE* src, INT src_stride, PixelFormat src_format, BYTE* dst, INT dst_stride,
                PixelFormat dst_format, UINT width, UINT height) {
  const UINT sb = GetPixelFormatSize(src_format) / 8, db = GetPixelFormatSize(dst_format) / 8;
  for (UINT y = 0; y < height; ++y) {
    // ptrdiff_t lets a negative stride step backward through bottom-up memory.
    const BYTE* s = src + static_cast<ptrdiff_t>(y) * src_stride;
    BYTE* d = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    // With equal formats, rows are copied byte for byte, with no round trip through ARGB.
    if (src_format == dst_format) {
      std::memcpy(d, s, static_cast<size_t>(width) * sb);
      continue;
    }
    for (UINT x = 0; x < width; ++x) WritePixel(d + x * db, dst_format, ReadPixel(s + x * sb, src_format));
  }
}

// Decodes a picture left pending; the bitmap's lock is held.
Status EnsureDecoded(GpImage* image) {
  if (!image->pending) return Ok;
  gdiplus_impl::Picture picture;
  const Status s = gdiplus_impl::DecodePicture(image->encoded.data(), image->encoded.size(), &picture);
  if (s != Ok) return s;
  // The decode must agree with what the header promised when the bitmap was made. If not, the
  // bitmap stays pending and every use fails.
  if (picture.width != image->width || picture.height != image->height || picture.format != image->format)
    return UnknownImageFormat;
  image->stride = picture.stride;
  image->owned = std::move(picture.pixels);
  image->scan0 = image->owned.data();
  image->pending = false;
  // The file bytes are freed once the pixels exist.
  image->encoded.clear();
  image->encoded.shrink_to_fit();
  return Ok;
}

Status FromPicture(gdiplus_impl::Picture&& picture, GpBitmap** bitmap) {
  auto b = std::make_unique<GpBitmap>();
  b->width = picture.width;
  b->height = picture.height;
  b->format = picture.format;
  b->stride = picture.stride;
  b->owned = std::move(picture.pixels);
  b->scan0 = b->owned.data();
  *bitmap = b.release();
  return Ok;
}

}  // namespace

namespace Gdiplus {

Status GdipCreateBitmapFromMemory(const BYTE* data, UINT size, GpBitmap** bitmap) {
  // Uses the library-wide pixel bound.
  return GdipCreateBitmapFromMemory(data, size, gdiplus_impl::kMaxPixels, bitmap);
}

Status GdipCreateBitmapFromMemory(const BYTE* data, UINT size, ULONGLONG maxPixels, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!gdiplus_impl::Started()) return GdiplusNotInitialized;
  if (!data) return InvalidParameter;
  // A caller's bound can lower kMaxPixels but never raise it.
  const unsigned long long limit = std::min<unsigned long long>(maxPixels, gdiplus_impl::kMaxPixels);
  // Sized from the header alone, so that a picture beyond the bound costs nothing.
  UINT width = 0, height = 0;
  PixelFormat format = PixelFormat24bppRGB;
  const Status s = gdiplus_impl::ReadPictureHeader(data, size, &width, &height, &format);
  if (s != Ok) return s;
  if (static_cast<unsigned long long>(width) * height > limit) return ValueOverflow;
  auto b = std::make_unique<GpBitmap>();
  b->width = width;
  b->height = height;
  b->format = format;
  // Provisional; EnsureDecoded replaces it with the decoded stride.
  b->stride = gdiplus_impl::AlignedStride(width, GetPixelFormatSize(format));
  // The bytes are copied, so the caller's buffer is no longer needed after the call.
  b->encoded.assign(data, data + size);
  b->pending = true;
  *bitmap = b.release();
  return Ok;
}

Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!gdiplus_impl::Started()) return GdiplusNotInitialized;
  if (!filename) return InvalidParameter;
  // The wide name is converted to UTF-8 for fopen.
  std::FILE* file = std::fopen(win32::to_utf8(filename).c_str(), "rb");
  if (!file) return FileNotFound;
  std::vector<BYTE> bytes;
  BYTE chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Reading stops once more than 1 GiB has been gathered.
    if (bytes.size() > (1u << 30)) break;
  }
  std::fclose(file);
  gdiplus_impl::Picture picture;
  // A file is decoded at once, unlike memory, which waits for the first use of its pixels.
  const Status s = gdiplus_impl::DecodePicture(bytes.data(), bytes.size(), &picture);
  if (s != Ok) return s;
  return FromPicture(std::move(picture), bitmap);
}

Status GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
  if (!image) return InvalidParameter;
  GpBitmap* bitmap = nullptr;
  const Status s = GdipCreateBitmapFromFile(filename, &bitmap);
  *image = bitmap;
  return s;
}

Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!gdiplus_impl::Started()) return GdiplusNotInitialized;
  if (width <= 0 || height <= 0 || !Supported(format)) return InvalidParameter;
  // Too many pixels is reported as OutOfMemory here, unlike the ValueOverflow of the memory path.
  if (static_cast<unsigned long long>(width) * height > gdiplus_impl::kMaxPixels) return OutOfMemory;
  const INT row = gdiplus_impl::AlignedStride(static_cast<UINT>(width), GetPixelFormatSize(format));
  auto b = std::make_unique<GpBitmap>();
  b->width = static_cast<UINT>(width);
  b->height = static_cast<UINT>(height);
  b->format = format;
  if (scan0) {
    // A caller's stride must be a multiple of 4 and at least the aligned row, in either direction.
    // The pixels stay in the caller's memory, which must outlive the bitmap.
    if (stride % 4 != 0 || (stride < 0 ? -stride : stride) < row) return InvalidParameter;
    b->stride = stride;
    b->scan0 = scan0;
  } else {
    b->stride = row;
    // Owned pixels start zeroed.
    b->owned.assign(static_cast<size_t>(row) * static_cast<size_t>(height), 0);
    b->scan0 = b->owned.data();
  }
  *bitmap = b.release();
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  // The virtual destructor frees owned, encoded and lock_buffer.
  delete image;
  return Ok;
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
  if (!image || !width) return InvalidParameter;
  *width = image->width;
  return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
  if (!image || !height) return InvalidParameter;
  *height = image->height;
  return Ok;
}

Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
  if (!image || !format) return InvalidParameter;
  *format = image->format;
  return Ok;
}

Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                          BitmapData* locked) {
  if (!bitmap || !locked) return InvalidParameter;
  if (!Supported(format)) return InvalidParameter;
  if (!(flags & (ImageLockModeRead | ImageLockModeWrite))) return InvalidParameter;
  // A null rect locks the whole bitmap.
  const Rect area =
      rect ? *rect : Rect(0, 0, static_cast<INT>(bitmap->width), static_cast<INT>(bitmap->height));
  // The sums are done in long long so that X + Width cannot overflow INT.
  if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 ||
      static_cast<long long>(area.X) + area.Width > bitmap->width ||
      static_cast<long long>(area.Y) + area.Height > bitmap->height) {
    return InvalidParameter;
  }
  std::lock_guard lock(bitmap->mutex);
  if (bitmap->locked) return WrongState;
  const UINT w = static_cast<UINT>(area.Width), h = static_cast<UINT>(area.Height);
  BYTE* target = nullptr;
  INT stride = 0;
  if (flags & ImageLockModeUserInputBuf) {
    const INT row = gdiplus_impl::AlignedStride(w, GetPixelFormatSize(format));
    // A caller's buffer needs a Scan0 and an absolute Stride no smaller than the aligned row.
    if (!locked->Scan0 || (locked->Stride < 0 ? -locked->Stride : locked->Stride) < row)
      return InvalidParameter;
    target = static_cast<BYTE*>(locked->Scan0);
    stride = locked->Stride;
  }
  const bool whole = w == bitmap->width && h == bitmap->height;
  // Only a whole, read-only 24-bit lock of a pending JPEG into the caller's buffer takes this
  // path. The bitmap stays pending, so a later use decodes the file again.
  if (bitmap->pending && target && whole && format == PixelFormat24bppRGB && !(flags & ImageLockModeWrite) &&
      gdiplus_impl::IsJpeg(bitmap->encoded.data(), bitmap->encoded.size())) {
    // Reading a whole pending picture into the caller's rows: decoded there, not copied.
    const Status s =
        gdiplus_impl::DecodeJpegInto(bitmap->encoded.data(), bitmap->encoded.size(), w, h, target, stride);
    if (s != Ok) return s;
  } else if (const Status s = EnsureDecoded(bitmap); s != Ok) {
    return s;
  } else if (target && (flags & ImageLockModeRead)) {
    const UINT sb = GetPixelFormatSize(bitmap->format) / 8;
    const BYTE* src = bitmap->scan0 + static_cast<ptrdiff_t>(area.Y) * bitmap->stride + area.X * sb;
    CopyPixels(src, bitmap->stride, bitmap->format, target, stride, format, w, h);
  }
  // Without a caller buffer, a zeroed internal one is used. It is filled only for Read, so a
  // write-only lock starts from zeros.
  if (!target) {
    stride = gdiplus_impl::AlignedStride(w, GetPixelFormatSize(format));
    bitmap->lock_buffer.assign(static_cast<size_t>(stride) * h, 0);
    target = bitmap->lock_buffer.data();
    if (flags & ImageLockModeRead) {
      const UINT sb = GetPixelFormatSize(bitmap->format) / 8;
      const BYTE* src = bitmap->scan0 + static_cast<ptrdiff_t>(area.Y) * bitmap->stride + area.X * sb;
      CopyPixels(src, bitmap->stride, bitmap->format, target, stride, format, w, h);
    }
  }
  // The rectangle, flags and format are kept for the write-back at unlock.
  bitmap->locked = true;
  bitmap->lock_rect = area;
  bitmap->lock_flags = flags;
  bitmap->lock_format = format;
  locked->Width = w;
  locked->Height = h;
  locked->Stride = stride;
  locked->PixelFormat = format;
  locked->Scan0 = target;
  locked->Reserved = 0;
  return Ok;
}

Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* locked) {
  if (!bitmap || !locked) return InvalidParameter;
  std::lock_guard lock(bitmap->mutex);
  if (!bitmap->locked) return WrongState;
  // Only Write locks are copied back, converted from the lock's format to the bitmap's.
  if (bitmap->lock_flags & ImageLockModeWrite) {
    const Rect& area = bitmap->lock_rect;
    const UINT db = GetPixelFormatSize(bitmap->format) / 8;
    BYTE* dst = bitmap->scan0 + static_cast<ptrdiff_t>(area.Y) * bitmap->stride + area.X * db;
    // Reads from the Scan0 and Stride given to unlock, so the caller must pass the record the lock
    // filled.
    CopyPixels(static_cast<const BYTE*>(locked->Scan0), locked->Stride, bitmap->lock_format, dst,
               bitmap->stride, bitmap->format, static_cast<UINT>(area.Width), static_cast<UINT>(area.Height));
  }
  bitmap->locked = false;
  bitmap->lock_buffer.clear();
  bitmap->lock_buffer.shrink_to_fit();
  return Ok;
}

Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
  if (!bitmap || !color) return InvalidParameter;
  {
    std::lock_guard lock(bitmap->mutex);
    // The decode runs under the mutex; the pixel read after it does not take the mutex.
    if (const Status s = EnsureDecoded(bitmap); s != Ok) return s;
  }
  if (x < 0 || y < 0 || static_cast<UINT>(x) >= bitmap->width || static_cast<UINT>(y) >= bitmap->height) {
    return InvalidParameter;
  }
  const UINT sb = GetPixelFormatSize(bitmap->format) / 8;
  *color = ReadPixel(bitmap->scan0 + static_cast<ptrdiff_t>(y) * bitmap->stride + x * sb, bitmap->format);
  return Ok;
}

Status GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color) {
  if (!bitmap) return InvalidParameter;
  {
    std::lock_guard lock(bitmap->mutex);
    if (const Status s = EnsureDecoded(bitmap); s != Ok) return s;
  }
  if (x < 0 || y < 0 || static_cast<UINT>(x) >= bitmap->width || static_cast<UINT>(y) >= bitmap->height) {
    return InvalidParameter;
  }
  const UINT db = GetPixelFormatSize(bitmap->format) / 8;
  WritePixel(bitmap->scan0 + static_cast<ptrdiff_t>(y) * bitmap->stride + x * db, bitmap->format, color);
  return Ok;
}

}  // namespace Gdiplus
