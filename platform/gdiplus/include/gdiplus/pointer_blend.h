// Drawing a straight-alpha picture (a colour pointer) over a 32-bit frame, as a GDI+ Graphics on a
// premultiplied-ARGB bitmap draws an ARGB image: source-over, clipped to the frame.
#pragma once

#include "win32/types.h"

namespace gdiplus {

// src: src_width x src_height pixels of B, G, R, A (alpha not premultiplied), rows src_stride bytes
// apart. dst: dst_width x dst_height pixels of B, G, R, A (premultiplied), rows dst_stride bytes apart.
// The picture's top-left lands at (x, y); only the part that falls on the frame is touched. Each
// colour becomes round((s * a + d * (255 - a)) / 255), alpha becomes a + round(d_alpha * (255 - a) / 255).
void DrawImageSourceOver(BYTE* dst, INT dst_width, INT dst_height, INT dst_stride, const BYTE* src,
                         INT src_width, INT src_height, INT src_stride, INT x, INT y);

}  // namespace gdiplus
