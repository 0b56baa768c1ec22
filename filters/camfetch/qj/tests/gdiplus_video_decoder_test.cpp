/*
 * Checks the GDI+ JPEG decoder in a fixture that keeps a GDI+ session open for each test. Decoded
 * pixels must match djpeg's output byte for byte, with rows padded to four-byte pitches, and input
 * that does not decode must fail with a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "pictures.h"
#include "qj/video_decoder.h"

namespace {

class VideoDecoder : public testing::Test {
 protected:
  qj_test::GdiplusSession gdiplus_;
  QJ::GDIPlusVideoDecoder decoder_;
};

TEST_F(VideoDecoder, DecodesToBgrRowsEqualToDjpeg) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  // No picture has been decoded yet, so the width reads zero.
  EXPECT_EQ(decoder_.GetWidth(), 0);
  // Sizes whose rows need padding, then one that does not, then smaller again: the buffer
  // follows each picture.
  for (auto [w, h] : {std::pair{321, 241}, std::pair{640, 480}, std::pair{17, 5}, std::pair{2, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string jpeg = qj_test::MakeJpeg(w, h, w % 7);
    int rw = 0, rh = 0;
    const std::string reference = qj_test::ReferenceRows(jpeg, &rw, &rh);
    QJ::DecodedPicture picture;
    ASSERT_TRUE(decoder_.DecodeString(jpeg, picture).ok());
    EXPECT_EQ(picture.width, w);
    EXPECT_EQ(picture.height, h);
    EXPECT_EQ(decoder_.GetWidth(), w);
    EXPECT_EQ(decoder_.GetHeight(), h);
    EXPECT_EQ(picture.pixelFormat, QJ::DecodedPicture::kRgb24);
    // (w*3+3)/4*4 rounds the RGB row up to a multiple of four: 321 gives 964, 640 gives 1920, 17
    // gives 52 and 2 gives 8.
    EXPECT_EQ(picture.pitches[0], (w * 3 + 3) / 4 * 4);
    // A null second plane means the picture is held as one packed plane.
    EXPECT_EQ(picture.planes[1], nullptr);
    // Only as many bytes as the reference holds are read from the decoder's plane.
    const std::string got(reinterpret_cast<const char*>(picture.planes[0]), reference.size());
    EXPECT_TRUE(got == reference);
  }
}

TEST_F(VideoDecoder, A640By480PictureFills921600Bytes) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  QJ::DecodedPicture picture;
  ASSERT_TRUE(decoder_.DecodeString(qj_test::MakeJpeg(640, 480), picture).ok());
  // 640*3 is 1920, already a multiple of four, so the pitch times 480 rows is 921600.
  EXPECT_EQ(picture.pitches[0] * picture.height, 921600);
}

TEST_F(VideoDecoder, ReportsWhatDoesNotDecode) {
  QJ::DecodedPicture picture;
  const auto result = decoder_.DecodeString("not a picture at all", picture);
  EXPECT_EQ(result.status, QJ::OperationResult::kFailure);
  EXPECT_EQ(result.message, "Gdiplus::Image::Image() Failed: not a picture");
  // A null, zero-length buffer fails as well.
  EXPECT_FALSE(decoder_.Decode(nullptr, 0, picture).ok());
  EXPECT_TRUE(decoder_.Start().ok());
  EXPECT_TRUE(decoder_.Stop().ok());
}

}  // namespace
