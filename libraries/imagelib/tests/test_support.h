// Helpers of the image-library tests: pictures against guard pages, random content, and the levels
// this processor can run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imagelib/cpu_features.h"
#include "imagelib/image_library.h"
#include "imagelib/variant_table.h"

namespace imagelib::testing {

inline const char* LevelName(int level) {
  static const char* const names[] = {"Generic", "Sse2", "Ssse3", "Ssse3Movbe", "Sse41", "Avx", "Avx2"};
  return names[level];
}

// The levels this processor can run, from generic up to the one its features select.
inline std::vector<DispatchLevel> RunnableLevels() {
  uint64_t mask = 0;
  const DispatchLevel best = QueryCpuFeatures(&mask, nullptr) == StatusOk ? ChooseLevel(mask) : LevelGeneric;
  std::vector<DispatchLevel> levels;
  for (int l = 0; l <= best; ++l) levels.push_back(static_cast<DispatchLevel>(l));
  return levels;
}

// Bytes between two inaccessible pages, so that a read or write one byte outside faults.
class GuardedBuffer {
 public:
  // flushEnd: the bytes end right at the upper guard page, else they start right after the lower one.
  GuardedBuffer(size_t size, bool flushEnd) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    mapped_ = body + 2 * page;
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(m);
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + page + body, page, PROT_NONE);
    data_ = flushEnd ? base_ + page + body - size : base_ + page;
  }
  ~GuardedBuffer() { munmap(base_, mapped_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;
  size_t size_ = 0;
};

// How a picture lies in memory: bytes after each row, bottom-up (negative step), and whether it
// touches the upper guard page (which also makes its start address depend on its size).
struct Layout {
  int32_t padding;
  bool negativeStep;
  bool flushEnd;
};

inline std::string Describe(const Layout& l) {
  return "padding " + std::to_string(l.padding) + (l.negativeStep ? ", negative step" : "") +
         (l.flushEnd ? ", against the upper guard" : ", against the lower guard");
}

inline const std::vector<Layout>& StandardLayouts() {
  static const std::vector<Layout> layouts = {{0, false, true},   {0, false, false}, {5, false, true},
                                              {16, false, false}, {3, true, true},   {0, true, false}};
  return layouts;
}

// A picture of `rows` rows of `rowBytes` bytes in a guarded buffer, filled with random bytes.
class Picture {
 public:
  Picture(int64_t rowBytes, int32_t rows, const Layout& layout, std::mt19937& rng)
      : stride_(rowBytes + layout.padding),
        buffer_(static_cast<size_t>(stride_ * (rows - 1) + rowBytes), layout.flushEnd) {
    for (size_t i = 0; i < buffer_.size(); ++i) buffer_.data()[i] = static_cast<uint8_t>(rng());
    if (layout.negativeStep) {
      row0_ = buffer_.data() + stride_ * (rows - 1);
      step_ = static_cast<int32_t>(-stride_);
    } else {
      row0_ = buffer_.data();
      step_ = static_cast<int32_t>(stride_);
    }
  }
  uint8_t* row0() const { return row0_; }
  int32_t step() const { return step_; }
  uint8_t* row(int32_t r) const { return row0_ + static_cast<ptrdiff_t>(r) * step_; }
  // Where row r lies within Bytes().
  size_t Offset(int32_t r) const { return static_cast<size_t>(row(r) - buffer_.data()); }
  // The whole buffer, padding included, so that untouched bytes are compared too.
  std::vector<uint8_t> Bytes() const { return {buffer_.data(), buffer_.data() + buffer_.size()}; }
  void Assign(const std::vector<uint8_t>& bytes) {
    std::memcpy(buffer_.data(), bytes.data(), buffer_.size());
  }

 private:
  int64_t stride_;
  GuardedBuffer buffer_;
  uint8_t* row0_ = nullptr;
  int32_t step_ = 0;
};

// Largest difference between two byte runs of equal length.
inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > worst) worst = d;
  }
  return worst;
}

inline const std::vector<int32_t>& StandardWidths() {
  static const std::vector<int32_t> widths = {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 100, 1921};
  return widths;
}

// Runs a packed row conversion (`channels` bytes per source pixel, `dstBytes` per destination pixel)
// at one level and checks every byte of the destination buffer, padding included, against the row
// model; returns the destination as written.
template <class RowModel>
std::vector<uint8_t> CheckPackedConversion(PackedFn fn, int level, int channels, int dstBytes, RowModel model,
                                           int32_t width, int32_t height, const Layout& srcLayout,
                                           const Layout& dstLayout, std::mt19937& rng) {
  Picture src(static_cast<int64_t>(width) * channels, height, srcLayout, rng);
  Picture dst(static_cast<int64_t>(width) * dstBytes, height, dstLayout, rng);
  std::vector<uint8_t> expected = dst.Bytes();
  for (int32_t r = 0; r < height; ++r)
    model(level, src.row(r), channels, width, expected.data() + dst.Offset(r));
  const std::vector<uint8_t> srcBefore = src.Bytes();
  EXPECT_EQ(fn(src.row0(), src.step(), dst.row0(), dst.step(), width, height), StatusOk);
  std::vector<uint8_t> actual = dst.Bytes();
  EXPECT_EQ(src.Bytes(), srcBefore) << "the source is only read";
  if (actual != expected) {
    size_t i = 0;
    while (actual[i] == expected[i]) ++i;
    ADD_FAILURE() << "level " << LevelName(level) << ", width " << width << ", height " << height << ", "
                  << Describe(srcLayout) << " / " << Describe(dstLayout) << ": first difference at byte " << i
                  << " (row offset " << (i - dst.Offset(0)) << "): " << int(actual[i]) << " against "
                  << int(expected[i]);
  }
  return actual;
}

}  // namespace imagelib::testing
