/*
 * Checks union and intersection of RECTs: a parameterized table for UnionRect, in which empty
 * sources are skipped, and one test of IntersectRect on touching and overlapping rectangles.
 */
#include "win32/geometry.h"

#include <gtest/gtest.h>

namespace {

struct UnionCase {
  RECT a, b, expected;
  BOOL result;
};

class UnionRectTest : public testing::TestWithParam<UnionCase> {};

TEST_P(UnionRectTest, IgnoresEmptySources) {
  const UnionCase& c = GetParam();
  // Filled with -1 so the check shows the call wrote every field.
  RECT out{-1, -1, -1, -1};
  EXPECT_EQ(UnionRect(&out, &c.a, &c.b), c.result);
  EXPECT_TRUE(EqualRect(&out, &c.expected));
}

// A rect is empty when left >= right or top >= bottom, as {100,100,50,200} and {3,3,3,9} are; two
// empty sources give an all-zero result and FALSE.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnionRectTest,
    testing::Values(UnionCase{{0, 0, 10, 10}, {5, 5, 20, 20}, {0, 0, 20, 20}, TRUE},
                    UnionCase{{-1920, 0, 0, 1080}, {0, 0, 1280, 1024}, {-1920, 0, 1280, 1080}, TRUE},
                    UnionCase{{0, 0, 0, 0}, {5, 5, 20, 20}, {5, 5, 20, 20}, TRUE},
                    UnionCase{{100, 100, 50, 200}, {5, 5, 20, 20}, {5, 5, 20, 20}, TRUE},
                    UnionCase{{0, 0, 10, 10}, {3, 3, 3, 9}, {0, 0, 10, 10}, TRUE},
                    UnionCase{{0, 0, 0, 0}, {7, 7, 7, 7}, {0, 0, 0, 0}, FALSE}));

TEST(Rect, IntersectOfDisjointRectsIsEmpty) {
  // a ends at x = 10 where b begins, so they share no pixel and out is made empty.
  RECT a{0, 0, 10, 10}, b{10, 0, 20, 10}, out;
  EXPECT_FALSE(IntersectRect(&out, &a, &b));
  EXPECT_TRUE(IsRectEmpty(&out));
  RECT c{5, 5, 15, 15};
  EXPECT_TRUE(IntersectRect(&out, &a, &c));
  RECT expected{5, 5, 10, 10};
  EXPECT_TRUE(EqualRect(&out, &expected));
}

}  // namespace
