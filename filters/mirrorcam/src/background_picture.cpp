/*
 * Turns a picture file into a background frame. GDI+ loads the file. When the file already has the
 * output size and 24-bit RGB pixels, its rows are copied as they are. Otherwise it is scaled with
 * a separable Catmull-Rom filter, with alpha premultiplied, over black. MakeTaps builds the weight
 * lists once per axis, and ScaleOverBlack applies them first across each source row, then down
 * each output column. The 24-bit B, G, R result then goes through RGB24ToYUY2 and
 * FlipHorizontalYUY2.
 */
#include "background_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <framekit.h>
#include <gdiplus.h>

namespace mirrorcam {
namespace {

// Catmull-Rom cubic, the kernel of high-quality bicubic scaling.
double Cubic(double t) {
  t = std::fabs(t);
  // Cubic(0) is 1 and Cubic(1) is 0. At a half-pixel offset, the four taps at distances 0.5, 0.5,
  // 1.5 and 1.5 weigh 0.5625, 0.5625, -0.0625 and -0.0625, which sum to 1.
  if (t < 1.0) return (1.5 * t - 2.5) * t * t + 1.0;
  if (t < 2.0) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
  return 0.0;
}

// Holds the first input index and the weights for first, first + 1 and so on. Indices may fall
// outside the picture; the caller clamps them.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// For every output position, the input positions it reads and their weights; shrinking widens
// the kernel so that every input pixel contributes.
std::vector<Taps> MakeTaps(int in_size, int out_size) {
  std::vector<Taps> taps(out_size);
  const double scale = static_cast<double>(in_size) / out_size;
  const double stretch = std::max(1.0, scale);
  const double support = 2.0 * stretch;
  for (int o = 0; o < out_size; ++o) {
    // Maps output pixel centres onto input coordinates. For 4 inputs to 2 outputs: scale 2,
    // stretch 2, support 4, and o = 0 gives centre 0.5 and taps -3 through 4.
    const double centre = (o + 0.5) * scale - 0.5;
    const int first = static_cast<int>(std::floor(centre - support)) + 1;
    const int last = static_cast<int>(std::ceil(centre + support)) - 1;
    Taps& t = taps[o];
    t.first = first;
    double sum = 0.0;
    for (int i = first; i <= last; ++i) {
      const double w = Cubic((i - centre) / stretch);
      t.weights.push_back(w);
      sum += w;
    }
    // Normalising makes the weights sum to 1, so a flat area keeps its value despite the truncated
    // kernel and edge clamping.
    if (sum != 0.0)
      for (double& w : t.weights) w /= sum;
  }
  return taps;
}

// Premultiplied B, G, R, A planes of a 32-bit ARGB picture scaled to width x height, then drawn
// over black into 24-bit B, G, R.
void ScaleOverBlack(const BYTE* src, int src_stride, int src_w, int src_h, BYTE* rgb24, int width,
                    int height) {
  const std::vector<Taps> across = MakeTaps(src_w, width);
  const std::vector<Taps> down = MakeTaps(src_h, height);
  // Each source row is scaled across into premultiplied B, G, R plus alpha, kept in doubles so
  // fractions and negative lobes survive until the final rounding.
  std::vector<double> rows(static_cast<std::size_t>(src_h) * width * 4, 0.0);
  for (int y = 0; y < src_h; ++y) {
    const BYTE* in = src + static_cast<std::size_t>(y) * src_stride;
    double* out = rows.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const Taps& t = across[x];
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const int sx = std::clamp(t.first + static_cast<int>(k), 0, src_w - 1);
        const BYTE* p = in + sx * 4;
        // GDI+ 32bppARGB stores B, G, R, A in memory. Multiplying colour by alpha is the same as
        // drawing over black.
        const double a = p[3] / 255.0;
        for (int c = 0; c < 3; ++c) acc[c] += t.weights[k] * p[c] * a;
        acc[3] += t.weights[k] * a;
      }
      std::copy(acc, acc + 4, out + x * 4);
    }
  }
  for (int y = 0; y < height; ++y) {
    const Taps& t = down[y];
    BYTE* out = rgb24 + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      double acc[3] = {0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const int sy = std::clamp(t.first + static_cast<int>(k), 0, src_h - 1);
        const double* p = rows.data() + (static_cast<std::size_t>(sy) * width + x) * 4;
        for (int c = 0; c < 3; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 3; ++c)
        out[x * 3 + c] = static_cast<BYTE>(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
}

}  // namespace

std::vector<BYTE> MakeBackgroundFrame(const std::u16string& path, int width, int height) {
  if (path.empty() || width <= 0 || height <= 0) return {};
  auto picture = std::make_unique<Gdiplus::Bitmap>(path.c_str());
  if (picture->GetLastStatus() != Gdiplus::Ok) return {};
  const int pw = static_cast<int>(picture->GetWidth());
  const int ph = static_cast<int>(picture->GetHeight());
  if (pw <= 0 || ph <= 0) return {};

  std::vector<BYTE> rgb24(static_cast<std::size_t>(width) * height * 3, 0);
  Gdiplus::BitmapData locked;
  if (pw == width && ph == height && picture->GetPixelFormat() == Gdiplus::PixelFormat24bppRGB) {
    const Gdiplus::Rect all(0, 0, pw, ph);
    if (picture->LockBits(&all, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB, &locked) !=
        Gdiplus::Ok)
      return {};
    // Copies width × 3 bytes per row and steps by locked.Stride, which may include padding beyond
    // the picture's bytes.
    for (int y = 0; y < height; ++y)
      std::memcpy(rgb24.data() + static_cast<std::size_t>(y) * width * 3,
                  static_cast<const BYTE*>(locked.Scan0) + static_cast<std::ptrdiff_t>(y) * locked.Stride,
                  static_cast<std::size_t>(width) * 3);
    picture->UnlockBits(&locked);
  } else {
    // Any other size or pixel format is drawn scaled over black, as onto a fresh 24-bit bitmap.
    const Gdiplus::Rect all(0, 0, pw, ph);
    if (picture->LockBits(&all, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB, &locked) !=
        Gdiplus::Ok)
      return {};
    ScaleOverBlack(static_cast<const BYTE*>(locked.Scan0), locked.Stride, pw, ph, rgb24.data(), width,
                   height);
    picture->UnlockBits(&locked);
  }

  // YUY2 takes 2 bytes a pixel, so 640 × 480 gives 614,400 bytes.
  std::vector<BYTE> yuy2(static_cast<std::size_t>(width) * height * 2);
  RGB24ToYUY2(rgb24.data(), yuy2.data(), width, height);
  FlipHorizontalYUY2(yuy2.data(), width, height);
  return yuy2;
}

}  // namespace mirrorcam
