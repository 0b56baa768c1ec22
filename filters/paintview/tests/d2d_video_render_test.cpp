/*
 * Tests the DirectShow filter that accepts video media types, turns each sample into 32-bit pixels
 * and draws it into a window with Direct2D. SetMediaType checks the format block and picks the
 * window: the one given earlier with SetVideoWindow, or else a hidden window of the filter's own.
 * DoRenderSample then checks the sample's length and draws it. View settings set through
 * IVideoRenderer apply to the following draws. The tests call these methods directly on a filter
 * with no outer unknown and read the presented image back from the memory surface.
 */
#include "d2d_video_render.h"

#include <cstring>
#include <memory>
#include <vector>

#include <d2d/memory_surface.h>
#include <gtest/gtest.h>

namespace paintview {
namespace {

LRESULT Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// These windows are not closed on their own; each test hands them to CloseWindows.
HWND MakeWindow(int width, int height) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"paintview filter test";
  RegisterClassExW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, width, height, nullptr, nullptr, nullptr,
                         nullptr);
}

// The quit message is retrieved only once the queue is otherwise empty, so every posted WM_CLOSE
// is dispatched first and DefWindowProcW destroys each window.
void CloseWindows(std::initializer_list<HWND> windows) {
  for (HWND w : windows) PostMessageW(w, WM_CLOSE, 0, 0);
  PostQuitMessage(0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
}

// Only FORMAT_VideoInfo and FORMAT_VideoInfo2 get a zeroed format block; any other format type
// leaves the media type with none. The header has one plane, the given size and bit count, and
// zero compression.
CMediaType VideoType(const GUID& subtype, int w, int h, WORD bits, const GUID& format = FORMAT_VideoInfo) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&format);
  if (format == FORMAT_VideoInfo2) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    std::memset(vih, 0, sizeof(*vih));
    vih->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, h, 1, bits, 0, 0, 0, 0, 0, 0};
  } else if (format == FORMAT_VideoInfo) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof(*vih));
    vih->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, h, 1, bits, 0, 0, 0, 0, 0, 0};
  }
  return mt;
}

class D2DVideoRender : public testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    filter_ = new CD2DVideoRender(nullptr, &hr);
    // The reference is taken before hr is checked, so TearDown releases the filter even when
    // construction reports a failure.
    filter_->NonDelegatingAddRef();
    ASSERT_EQ(hr, S_OK);
  }
  void TearDown() override {
    // A test that releases the filter itself sets filter_ to null to skip this release.
    if (filter_) filter_->NonDelegatingRelease();
    d2d::ResetFaults();
  }
  HRESULT Check(const CMediaType& mt) { return filter_->CheckMediaType(&mt); }
  HRESULT Set(const CMediaType& mt) { return filter_->SetMediaType(&mt); }
  // Renders one frame through a sample over the given bytes.
  HRESULT Render(std::vector<BYTE>& bytes, LONG length = -1) {
    HRESULT hr = S_OK;
    // The sample wraps the caller's bytes, has no allocator and is deleted after the call. A
    // length of -1 uses the whole buffer, and a smaller length claims a short sample.
    auto sample =
        std::make_unique<CMediaSample>("test", nullptr, &hr, bytes.data(), static_cast<LONG>(bytes.size()));
    sample->SetActualDataLength(length < 0 ? static_cast<LONG>(bytes.size()) : length);
    return filter_->DoRenderSample(sample.get());
  }

  CD2DVideoRender* filter_ = nullptr;
};

TEST_F(D2DVideoRender, AcceptsVideoOfTheListedSubtypesAndFormats) {
  EXPECT_EQ(filter_->CheckMediaType(nullptr), E_POINTER);
  // Each of the seven subtypes passes in both format types, with 32 bits in the header for all of
  // them.
  for (const GUID* subtype : {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_IYUV, &MEDIASUBTYPE_NV12,
                              &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}) {
    EXPECT_EQ(Check(VideoType(*subtype, 8, 4, 32)), S_OK);
    EXPECT_EQ(Check(VideoType(*subtype, 8, 4, 32, FORMAT_VideoInfo2)), S_OK);
  }
  // RGB565, a wave format type and an audio major type are each refused with E_FAIL.
  EXPECT_EQ(Check(VideoType(MEDIASUBTYPE_RGB565, 8, 4, 16)), E_FAIL);
  EXPECT_EQ(Check(VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32, FORMAT_WaveFormatEx)), E_FAIL);
  CMediaType audio = VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32);
  audio.SetType(&MEDIATYPE_Audio);
  EXPECT_EQ(filter_->CheckMediaType(&audio), E_FAIL);
}

