// The effects library as it computed its pictures before its kernels were rewritten for speed: one
// scalar function per pixel, every tap through a bilinear, edge-clamped sampler, three passes over
// RGBA8 textures. Kept frozen so that a test can show that no result moved.
#pragma once

#include <gpufx/directx_filters.h>

#include <cstdint>
#include <vector>

namespace frozen_reference {

// What DirectXFilters wrote into out for these sizes, records and input.
std::vector<uint8_t> Run(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
                         const std::vector<filter_description>& records, const std::vector<uint8_t>& in);

}  // namespace frozen_reference
