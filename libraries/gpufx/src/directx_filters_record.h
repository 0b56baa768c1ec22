// The record type of the C interface, inside the library's namespace.
#pragma once

#include <cstddef>

#include "gpufx/directx_filters.h"

namespace directx_filters {

using filter_description = ::filter_description;

static_assert(sizeof(filter_description) == 20);
static_assert(offsetof(filter_description, type) == 0);
static_assert(offsetof(filter_description, p0) == 4);
static_assert(offsetof(filter_description, p1) == 8);
static_assert(offsetof(filter_description, p2) == 12);
static_assert(offsetof(filter_description, p3) == 16);

inline constexpr uint32_t kEquirectangular = 17;
inline constexpr uint32_t kCubeMap = 18;

}  // namespace directx_filters