TEST_F(D2DVideoRender, RefusesFormatBlocksItCannotRead) {
  EXPECT_EQ(filter_->SetMediaType(nullptr), E_POINTER);
  CMediaType no_block;
  no_block.SetType(&MEDIATYPE_Video);
  no_block.SetSubtype(&MEDIASUBTYPE_RGB32);
  no_block.SetFormatType(&FORMAT_VideoInfo);
  // No format block was allocated, so there is no header to read.
  EXPECT_EQ(filter_->SetMediaType(&no_block), E_INVALIDARG);
  CMediaType bad_size = VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32);
  // 44 differs from sizeof(BITMAPINFOHEADER), which is 40.
  reinterpret_cast<VIDEOINFOHEADER*>(bad_size.Format())->bmiHeader.biSize = 44;
  EXPECT_EQ(filter_->SetMediaType(&bad_size), E_INVALIDARG);
  EXPECT_EQ(Set(VideoType(MEDIASUBTYPE_RGB32, 0, 4, 32)), E_INVALIDARG);
  // A zero width and a height of 100000 are both refused.
  EXPECT_EQ(Set(VideoType(MEDIASUBTYPE_RGB32, 8, 100000, 32)), E_INVALIDARG);
  EXPECT_EQ(filter_->WindowInUse(), nullptr);  // nothing was started for a refused type
}

TEST_F(D2DVideoRender, WithoutAnApplicationWindowDrawsIntoItsOwnHiddenWindow) {
  ASSERT_EQ(Set(VideoType(MEDIASUBTYPE_YV12, 8, 4, 12)), S_OK);
  // With no application window, SetMediaType makes one of the filter's own, not shown, with its
  // client sized to the frame, 8x4.
  const HWND own = filter_->WindowInUse();
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(win32::IsTopLevelWindowShown(own));
  RECT rc{};
  ASSERT_TRUE(GetClientRect(own, &rc));
  EXPECT_EQ(rc.right, 8);
  EXPECT_EQ(rc.bottom, 4);
  // Studio-range white (Y 235) converts to 254 grey.
  std::vector<BYTE> yv12(8 * 4 * 3 / 2, 128);
  std::fill_n(yv12.begin(), 32, BYTE{235});
  ASSERT_EQ(Render(yv12), S_OK);
  EXPECT_EQ(d2d::ReadPresentedFrame(own).at(3, 2), 0xFFFEFEFEu);
  // A second media type keeps the same window and thread.
  ASSERT_EQ(Set(VideoType(MEDIASUBTYPE_YV12, 8, 4, 12)), S_OK);
  EXPECT_EQ(filter_->WindowInUse(), own);
  // The window and its thread end with the filter.
  filter_->NonDelegatingRelease();
  filter_ = nullptr;
  EXPECT_FALSE(win32::IsTopLevelWindow(own));
}

TEST_F(D2DVideoRender, DrawsRgb32UnchangedAndConvertsRgb24IntoTheApplicationWindow) {
  // The window's 4x2 client matches the frame, and stretch mode 1 fills it, so each frame pixel
  // lands on exactly one client pixel.
  const HWND app = MakeWindow(4, 2);
  ASSERT_EQ(filter_->SetVideoWindow(app), S_OK);
  ASSERT_EQ(filter_->SetStretchMode(1), S_OK);

  ASSERT_EQ(Set(VideoType(MEDIASUBTYPE_RGB32, 4, 2, 32)), S_OK);
  EXPECT_EQ(filter_->WindowInUse(), app);
  // Bottom-up: the second row in memory is the top of the picture.
  std::vector<uint32_t> rgb32 = {1, 2, 3, 4, 0x00123456, 6, 7, 0x00ABCDEF};
  std::vector<BYTE> bytes(reinterpret_cast<BYTE*>(rgb32.data()), reinterpret_cast<BYTE*>(rgb32.data()) + 32);
  ASSERT_EQ(Render(bytes), S_OK);
  auto shown = d2d::ReadPresentedFrame(app);
  EXPECT_EQ(shown.at(0, 0), 0xFF123456u);
  EXPECT_EQ(shown.at(3, 0), 0xFFABCDEFu);
  // Bottom-right shows memory row 0's last value, 4.
  EXPECT_EQ(shown.at(3, 1), 0xFF000004u);

  ASSERT_EQ(Set(VideoType(MEDIASUBTYPE_RGB24, 4, 2, 24)), S_OK);
  // Rows of 4 x 3 = 12 bytes are already whole DWORDs, so bytes 12 to 14 start the second memory
  // row, the top of the picture.
  std::vector<BYTE> rgb24(4 * 2 * 3, 0);
  rgb24[12] = 0x11, rgb24[13] = 0x22, rgb24[14] = 0x33;  // first pixel of the bottom-up frame's top row
  ASSERT_EQ(Render(rgb24), S_OK);
  shown = d2d::ReadPresentedFrame(app);
  // Blue 0x11, green 0x22 and red 0x33 come back as 0xFF332211.
  EXPECT_EQ(shown.at(0, 0), 0xFF332211u);
  EXPECT_EQ(shown.at(0, 1), 0xFF000000u);
  CloseWindows({app});
}

