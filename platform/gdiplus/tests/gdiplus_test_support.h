// Helpers for the GDI+ tests: a started GDI+, temporary files, and reading locked pixels.
#pragma once

#include <gdiplus.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gdiplus_test {

// Fixture that gives each test its own started GDI+ and its own temporary directory, both released
// in TearDown.
class GdiplusTest : public testing::Test {
 protected:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    // An ASSERT in SetUp ends the test when startup fails, before the directory is made.
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    // The name joins the process id and the test name, so tests and concurrent runs never share
    // files, e.g. "gdiplus_test_1234_RefusesACorruptFile".
    dir_ = std::filesystem::temp_directory_path() /
           ("gdiplus_test_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    Gdiplus::GdiplusShutdown(token_);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Widens byte by byte, so only ASCII names come through unchanged.
  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  void Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<unsigned char> Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The whole bitmap locked for reading in `format`, rows copied out without padding.
  static std::vector<unsigned char> Pixels(Gdiplus::GpBitmap* bitmap, Gdiplus::PixelFormat format,
                                           Gdiplus::BitmapData* seen = nullptr) {
    Gdiplus::BitmapData data;
    EXPECT_EQ(Gdiplus::GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead, format, &data),
              Gdiplus::Ok);
    // Bytes per row without padding, e.g. 33 pixels at 24 bits give 99 while Stride is 100.
    const size_t row = data.Width * (Gdiplus::GetPixelFormatSize(format) / 8);
    std::vector<unsigned char> out;
    for (UINT y = 0; y < data.Height; ++y) {
      // Stride is signed and may be negative for bottom-up rows, hence the signed offset.
      const auto* p = static_cast<const unsigned char*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
      out.insert(out.end(), p, p + row);
    }
    // Copied before unlocking, so the caller can still check Stride and size.
    if (seen) *seen = data;
    EXPECT_EQ(Gdiplus::GdipBitmapUnlockBits(bitmap, &data), Gdiplus::Ok);
    return out;
  }

  ULONG_PTR token_ = 0;
  std::filesystem::path dir_;
};

}  // namespace gdiplus_test
