// Nearest-neighbour resampling: which source pixel each destination pixel takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gdiplus/wic_scaler.h"

namespace {

struct ScaleCase {
  const char* name;
  UINT sw, sh, dw, dh;
  std::vector<UINT> columns, rows;  // source column of each destination column, source row of each row
};

TEST(WicScalerTest, EachDestinationPixelTakesTheSourcePixelUnderItsCentre) {
  const ScaleCase cases[] = {
      {"same size", 3, 2, 3, 2, {0, 1, 2}, {0, 1}},
      {"doubled", 2, 1, 4, 2, {0, 0, 1, 1}, {0, 0}},
      {"halved", 4, 4, 2, 2, {1, 3}, {1, 3}},
      {"three into two", 3, 3, 2, 1, {0, 2}, {1}},
      {"uneven", 5, 2, 3, 5, {0, 2, 4}, {0, 0, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Source pixels name their column and row; rows are padded to check the strides are honoured.
    const UINT sstride = c.sw * 4 + 4, dstride = c.dw * 4 + 8;
    std::vector<BYTE> src(static_cast<size_t>(sstride) * c.sh, 0xEE);
    for (UINT y = 0; y < c.sh; ++y)
      for (UINT x = 0; x < c.sw; ++x) {
        const std::uint32_t v = x | y << 8 | 0xAB0000u;
        std::memcpy(&src[y * sstride + x * 4], &v, 4);
      }
    std::vector<BYTE> dst(static_cast<size_t>(dstride) * c.dh, 0x55);
    wic::ScaleNearestNeighbor(src.data(), c.sw, c.sh, sstride, 4, dst.data(), c.dw, c.dh, dstride);
    for (UINT y = 0; y < c.dh; ++y) {
      for (UINT x = 0; x < c.dw; ++x) {
        std::uint32_t v;
        std::memcpy(&v, &dst[y * dstride + x * 4], 4);
        EXPECT_EQ(v, c.columns[x] | c.rows[y] << 8 | 0xAB0000u) << x << "," << y;
      }
      for (UINT pad = c.dw * 4; pad < dstride; ++pad) EXPECT_EQ(dst[y * dstride + pad], 0x55);
    }
  }
}

TEST(WicScalerTest, AnEmptySizeWritesNothing) {
  std::vector<BYTE> src(16, 1), dst(16, 0x55);
  wic::ScaleNearestNeighbor(src.data(), 2, 2, 8, 4, dst.data(), 0, 2, 8);
  wic::ScaleNearestNeighbor(src.data(), 0, 2, 8, 4, dst.data(), 2, 2, 8);
  EXPECT_EQ(dst, std::vector<BYTE>(16, 0x55));
}

}  // namespace
