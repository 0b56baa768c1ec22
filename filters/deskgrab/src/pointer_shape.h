// The mouse pointer as the last duplicated frame described it.
#pragma once

#include <dxgi1_2.h>

#include <vector>

namespace deskgrab {

struct PointerShape {
  std::vector<BYTE> buffer;  // as GetFramePointerShape filled it
  DXGI_OUTDUPL_POINTER_SHAPE_INFO info{};
  DXGI_OUTDUPL_FRAME_INFO frame{};  // of the frame that delivered the shape
  POINT position{};                 // the picture's top-left in desktop coordinates

  // A shape we can draw without reading past its buffer: a known type, at most 128 x 128, and a
  // pitch and buffer that hold every row.
  static bool Drawable(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, size_t buffer_size) {
    if (info.Type != DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME &&
        info.Type != DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR &&
        info.Type != DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR)
      return false;
    if (info.Width == 0 || info.Height == 0 || info.Width > 128 || info.Height > 128) return false;
    const bool mono = info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
    if (mono && info.Height < 2) return false;
    const size_t row = mono ? (info.Width + 7) / 8 : static_cast<size_t>(info.Width) * 4;
    return info.Pitch >= row && static_cast<size_t>(info.Pitch) * (info.Height - 1) + row <= buffer_size;
  }
  // Rows that show: a monochrome shape's height counts its AND and XOR masks.
  LONG VisibleHeight() const {
    return static_cast<LONG>(info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME ? info.Height / 2
                                                                                     : info.Height);
  }
};

}  // namespace deskgrab
