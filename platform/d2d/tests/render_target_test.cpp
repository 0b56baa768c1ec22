/*
 * Drives the render target against a real window. Each test registers a window class, makes an 8x4
 * window, a single-threaded factory and an 8x4 render target with ignored alpha. TearDown clears
 * injected faults and closes the window. Results are read through ReadPresentedFrame, so drawing
 * is seen only after EndDraw stores a frame.
 */
#include <d2d/memory_surface.h>
#include <d2d1.h>
#include <gtest/gtest.h>

#include <com/com_ptr.h>

namespace {

LRESULT Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

class RenderTarget : public testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"d2d test";
    RegisterClassExW(&wc);  // the second test finds it registered
    // The 8x4 window matches the render target's pixel size.
    window_ = CreateWindowExW(0, u"d2d test", u"", 0, 0, 0, 8, 4, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, IID_ID2D1Factory, nullptr,
                                reinterpret_cast<void**>(factory_.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(
        factory_->CreateHwndRenderTarget(
            D2D1::RenderTargetProperties(
                D2D1_RENDER_TARGET_TYPE_DEFAULT,
                D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE)),
            D2D1::HwndRenderTargetProperties(window_, D2D1::SizeU(8, 4), D2D1_PRESENT_OPTIONS_IMMEDIATELY),
            target_.ReleaseAndGetAddressOf()),
        S_OK);
  }
  void TearDown() override {
    d2d::ResetFaults();
    // PostQuitMessage makes GetMessageW return zero once the queue is drained, so the close is
    // handled before the test ends.
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0), Pump();
  }
  static void Pump() {
    PostQuitMessage(0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  }
  // Tightly packed rows with a pitch of w * 4; with alpha ignored, the stored pixels read back
  // with a top byte of 0xFF.
  com::ComPtr<ID2D1Bitmap> Bitmap(UINT32 w, UINT32 h, const uint32_t* pixels) {
    com::ComPtr<ID2D1Bitmap> bitmap;
    EXPECT_EQ(target_->CreateBitmap(D2D1::SizeU(w, h), pixels, w * 4,
                                    D2D1::BitmapProperties(D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM,
                                                                             D2D1_ALPHA_MODE_IGNORE)),
                                    bitmap.ReleaseAndGetAddressOf()),
              S_OK);
    return bitmap;
  }

  HWND window_ = nullptr;
  com::ComPtr<ID2D1Factory> factory_;
  com::ComPtr<ID2D1HwndRenderTarget> target_;
};

