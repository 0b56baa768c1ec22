// The reader's one time base: 64-bit milliseconds of the monotonic clock, which never wraps.
#pragma once

#include <cstdint>

namespace QJ {

std::int64_t NowMs();

}  // namespace QJ
