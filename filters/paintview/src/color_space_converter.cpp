#include "color_space_converter.h"

#include <array>

#include <framekit.h>

namespace paintview {
namespace {

// 256-entry tables in units of 1/65536 and a clamp table that covers sums from -384 to 639.
struct Tables {
  std::array<int32_t, 256> y, vr, vg, ug, ub;
  std::array<BYTE, 1024> clamp;

  Tables() {
    for (int i = 0; i < 256; ++i) {
      y[i] = (i - 16) * 76309;
      vr[i] = (i - 128) * 104597;
      vg[i] = (i - 128) * 53279;
      ug[i] = (i - 128) * 25675;
      ub[i] = (i - 128) * 132201;
    }
    for (int i = 0; i < 1024; ++i) clamp[i] = static_cast<BYTE>(i < 384 ? 0 : (i < 640 ? i - 384 : 255));
  }
};

// Built once: every converter would build the same values, and rebuilding while another
// converter reads them on its streaming thread would be a data race.
const Tables& tables() {
  static const Tables t;
  return t;
}

inline BYTE Clamp(const Tables& t, int32_t x) {
  return t.clamp[(x >> 16) + 384];
}

inline void WritePixel(const Tables& t, BYTE* out, int y, int u, int v) {
  const int32_t luma = t.y[y];
  out[0] = Clamp(t, luma + t.ub[u]);
  out[1] = Clamp(t, luma - t.ug[u] - t.vg[v]);
  out[2] = Clamp(t, luma + t.vr[v]);
  out[3] = 255;
}

}  // namespace

CColorSpaceConverter::CColorSpaceConverter(int height, int width, const GUID& subtype)
    : subtype_(subtype),
      width_(width > 0 ? width : 0),
      height_(height < 0 ? -height : height),
      chroma_width_((width_ + 1) / 2),
      chroma_height_((height_ + 1) / 2),
      output_(static_cast<size_t>(width_) * height_ * 4, 0) {
  tables();
}

size_t CColorSpaceConverter::InputFrameSize() const {
  const size_t n = static_cast<size_t>(width_) * height_;
  const size_t chroma = static_cast<size_t>(chroma_width_) * chroma_height_;
  if (subtype_ == MEDIASUBTYPE_YV12 || subtype_ == MEDIASUBTYPE_I420 || subtype_ == MEDIASUBTYPE_IYUV ||
      subtype_ == MEDIASUBTYPE_NV12)
    return n + 2 * chroma;
  if (subtype_ == MEDIASUBTYPE_YUY2) return static_cast<size_t>(chroma_width_) * 4 * height_;
  if (subtype_ == MEDIASUBTYPE_RGB24) return Rgb24Stride() * height_;
  return 0;
}

size_t CColorSpaceConverter::Rgb24Stride() const {
  return (static_cast<size_t>(width_) * 3 + 3) & ~size_t{3};
}

BYTE* CColorSpaceConverter::ConvertFrame(const BYTE* data) {
  if (!data || output_.empty()) return output_.data();
  const size_t n = static_cast<size_t>(width_) * height_;
  const size_t chroma = static_cast<size_t>(chroma_width_) * chroma_height_;
  if (subtype_ == MEDIASUBTYPE_YV12) {
    ConvertPlanar420(data, data + n + chroma, data + n, 1);
  } else if (subtype_ == MEDIASUBTYPE_I420 || subtype_ == MEDIASUBTYPE_IYUV) {
    ConvertPlanar420(data, data + n, data + n + chroma, 1);
  } else if (subtype_ == MEDIASUBTYPE_NV12) {
    ConvertPlanar420(data, data + n, data + n + 1, 2);
  } else if (subtype_ == MEDIASUBTYPE_YUY2) {
    ConvertYuy2(data);
  } else if (subtype_ == MEDIASUBTYPE_RGB24) {
    // framekit converts packed rows; DIB rows are padded to whole DWORDs, so one row at a time
    // unless there is no padding.
    const size_t stride = Rgb24Stride();
    if (stride == static_cast<size_t>(width_) * 3) {
      RGB24ToRGB32(data, output_.data(), width_, height_);
    } else {
      for (int row = 0; row < height_; ++row)
        RGB24ToRGB32(data + row * stride, output_.data() + static_cast<size_t>(row) * width_ * 4, width_, 1);
    }
  } else {
    OutputDebugStringW(u"Unknowm media subtype");
  }
  return output_.data();
}

// Two rows and two columns per step; a last odd row or column uses its own chroma sample and
// writes only the pixels inside the frame.
void CColorSpaceConverter::ConvertPlanar420(const BYTE* y, const BYTE* u, const BYTE* v, int chroma_step) {
  const Tables& t = tables();
  const size_t chroma_stride = static_cast<size_t>(chroma_width_) * chroma_step;
  for (int row = 0; row < height_; row += 2) {
    const BYTE* u_row = u + static_cast<size_t>(row / 2) * chroma_stride;
    const BYTE* v_row = v + static_cast<size_t>(row / 2) * chroma_stride;
    const int rows = row + 1 < height_ ? 2 : 1;
    for (int col = 0; col < width_; col += 2) {
      const int cu = u_row[(col / 2) * chroma_step];
      const int cv = v_row[(col / 2) * chroma_step];
      const int cols = col + 1 < width_ ? 2 : 1;
      for (int dy = 0; dy < rows; ++dy) {
        const size_t index = static_cast<size_t>(row + dy) * width_ + col;
        for (int dx = 0; dx < cols; ++dx) WritePixel(t, &output_[(index + dx) * 4], y[index + dx], cu, cv);
      }
    }
  }
}

// Y0 U Y1 V per pair; a row of an odd width ends in a whole pair whose second pixel is dropped.
void CColorSpaceConverter::ConvertYuy2(const BYTE* data) {
  const Tables& t = tables();
  for (int row = 0; row < height_; ++row) {
    const BYTE* in = data + static_cast<size_t>(row) * chroma_width_ * 4;
    BYTE* out = &output_[static_cast<size_t>(row) * width_ * 4];
    for (int col = 0; col < width_; col += 2, in += 4) {
      WritePixel(t, out + col * 4, in[0], in[1], in[3]);
      if (col + 1 < width_) WritePixel(t, out + (col + 1) * 4, in[2], in[1], in[3]);
    }
  }
}

}  // namespace paintview
