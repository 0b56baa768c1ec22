// The imaging factory reached through COM activation: bitmaps over memory and the scaler.
#include <dxgi/display_backend.h>
#include <dxgi/simulated_display.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>

#include <memory>
#include <vector>

namespace {

using com::ComPtr;

// SetUp installs an empty display set, then gets the factory through COM activation. TearDown
// resets the factory before counting, because a fixture member outlives the test body and would
// otherwise still be counted as live.
class ImagingFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dxgi::sim::Use({});
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_ALL, IID_IWICImagingFactory,
                               reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
              S_OK);
  }
  void TearDown() override {
    factory.Reset();
    EXPECT_EQ(dxgi::LiveObjectCount(), 0);
  }
  ComPtr<IWICImagingFactory> factory;
};

TEST_F(ImagingFactoryTest, ScalesABitmapByNearestNeighbourIntoACallersStride) {
  // 4 x 2 pixels numbered 0..7, halved to 2 x 1: the pixels under the centres, 4 + 1 and 4 + 3.
  std::vector<std::uint32_t> pixels = {0, 1, 2, 3, 4, 5, 6, 7};
  ComPtr<IWICBitmap> bitmap;
  // A stride of 16 is 4 pixels at 4 bytes each; 32 bytes covers both rows.
  ASSERT_EQ(factory->CreateBitmapFromMemory(4, 2, GUID_WICPixelFormat32bppRGBA, 16, 32,
                                            reinterpret_cast<BYTE*>(pixels.data()),
                                            bitmap.ReleaseAndGetAddressOf()),
            S_OK);
  pixels[5] = 99;  // the bitmap holds its own copy
  ComPtr<IWICBitmapScaler> scaler;
  ASSERT_EQ(factory->CreateBitmapScaler(scaler.ReleaseAndGetAddressOf()), S_OK);
  // The output is prefilled with a marker. A 16-byte stride with a 2-pixel row leaves the last two
  // entries untouched, which shows the scaler keeps to the caller's stride.
  std::vector<std::uint32_t> out(4, 0xAAAAAAAAu);
  // Copying before Initialize is refused.
  EXPECT_EQ(scaler->CopyPixels(nullptr, 16, 16, reinterpret_cast<BYTE*>(out.data())),
            WINCODEC_ERR_NOTINITIALIZED);
  ASSERT_EQ(scaler->Initialize(bitmap.Get(), 2, 1, WICBitmapInterpolationModeNearestNeighbor), S_OK);
  // A second Initialize on the same scaler is refused.
  EXPECT_EQ(scaler->Initialize(bitmap.Get(), 2, 1, WICBitmapInterpolationModeNearestNeighbor),
            WINCODEC_ERR_WRONGSTATE);
  UINT w = 0, h = 0;
  ASSERT_EQ(scaler->GetSize(&w, &h), S_OK);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 1u);
  ASSERT_EQ(scaler->CopyPixels(nullptr, 16, 16, reinterpret_cast<BYTE*>(out.data())), S_OK);
  // Output pixel 0 is centred at source x = 1 and pixel 1 at x = 3, both on row 1, so they pick
  // source pixels 5 and 7. Pixel 5 is 5 and not 99 because of the copy.
  EXPECT_EQ(out, (std::vector<std::uint32_t>{5, 7, 0xAAAAAAAAu, 0xAAAAAAAAu}));
  // 7 bytes cannot hold one 2-pixel row of 8 bytes.
  EXPECT_EQ(scaler->CopyPixels(nullptr, 16, 7, reinterpret_cast<BYTE*>(out.data())),
            WINCODEC_ERR_INSUFFICIENTBUFFER);
  // X = 1 with width 2 reaches x = 3, but the scaled image is only 2 pixels wide.
  const WICRect outside{1, 0, 2, 1};
  EXPECT_EQ(scaler->CopyPixels(&outside, 16, 16, reinterpret_cast<BYTE*>(out.data())), E_INVALIDARG);
}

TEST_F(ImagingFactoryTest, RefusesBuffersThatDoNotHoldTheBitmap) {
  std::vector<BYTE> pixels(32);
  ComPtr<IWICBitmap> bitmap;
  // 31 bytes is one short of 2 rows at 16 bytes each.
  EXPECT_EQ(factory->CreateBitmapFromMemory(4, 2, GUID_WICPixelFormat32bppRGBA, 16, 31, pixels.data(),
                                            bitmap.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  // A stride of 12 is shorter than a 4-pixel row of 16 bytes.
  EXPECT_EQ(factory->CreateBitmapFromMemory(4, 2, GUID_WICPixelFormat32bppRGBA, 12, 32, pixels.data(),
                                            bitmap.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
}

// This test is not a fixture, so no factory is made in SetUp and the failing set is installed
// before activation.
TEST(ImagingFactoryFaultTest, AnInjectedFailureReachesCoCreateInstance) {
  dxgi::sim::DisplaySet set;
  set.fail_imaging_factory = true;
  dxgi::sim::Use(set);
  ComPtr<IWICImagingFactory> factory;
  EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_ALL, IID_IWICImagingFactory,
                             reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
            E_FAIL);
}

}  // namespace
