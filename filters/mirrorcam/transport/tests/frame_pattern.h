// The frames the cross-process tests and the benchmark send: each carries its writer's run number
// and its own number, then bytes that follow from both, so the reader can check every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mirrorcam::testing {

inline std::uint8_t pattern_byte(std::uint32_t run, std::uint32_t n, std::size_t i) {
  return static_cast<std::uint8_t>(run * 131u + n * 31u + i * 7u + (i >> 9));
}

// Frames start with their run, their number and their own size (4 bytes each).
inline constexpr std::size_t kFrameHead = 12;

inline void fill_frame(std::uint8_t* data, std::size_t size, std::uint32_t run, std::uint32_t n) {
  for (std::size_t i = 0; i < size; ++i) data[i] = pattern_byte(run, n, i);
  if (size >= kFrameHead) {
    const auto whole = static_cast<std::uint32_t>(size);
    std::memcpy(data, &run, 4);
    std::memcpy(data + 4, &n, 4);
    std::memcpy(data + 8, &whole, 4);
  }
}

// The frame's run and number, when it is as long as its writer made it and every byte is as
// fill_frame made it.
inline bool check_frame(const std::uint8_t* data, std::size_t size, std::uint32_t& run, std::uint32_t& n) {
  if (size < kFrameHead) return false;
  std::uint32_t whole = 0;
  std::memcpy(&run, data, 4);
  std::memcpy(&n, data + 4, 4);
  std::memcpy(&whole, data + 8, 4);
  if (whole != size) return false;
  for (std::size_t i = kFrameHead; i < size; ++i)
    if (data[i] != pattern_byte(run, n, i)) return false;
  return true;
}

inline constexpr std::int64_t kFrameTime = 333333;

}  // namespace mirrorcam::testing
