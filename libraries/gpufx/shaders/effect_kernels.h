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
// Bytecode blobs for CreateComputeShader.
std::vector<uint8_t> effect_bytecode(uint32_t type);
std::vector<uint8_t> unpack_bytecode();
std::vector<uint8_t> pack_bytecode();

}  // namespace directx_filters