TEST_F(RenderTarget, ClearAndDrawAreShownAtEndDrawOnly) {
  // The alpha bytes are zero on purpose; the checks below expect 0xFF.
  const uint32_t pixels[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
  auto bitmap = Bitmap(2, 2, pixels);
  target_->BeginDraw();
  target_->Clear(D2D1::ColorF(0, 0, 1));
  // Clear alone presents nothing before EndDraw.
  EXPECT_EQ(d2d::ReadPresentedFrame(window_).presentations, 0u);
  // Nearest-neighbour doubling into the left half: each source pixel becomes a 2x2 block.
  target_->DrawBitmap(bitmap.Get(), D2D1::RectF(0, 0, 4, 4), 1.0f,
                      D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR);
  ASSERT_EQ(target_->EndDraw(), S_OK);
  const auto frame = d2d::ReadPresentedFrame(window_);
  ASSERT_EQ(frame.width, 8);
  ASSERT_EQ(frame.height, 4);
  // Target pixel (1, 1) has its centre at 1.5, which times kx = 0.5 gives 0.75 and floors to texel
  // 0, red.
  EXPECT_EQ(frame.at(1, 1), 0xFFFF0000u);
  // The centre at 2.5 maps to 1.25, texel 1 of row 0, green.
  EXPECT_EQ(frame.at(2, 0), 0xFF00FF00u);
  EXPECT_EQ(frame.at(0, 3), 0xFF0000FFu);
  // (3, 2) maps to texel (1, 1), white.
  EXPECT_EQ(frame.at(3, 2), 0xFFFFFFFFu);
  EXPECT_EQ(frame.at(4, 0), 0xFF0000FFu);  // background
  EXPECT_EQ(frame.at(7, 3), 0xFF0000FFu);
  // A second EndDraw without BeginDraw is refused.
  EXPECT_EQ(target_->EndDraw(), D2DERR_WRONG_STATE);
}

TEST_F(RenderTarget, TransformMapsTheDestinationAndLinearFilteringBlends) {
  const uint32_t pixels[] = {0x00000000, 0x00FFFFFF};
  auto bitmap = Bitmap(2, 1, pixels);
  target_->BeginDraw();
  target_->Clear(D2D1::ColorF(0, 0, 0));
  // Turned half a circle about the target's centre: the white texel lands on the left.
  target_->SetTransform(D2D1::Matrix3x2F::Rotation(180, D2D1::Point2F(4, 2)));
  target_->DrawBitmap(bitmap.Get(), D2D1::RectF(0, 0, 8, 4));
  ASSERT_EQ(target_->EndDraw(), S_OK);
  const auto frame = d2d::ReadPresentedFrame(window_);
  // A half turn is its own inverse: the centre (0.5, 0.5) maps to (7.5, 3.5), source x 1.875,
  // clamped to the white texel.
  EXPECT_EQ(frame.at(0, 0), 0xFFFFFFFFu);
  // The centre (7.5, 3.5) maps to (0.5, 0.5), source x 0.125, clamped to the black texel.
  EXPECT_EQ(frame.at(7, 3), 0xFF000000u);
  // (4.5, 1.5) maps to (3.5, 2.5), source x 0.875, weight 0.375 on white, which gives blue 0x60.
  const uint32_t middle = frame.at(4, 1) & 0xFF;
  EXPECT_GT(middle, 0x20u);  // linear blend between the two texels
  EXPECT_LT(middle, 0xE0u);
  D2D1_MATRIX_3X2_F m;
  target_->GetTransform(&m);
  // A half turn has _11 = -1, and about (4, 2) its _31 is 4 + 4 = 8.
  EXPECT_FLOAT_EQ(m._11, -1.0f);
  EXPECT_FLOAT_EQ(m._31, 8.0f);
}

TEST_F(RenderTarget, ResizeChangesThePresentedSize) {
  // Resize runs outside BeginDraw and EndDraw.
  ASSERT_EQ(target_->Resize(D2D1::SizeU(3, 5)), S_OK);
  EXPECT_EQ(target_->GetPixelSize().width, 3u);
  target_->BeginDraw();
  target_->Clear(D2D1::ColorF(1, 0, 0));
  ASSERT_EQ(target_->EndDraw(), S_OK);
  const auto frame = d2d::ReadPresentedFrame(window_);
  EXPECT_EQ(frame.width, 3);
  EXPECT_EQ(frame.height, 5);
  // ColorF(1, 0, 0) gives 0xFFFF0000 at the new bottom-right pixel.
  EXPECT_EQ(frame.at(2, 4), 0xFFFF0000u);
}

TEST_F(RenderTarget, InjectedFaultsAndBadArgumentsAreReported) {
  // Each counter is armed for one failure; occluded stays set until TearDown resets it.
  d2d::InjectFaults({.create_target = 1, .create_bitmap = 1, .copy = 1, .lose_device = 1, .occluded = true});
  com::ComPtr<ID2D1HwndRenderTarget> other;
  const auto props = D2D1::RenderTargetProperties();
  // The default properties name an unknown format, which passes the checks, so the armed fault is
  // what fails.
  EXPECT_EQ(
      factory_->CreateHwndRenderTarget(props, D2D1::HwndRenderTargetProperties(window_, D2D1::SizeU(1, 1)),
                                       other.ReleaseAndGetAddressOf()),
      E_OUTOFMEMORY);
  com::ComPtr<ID2D1Bitmap> bitmap;
  const auto bprops =
      D2D1::BitmapProperties(D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE));
  EXPECT_EQ(target_->CreateBitmap(D2D1::SizeU(1, 1), nullptr, 0, bprops, bitmap.ReleaseAndGetAddressOf()),
            E_OUTOFMEMORY);
  // The first call used up the bitmap fault, so this one succeeds; with null data nothing is
  // copied.
  ASSERT_EQ(target_->CreateBitmap(D2D1::SizeU(1, 1), nullptr, 0, bprops, bitmap.ReleaseAndGetAddressOf()),
            S_OK);
  const uint32_t pixel = 0;
  EXPECT_EQ(bitmap->CopyFromMemory(nullptr, &pixel, 4), E_FAIL);
  EXPECT_EQ(bitmap->CopyFromMemory(nullptr, &pixel, 4), S_OK);
  EXPECT_EQ(target_->CheckWindowState(), D2D1_WINDOW_STATE_OCCLUDED);
  target_->BeginDraw();
  // The lose-device fault makes EndDraw return before anything is stored.
  EXPECT_EQ(target_->EndDraw(), D2DERR_RECREATE_TARGET);
  EXPECT_EQ(d2d::ReadPresentedFrame(window_).presentations, 0u);

  // All faults are used up by now, so the null window itself is what is refused.
  EXPECT_EQ(
      factory_->CreateHwndRenderTarget(props, D2D1::HwndRenderTargetProperties(nullptr, D2D1::SizeU(1, 1)),
                                       other.ReleaseAndGetAddressOf()),
      E_INVALIDARG);
  const D2D1_RECT_U outside{0, 0, 2, 1};
  // Right edge 2 exceeds the 1-pixel width.
  EXPECT_EQ(bitmap->CopyFromMemory(&outside, &pixel, 8), E_INVALIDARG);
  void* unknown = nullptr;
  // The factory entry point answers only the factory and IUnknown identities.
  EXPECT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, IID_ID2D1Bitmap, nullptr, &unknown),
            E_NOINTERFACE);
}

TEST(D2D1Matrix, QuarterTurnsAreExactAndInversionUndoes) {
  // Row vectors apply the rotation first: (11, 20) turns to (10, 21), then moves by (3, 4) to (13,
  // 25); EXPECT_EQ needs these exact values.
  const auto m = D2D1::Matrix3x2F::Rotation(90, D2D1::Point2F(10, 20)) * D2D1::Matrix3x2F::Translation(3, 4);
  const auto p = m.TransformPoint(D2D1::Point2F(11, 20));  // one right of the centre turns to one below
  EXPECT_EQ(p.x, 13.0f);
  EXPECT_EQ(p.y, 25.0f);
  D2D1::Matrix3x2F inverse = m;
  ASSERT_TRUE(D2D1InvertMatrix(&inverse));
  const auto back = inverse.TransformPoint(p);
  EXPECT_NEAR(back.x, 11.0f, 1e-5);
  EXPECT_NEAR(back.y, 20.0f, 1e-5);
  // The 2x2 part is all zero, so the determinant is 0.
  D2D1::Matrix3x2F singular(0, 0, 0, 0, 1, 1);
  EXPECT_FALSE(D2D1InvertMatrix(&singular));
}

}  // namespace
