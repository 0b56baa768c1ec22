// Kernels that draw a flat perspective view of a 360-degree picture, one per input layout.
#pragma once

#include <cstdint>
#include <vector>

namespace directx_filters {

// type 17: equirectangular; type 18: equi-angular cube map in a 3 × 2 grid.
void register_projection_kernels();
std::vector<uint8_t> projection_bytecode(uint32_t type);

}  // namespace directx_filters
