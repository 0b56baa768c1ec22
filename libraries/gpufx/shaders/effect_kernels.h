// The compute kernels of the effects and of the upload/readback stages, as C++ run by the device.
#pragma once

#include <d3d11.h>

#include <cstdint>
#include <vector>

namespace directx_filters {

inline constexpr uint32_t kEffectCount = 17;
inline constexpr uint32_t kGroupSize = 8;

// Registers every kernel with the device layer; cheap and safe to call again.
void register_kernels();
// The per-thread kernels, as the effects are defined; the span kernels fall back on them for bindings
// they do not cover.
using thread_kernel = void (*)(const dxgi::compute::bindings&, uint32_t, uint32_t, uint32_t);
thread_kernel effect_thread(uint32_t type);
void unpack_thread(const dxgi::compute::bindings& b, uint32_t x, uint32_t y, uint32_t z);
void pack_thread(const dxgi::compute::bindings& b, uint32_t x, uint32_t y, uint32_t z);

// Bytecode blobs for CreateComputeShader.
std::vector<uint8_t> effect_bytecode(uint32_t type);
// A point effect fused with the upload's unpack and the readback's pack (effect_spans.h); empty for
// other types.
std::vector<uint8_t> fused_bytecode(uint32_t type);
std::vector<uint8_t> unpack_bytecode();
std::vector<uint8_t> pack_bytecode();

}  // namespace directx_filters
