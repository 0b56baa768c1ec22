// The effects as span kernels: what effect_kernels.cpp computes one thread at a time, a row span at a
// time with everything alike for every thread worked out once per dispatch, giving the same bytes.
#pragma once

#include <d3d11.h>

#include <cstdint>

namespace directx_filters {

struct span_kernel {
  void (*rows)(const dxgi::compute::bindings& b, const dxgi::compute::thread_span& span);
  size_t (*prepare)(const dxgi::compute::bindings& b, void* scratch, size_t capacity);
};

// Effect type 0..16 reading texture t0 and writing texture u0, as the per-thread kernel of that type.
span_kernel effect_span(uint32_t type);
// A point effect (one whose result at a pixel depends on the sample at its centre only) straight from the
// packed input bytes (raw t0) to the packed output bytes (raw u0) of the same size: unpack, effect and pack
// in one pass, with the bytes the three passes give. Other types have none ({nullptr, nullptr}).
span_kernel fused_point_span(uint32_t type);
// The upload's unpack and the readback's pack.
span_kernel unpack_span();
span_kernel pack_span();

}  // namespace directx_filters
