/*
 * A source filter whose one output stream draws colour bars with a moving grey square. The
 * constructor creates the stream pin, which joins the filter on its own. GetMediaType offers a
 * single RGB32 type, DecideBufferSize makes sure each buffer holds a whole frame, OnThreadCreate
 * restarts the frame count for each run, and FillBuffer draws and stamps frames until kFrames have
 * gone, then returns S_FALSE to end the stream.
 */
#include "test_pattern.h"

#include "dshow_runtime/platform_filters.h"

namespace dshow::runtime {
namespace {

// Rows are 320 × 4 = 1280 bytes with no padding, so an image is 1280 × 240 = 307200 bytes.
constexpr LONG kStride = TestPattern::kWidth * 4;
constexpr LONG kImageSize = kStride * TestPattern::kHeight;
// Side of the moving square, in pixels.
constexpr LONG kSquare = 40;

// Colour bars, as B, G, R.
constexpr BYTE kBars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                              {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};

}  // namespace

TestPattern::TestPattern(LPUNKNOWN outer, HRESULT* phr)
    : CSource("Test Pattern", outer, CLSID_PlatformTestPattern, phr) {
  new TestPatternStream(phr, this);  // the filter owns its pins
}

CUnknown* WINAPI TestPattern::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new TestPattern(outer, phr);
}

TestPatternStream::TestPatternStream(HRESULT* phr, TestPattern* filter)
    : CSourceStream("test pattern stream", phr, filter, u"Out") {}

HRESULT TestPatternStream::GetMediaType(CMediaType* pmt) {
  pmt->InitMediaType();
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = TestPattern::kFrameTime;
  // Assumes 30 frames/s: 307200 × 8 × 30 = 73,728,000 bits/s.
  vih->dwBitRate = static_cast<DWORD>(kImageSize * 8 * 30);
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = TestPattern::kWidth;
  // A positive height means bottom-up rows, which FillBuffer relies on.
  vih->bmiHeader.biHeight = TestPattern::kHeight;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 32;
  vih->bmiHeader.biSizeImage = kImageSize;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_RGB32);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(kImageSize);
  return S_OK;
}

HRESULT TestPatternStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = std::max<LONG>(request->cBuffers, 2);
  request->cbBuffer = std::max<LONG>(request->cbBuffer, kImageSize);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than was asked, so a buffer too small for one frame is refused
  // here.
  return actual.cbBuffer < kImageSize ? E_FAIL : S_OK;
}

HRESULT TestPatternStream::OnThreadCreate() {
  frame_ = 0;
  return S_OK;
}

HRESULT TestPatternStream::FillBuffer(IMediaSample* sample) {
  // After frame 89 the stream ends.
  if (frame_ >= TestPattern::kFrames) return S_FALSE;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // The size is checked before any pixel is written.
  if (sample->GetSize() < kImageSize) return E_UNEXPECTED;
  // The square moves 3 pixels per frame; the modulo keeps it within the 280 positions where it
  // fits whole (frame 89 is at x = 267). Vertically it sits at (240 − 40) / 2 = 100.
  const LONG square_x = (frame_ * 3) % (TestPattern::kWidth - kSquare);
  const LONG square_y = (TestPattern::kHeight - kSquare) / 2;
  for (LONG y = 0; y < TestPattern::kHeight; ++y) {
    // Rows are stored bottom-up: row 0 of the buffer is the bottom of the picture.
    const LONG top_y = TestPattern::kHeight - 1 - y;
    BYTE* row = data + y * kStride;
    for (LONG x = 0; x < TestPattern::kWidth; ++x) {
      const bool in_square =
          x >= square_x && x < square_x + kSquare && top_y >= square_y && top_y < square_y + kSquare;
      // Eight bars of 40 pixels each: x = 39 gives bar 0, x = 300 gives bar 7.
      const BYTE* bar = kBars[x * 8 / TestPattern::kWidth];
      BYTE* px = row + x * 4;
      px[0] = in_square ? 64 : bar[0];
      px[1] = in_square ? 64 : bar[1];
      px[2] = in_square ? 64 : bar[2];
      px[3] = 255;
    }
  }
  sample->SetActualDataLength(kImageSize);
  // Times come from the frame number: frame 3 runs from 999999 to 1333332.
  REFERENCE_TIME start = frame_ * TestPattern::kFrameTime;
  REFERENCE_TIME stop = start + TestPattern::kFrameTime;
  sample->SetTime(&start, &stop);
  // Every uncompressed frame stands alone, so each one is a sync point.
  sample->SetSyncPoint(TRUE);
  ++frame_;
  return S_OK;
}

}  // namespace dshow::runtime
