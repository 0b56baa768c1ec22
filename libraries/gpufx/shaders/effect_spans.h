// The effects as span kernels: what effect_kernels.cpp computes one thread at a time, a row span at a
// time with everything alike for every thread worked out once per dispatch, giving the same bytes.
#pragma once

#include <d3d11.h>

#include <cstdint>

namespace directx_filters {

struct span_kernel {
  void (*rows)(const dxgi::compute::bindings& b, const dxgi::compute::thread_span& span);
  size_t (*prepare)(const dxgi::compute::bindings& b, void* scratch, size_t capacity);
  bool (*finished)(const void* prepared) = nullptr;
};

// Effect type 0..16 reading texture t0 and writing texture u0, as the per-thread kernel of that type.
span_kernel effect_span(uint32_t type);
// A point effect (one whose result at a pixel depends on the sample at its centre only), sharpen or blur,
// straight from the packed input bytes (raw t0) to the packed output bytes (raw u0) of the same size:
// unpack, effect and pack in one pass, with the bytes the three passes give. Other types have none
// ({nullptr, nullptr}). Constant floats 8 to 11 may name a band of rows (fused_band below); all zero, the
// whole frame.
span_kernel fused_span(uint32_t type);
// Whether the fused kernel of a type applies one function to each channel: bound by memory, it runs each
// dispatch on the dispatching thread, so a frame is best fed to it a band of rows at a time.
bool fused_per_channel(uint32_t type);

// A band of a fused dispatch, as constant floats 8 to 11: output rows out_first .. out_first + out_rows − 1
// of the frame are written from the start of the output buffer, and the input buffer holds rows
// in_first .. in_first + in_rows − 1 from its start, which must include every row that a tap of the output
// rows reads (for a point effect the rows just above and below: a centre tap a hair off its texel mixes
// in a neighbouring row). Zero rows mean up to the
// frame's last row. The dispatch covers out_rows rows of threads.
struct fused_band {
  float out_first, out_rows, in_first, in_rows;
};
inline constexpr int kFusedBandFloat = 8;
// The upload's unpack and the readback's pack.
span_kernel unpack_span();
span_kernel pack_span();

}  // namespace directx_filters