TEST_F(D2DVideoRender, ShortSamplesAreRefusedUndrawn) {
  const HWND app = MakeWindow(8, 4);
  ASSERT_EQ(filter_->SetVideoWindow(app), S_OK);
  ASSERT_EQ(Set(VideoType(MEDIASUBTYPE_NV12, 8, 4, 12)), S_OK);
  std::vector<BYTE> nv12(8 * 4 * 3 / 2, 128);
  // The sample claims 47 of the 48 bytes an 8x4 NV12 frame needs.
  EXPECT_EQ(Render(nv12, static_cast<LONG>(nv12.size()) - 1), E_INVALIDARG);
  EXPECT_EQ(d2d::ReadPresentedFrame(app).presentations, 0u);
  EXPECT_EQ(Render(nv12), S_OK);
  EXPECT_EQ(d2d::ReadPresentedFrame(app).presentations, 1u);
  CloseWindows({app});
}

TEST_F(D2DVideoRender, AWindowThatIsGoneIsRefusedAndThePreviousOneKept) {
  const HWND kept = MakeWindow(8, 4), gone = MakeWindow(8, 4);
  ASSERT_EQ(filter_->SetVideoWindow(kept), S_OK);
  // The second window is destroyed before it is offered.
  CloseWindows({gone});
  EXPECT_EQ(filter_->SetVideoWindow(gone), E_INVALIDARG);
  EXPECT_EQ(filter_->SetVideoWindow(nullptr), E_INVALIDARG);
  ASSERT_EQ(Set(VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32)), S_OK);
  EXPECT_EQ(filter_->WindowInUse(), kept);
  CloseWindows({kept});
}

// An 8x4 RGB32 frame of quadrants red, green (top), blue, white in an 80x80 window.
TEST_F(D2DVideoRender, ViewSettingsReachTheDrawing) {
  const HWND app = MakeWindow(80, 80);
  ASSERT_EQ(filter_->SetVideoWindow(app), S_OK);
  ASSERT_EQ(Set(VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32)), S_OK);
  // Stored as DWORDs, 0xFF0000 is red. With a positive height, memory rows 2 and 3 form the
  // picture's top.
  std::vector<uint32_t> frame(32);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 8; ++x)
      frame[row * 8 + x] = row >= 2 ? (x < 4 ? 0xFF0000u : 0x00FF00u) : (x < 4 ? 0x0000FFu : 0xFFFFFFu);
  std::vector<BYTE> bytes(reinterpret_cast<BYTE*>(frame.data()), reinterpret_cast<BYTE*>(frame.data()) + 128);

  EXPECT_EQ(filter_->SetStretchMode(7), S_OK);
  EXPECT_EQ(filter_->GetStretchMode(), 7);
  EXPECT_EQ(filter_->SetStretchMode(0), S_OK);
  EXPECT_EQ(filter_->SetBackgroundColor(RGB(0x99, 0x66, 0x33)), S_OK);

  // A negative percent is no zoom, and so no pan.
  EXPECT_EQ(filter_->SetZoom(-50, 30, 0), S_OK);
  ASSERT_EQ(Render(bytes), S_OK);
  auto shown = d2d::ReadPresentedFrame(app);
  // Letterboxed 8x4 in 80x80 spans rows 20 to 60, so row 12 shows the bar even with the pan given.
  EXPECT_EQ(shown.at(40, 12), 0xFF996633u);
  EXPECT_EQ(shown.at(20, 30), 0xFFFF0000u);

  // 50 percent: 1.5 times, then 10 pixels right; the picture now reaches row 12 and the red
  // quadrant reaches column 40.
  EXPECT_EQ(filter_->SetZoom(50, 10, 0), S_OK);
  ASSERT_EQ(Render(bytes), S_OK);
  shown = d2d::ReadPresentedFrame(app);
  EXPECT_EQ(shown.at(20, 12), 0xFFFF0000u);
  EXPECT_EQ(shown.at(40, 12), 0xFFFF0000u);
  EXPECT_EQ(shown.at(40, 5), 0xFF996633u);

  // 0 percent is a factor of 1, which clears the zoom and pan before the rotation check.
  EXPECT_EQ(filter_->SetZoom(0, 0, 0), S_OK);
  EXPECT_EQ(filter_->SetRotation(180), S_OK);
  EXPECT_EQ(filter_->SetFlip(1, 0), S_OK);  // with the half turn: mirrored only
  ASSERT_EQ(Render(bytes), S_OK);
  shown = d2d::ReadPresentedFrame(app);
  // The mirror puts green at the top left and blue at the bottom right.
  EXPECT_EQ(shown.at(20, 30), 0xFF00FF00u);
  EXPECT_EQ(shown.at(60, 50), 0xFF0000FFu);
  CloseWindows({app});
}

TEST_F(D2DVideoRender, AnswersIVideoRendererThroughItsOuterUnknown) {
  IVideoRenderer* renderer = nullptr;
  ASSERT_EQ(filter_->NonDelegatingQueryInterface(IID_IVideoRenderer, reinterpret_cast<void**>(&renderer)),
            S_OK);
  IBaseFilter* base = nullptr;
  // Created with no outer unknown, the filter is its own outer, so a query through IVideoRenderer
  // reaches IBaseFilter. The two releases drop the references the queries added.
  ASSERT_EQ(renderer->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
  base->Release();
  renderer->Release();
}

}  // namespace
}  // namespace paintview
