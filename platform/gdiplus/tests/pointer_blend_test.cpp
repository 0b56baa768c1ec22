// Source-over drawing of a straight-alpha picture onto a frame: the arithmetic and the clipping.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gdiplus.h"

namespace {

// Each array is one pixel, with the bytes in the order B, G, R, A.
struct BlendCase {
  const char* name;
  std::array<BYTE, 4> src, dst, expected;  // B, G, R, A
};

TEST(PointerBlendTest, BlendsEachChannelByTheSourceAlpha) {
  // The expected values follow (src*a + dst*(255-a))/255 per channel, alpha included: in the half
  // cases blue is (200*128 + 100*127)/255 = 150, and alpha is 128 over 0 but 255 over 255.
  const BlendCase cases[] = {
      {"transparent keeps the frame", {10, 20, 30, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"opaque replaces it", {10, 20, 30, 255}, {1, 2, 3, 0}, {10, 20, 30, 255}},
      {"half over an unset alpha", {200, 0, 255, 128}, {100, 255, 0, 0}, {150, 127, 128, 128}},
      {"half over an opaque frame", {200, 0, 255, 128}, {100, 255, 0, 255}, {150, 127, 128, 255}},
      {"faint", {255, 255, 255, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<BYTE, 4> frame = c.dst;
    // A 1x1 frame and picture, both with stride 4, drawn at 0,0.
    gdiplus::DrawImageSourceOver(frame.data(), 1, 1, 4, c.src.data(), 1, 1, 4, 0, 0);
    EXPECT_EQ(frame, c.expected);
  }
}

TEST(PointerBlendTest, TouchesOnlyThePartOfThePictureThatFallsOnTheFrame) {
  // Frame 5x4 with two guard pixels at the end of each row; picture 3x3, opaque, its own stride padded.
  const int fw = 5, fh = 4, fstride = (fw + 2) * 4, pw = 3, ph = 3, pstride = pw * 4 + 8;
  std::vector<BYTE> picture(static_cast<size_t>(pstride) * ph, 0xEE);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      BYTE* p = &picture[y * pstride + x * 4];
      // Blue holds the source column and green the source row, so each covered frame pixel shows
      // which picture pixel landed on it.
      p[0] = static_cast<BYTE>(x), p[1] = static_cast<BYTE>(y), p[2] = 0x7F, p[3] = 255;
    }
  // Places clipped on two sides, partly left or above, just past the right or bottom edge, and far
  // off with a large negative x.
  const std::pair<int, int> places[] = {{0, 0}, {-2, -2}, {-1, 2}, {3, -1},     {4, 3},
                                        {5, 0}, {0, 4},   {-3, 0}, {-100000, 7}};
  for (auto [px, py] : places) {
    SCOPED_TRACE(testing::Message() << "at " << px << "," << py);
    std::vector<BYTE> frame(static_cast<size_t>(fstride) * fh, 0x11);
    gdiplus::DrawImageSourceOver(frame.data(), fw, fh, fstride, picture.data(), pw, ph, pstride, px, py);
    for (int y = 0; y < fh; ++y)
      for (int x = 0; x < fw + 2; ++x) {
        const BYTE* d = &frame[y * fstride + x * 4];
        // Covered means inside the frame's real width and inside the picture's rectangle at px,py.
        const bool covered = x < fw && x >= px && x < px + pw && y >= py && y < py + ph;
        if (covered) {
          ASSERT_EQ(d[0], x - px);
          ASSERT_EQ(d[1], y - py);
          ASSERT_EQ(d[2], 0x7F);
        } else {
          ASSERT_EQ(d[0], 0x11) << x << "," << y;
          ASSERT_EQ(d[3], 0x11) << x << "," << y;
        }
      }
  }
}

// The same drawing through GDI+: a Graphics on a premultiplied frame, DrawImage of a straight picture.
TEST(PointerBlendTest, GraphicsDrawImageBlendsTheSameWayOverACallersMemory) {
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  // Both strides are padded, and both bitmaps are built over the vectors' own memory.
  const int fw = 6, fh = 5, fstride = fw * 4 + 8, pw = 3, ph = 3, pstride = pw * 4 + 4;
  std::vector<BYTE> picture(static_cast<size_t>(pstride) * ph);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<BYTE>(i * 37 + 11);
  for (auto [px, py] : {std::pair{1, 1}, {-1, 3}, {4, -2}, {9, 0}}) {
    SCOPED_TRACE(testing::Message() << "at " << px << "," << py);
    std::vector<BYTE> frame(static_cast<size_t>(fstride) * fh);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i * 13 + 5);
    std::vector<BYTE> expected = frame;
    // The expected frame comes from the direct function on a copy of the frame.
    gdiplus::DrawImageSourceOver(expected.data(), fw, fh, fstride, picture.data(), pw, ph, pstride, px, py);
    {
      Gdiplus::Bitmap target(fw, fh, fstride, Gdiplus::PixelFormat32bppPARGB, frame.data());
      Gdiplus::Bitmap shape(pw, ph, pstride, Gdiplus::PixelFormat32bppARGB, picture.data());
      Gdiplus::Graphics graphics(&target);
      ASSERT_EQ(graphics.GetLastStatus(), Gdiplus::Ok);
      ASSERT_EQ(graphics.DrawImage(&shape, px, py), Gdiplus::Ok);
      // A bitmap drawn onto itself is refused with WrongState.
      EXPECT_EQ(graphics.DrawImage(&target, 0, 0), Gdiplus::WrongState) << "onto itself";
    }
    EXPECT_EQ(frame, expected);
  }
  // A Graphics made on nullptr reports InvalidParameter.
  Gdiplus::Graphics none(nullptr);
  EXPECT_EQ(none.GetLastStatus(), Gdiplus::InvalidParameter);
  Gdiplus::GdiplusShutdown(token);
}

}  // namespace
