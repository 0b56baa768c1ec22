// Sharpen and blur eight pixels at a time, one channel per 256-bit register (AVX2 and FMA, chosen at run
// time; the blur sixteen at a time with AVX-512).
// A bilinear tap mixes two texels along x, in each of two rows, then the two along y; the x mix
// depends on the tap's column axis and the source row only, so it is worked out once per source row
// and per distinct column axis, and every output row that reads that row takes it from there. Each
// mix keeps the sampler's float operations in their order, so the bytes are the per-pixel path's.
#pragma once

#include <dxgi/d3d11_compute_inline.h>

#include <cstdint>

namespace directx_filters {

enum class separable_effect { sharpen, blur };

// The taps' column axes, grouped: taps whose column axis is the same in every column share a group,
// whose axis is held as three arrays of padded_width entries (indexes and weight by column; the
// columns past the last repeat its axis).
struct separable_taps {
  separable_effect effect;
  uint32_t taps;
  const uint8_t* group_of;  // by tap
  uint32_t groups;
  uint32_t padded_width;  // the pixels stored, rounded up to 8
  const int32_t* first;   // groups × padded_width
  const int32_t* second;
  const float* weight;
  const dxgi::compute::axis_tap* rows;  // taps per row
  uint32_t window;                      // the most source rows one output row reads
  uint8_t alpha;                        // the stored alpha when every texel read is opaque
  // Taps may join a group whose axis differs from theirs in a few blocks of eight columns: those
  // blocks (ascending) and, for each, the taps (bits) that take their own axis there.
  const uint32_t* exception_block;
  const uint16_t* exception_taps;
  uint32_t exceptions;
  const dxgi::compute::axis_tap* columns;  // taps per column: every tap's own axis
  uint32_t width;                          // the pixels stored
};

// Whether this processor runs the eight-pixel path.
bool separable_taps_supported();

// Rows y0..y1 and columns x0..x1 of dst. False when the span is not one the path covers (a texel read
// is not opaque, or the rows it needs are too many to keep): dst's span may then be written in part,
// and the caller writes it whole another way.
bool run_separable_taps(const separable_taps& t, const dxgi::compute::texels& src, dxgi::compute::texels& dst,
                        uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1);

// A frame of packed B, G, R bytes, width pixels a row: the source's rows in_first .. in_first + in_rows − 1
// from in, the output's rows from out_first on from out. Its texels are R, G, B of the bytes and alpha 1.
struct packed_frame {
  const uint8_t* in;
  uint32_t in_first, in_rows;
  uint8_t* out;
  uint32_t out_first;
  uint32_t width;
};

// run_separable_taps from and to packed rows, with the bytes that the texture path and the pack give;
// false, as there, when the span is not one the path covers (or reads a row that in does not hold).
bool run_separable_packed(const separable_taps& t, const packed_frame& frame, uint32_t x0, uint32_t x1,
                          uint32_t y0, uint32_t y1);

}  // namespace directx_filters
