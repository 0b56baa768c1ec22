// What every elementary stream parser hands on: one unit for one RTP sink frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace castpoint {

// 100-ns reference time; -1 when unset.
using ReferenceTime = int64_t;
constexpr ReferenceTime kNoTime = -1;
constexpr ReferenceTime kUnitsPerSecond = 10000000;

struct ParsedUnit {
  uint8_t const* data;
  size_t size;
  ReferenceTime start;  // -1: carries the previous unit's time
  ReferenceTime stop;   // 0: no duration of its own
  bool sync;            // ends a picture (video) or is a whole frame (audio)
};

using UnitSink = std::function<void(ParsedUnit const&)>;

// Position of the next 00 00 01 in [from, size), or `size` when there is none.
size_t FindStartCode(uint8_t const* data, size_t size, size_t from);

}  // namespace castpoint
