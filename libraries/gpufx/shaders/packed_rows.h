// The upload's unpack (B, G, R bytes to R, G, B, 255 texels) and the readback's pack (back again), a
// run of pixels at a time, sixteen bytes shuffled at once where the processor has AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace directx_filters {

void unpack_pixels(const uint8_t* from, uint8_t* to, size_t pixels);
void pack_pixels(const uint8_t* from, uint8_t* to, size_t pixels);

}  // namespace directx_filters
