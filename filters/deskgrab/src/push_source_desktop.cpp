/*
 * Implements the capture filter: a DirectShow source whose own thread refreshes the frame the pin
 * delivers, plus the host-facing settings interfaces. Pause starts the capture thread when leaving
 * Stopped with the pin connected, and returns only after its first pass. Stop and the destructor
 * signal stop_event_ and wait for that thread. Each pass copies the settings, grabs through the
 * process-wide duplicator under its lock, builds a frame of the connected format into next_frame_
 * and swaps it into frame_ under frame_lock_, which CopyFrameToSample reads. Settings methods
 * change fields under the settings lock, and each pass picks them up.
 */
#include "push_source_desktop.h"

#include <dxgi/gdi_display.h>
#include <framekit.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "desktop_duplicator.h"
#include "push_pin_desktop.h"

namespace deskgrab {
namespace {

// Larger capture rectangles are refused: no desktop is this big, and the frame size stays in 32 bits.
constexpr int kMaxSide = 16384;

// TestDisplay's result when no grab shows a non-zero byte in the probed part.
constexpr HRESULT kNoPicture = static_cast<HRESULT>(0xFFFFFFFF);

}  // namespace

CUnknown* WINAPI CPushSourceDesktop::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) CPushSourceDesktop(outer, &hr);
  if (!filter) hr = E_OUTOFMEMORY;
  // A constructor that reported failure through hr is deleted here, so the caller gets null along
  // with the error.
  if (FAILED(hr)) {
    delete filter;
    filter = nullptr;
  }
  if (phr) *phr = hr;
  return filter;
}

CPushSourceDesktop::CPushSourceDesktop(LPUNKNOWN outer, HRESULT* phr)
    : CSource("Screen Capture DD", outer, CLSID_PushSourceDesktop, phr), CAMThread(phr) {
  Gdiplus::GdiplusStartupInput input;
  // A failed start leaves the token 0, which the destructor takes as nothing to shut down.
  if (Gdiplus::GdiplusStartup(&gdiplus_token_, &input, nullptr) != Gdiplus::Ok) gdiplus_token_ = 0;
  FRKInit();
  // Hosts choose the display through IKQScreenCapture; one that cannot (a graph built from the
  // command line) names it in the environment.
  if (const char* index = std::getenv("DESKGRAB_DISPLAY_INDEX")) {
    char* end = nullptr;
    const long value = std::strtol(index, &end, 10);
    // Only a whole decimal number in the non-negative int range is taken; anything else keeps the
    // default index.
    if (end != index && *end == '\0' && value >= 0 && value <= 0x7FFFFFFF)
      settings_.display_index = static_cast<int>(value);
  }
  // The capture rectangle starts as the display DC's size in pixels; without a DC it keeps
  // CaptureSettings' default.
  if (HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr)) {
    settings_.rect = {0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
    DeleteDC(dc);
  }
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  first_frame_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without both events the pin is never made, and the failure reaches CreateInstance through phr.
  if (!stop_event_ || !first_frame_event_) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  HRESULT hr = S_OK;
  // The pin's constructor can fail to make its own event; that result is passed on.
  pin_ = new (std::nothrow) CPushPinDesktop(&hr, this);
  if (!pin_) {
    if (phr) *phr = E_OUTOFMEMORY;
  } else if (FAILED(hr) && phr) {
    *phr = hr;
  }
}

CPushSourceDesktop::~CPushSourceDesktop() {
  // A filter released while active: no capture thread outlives it.
  SetEvent(stop_event_);
  EndCaptureThread();
  delete pin_;
  pin_ = nullptr;
  if (source_object_) source_object_->Release();
  if (pacing_clock_) pacing_clock_->Release();
  if (gdiplus_token_) Gdiplus::GdiplusShutdown(gdiplus_token_);
  if (stop_event_) CloseHandle(stop_event_);
  if (first_frame_event_) CloseHandle(first_frame_event_);
}

STDMETHODIMP CPushSourceDesktop::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each settings interface is a base of this object, so all of them share the object's reference
  // count and lifetime.
  if (riid == IID_IKQScreenCapture) return GetInterface(static_cast<IKQScreenCapture*>(this), ppv);
  if (riid == IID_IKQScreenCapture2) return GetInterface(static_cast<IKQScreenCapture2*>(this), ppv);
  if (riid == IID_IKQScreenCapture3) return GetInterface(static_cast<IKQScreenCapture3*>(this), ppv);
  if (riid == IID_IKQScreenCaptureDD) return GetInterface(static_cast<IKQScreenCaptureDD*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// --- states -------------------------------------------------------------------------------------

STDMETHODIMP CPushSourceDesktop::Pause() {
  // Held throughout, so no other state change runs while the capture thread is being started.
  CAutoLock lock(&m_cStateLock);
  bool started = false;
  // Only a start from Stopped with a connected pin starts a capture thread; any other Pause leaves
  // the thread as it is.
  if (m_State == State_Stopped && pin_ && pin_->IsConnected()) {
    ResetEvent(stop_event_);
    ResetEvent(first_frame_event_);
    if (!Create()) return E_UNEXPECTED;
    started = true;
    const HANDLE waits[3] = {first_frame_event_, stop_event_, m_hThread};
    // Waits until the first pass has run, so the first sample is a real picture; a stop request,
    // or the thread ending after its first pass ran out of memory, fails the Pause.
    if (WaitForMultipleObjects(3, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      SetEvent(stop_event_);
      EndCaptureThread();
      return E_FAIL;
    }
  }
  const HRESULT hr = CSource::Pause();
  // A failed base Pause undoes the thread this call started.
  if (FAILED(hr) && started) {
    SetEvent(stop_event_);
    EndCaptureThread();
  }
  return hr;
}

STDMETHODIMP CPushSourceDesktop::Stop() {
  // Signalled first, so the capture thread leaves its wait while the base Stop ends the streaming
  // thread; EndCaptureThread then only has to wait.
  SetEvent(stop_event_);
  const HRESULT hr = CSource::Stop();
  EndCaptureThread();
  CAutoLock lock(&frame_lock_);
  // Swapping with an empty vector frees the capacity as well, which clear would keep.
  std::vector<BYTE>().swap(frame_);
  return hr;
}

void CPushSourceDesktop::EndCaptureThread() {
  HANDLE thread = nullptr;
  {
    // The handle is taken and cleared under CAMThread's access lock, so two callers never both
    // wait on it or close it.
    CAutoLock lock(&m_AccessLock);
    thread = m_hThread;
    m_hThread = nullptr;
  }
  if (!thread) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

STDMETHODIMP CPushSourceDesktop::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State;
  // A live source has nothing to show before it runs.
  return *State == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

// --- capture thread -----------------------------------------------------------------------------

DWORD CPushSourceDesktop::ThreadProc() {
  bool first = true;
  for (;;) {
    // A pass that runs out of memory is skipped, except the first: then the thread ends without
    // setting first_frame_event_, which fails Pause.
    bool captured = true;
    try {
      CapturePass();
    } catch (const std::bad_alloc&) {
      captured = false;
    }
    ++capture_passes_;
    if (first) {
      first = false;
      if (!captured) break;
      SetEvent(first_frame_event_);
    }
    // The frame interval in milliseconds, at least kMinRefreshMs: at 20 frames a second (500000
    // units) it is max(50, 65) = 65 ms; at 2 it is 500 ms.
    const DWORD wait = std::max<DWORD>(static_cast<DWORD>(FrameTime() / 10000), kMinRefreshMs);
    // A set stop event or a failed wait both end the loop.
    if (WaitForSingleObject(stop_event_, wait) != WAIT_TIMEOUT) break;
  }
  {
    // The engine's lock comes before the settings lock; the duplication is released only if this
    // filter pointed the engine at a display.
    auto engine_lock = TheDesktopDuplicator().Lock();
    bool release;
    {
      CAutoLock lock(&settings_lock_);
      release = engine_initialised_;
    }
    if (release) TheDesktopDuplicator().ReleaseDuplication();
  }
  CAutoLock lock(&frame_lock_);
  std::vector<BYTE>().swap(frame_);
  return 0;
}

void CPushSourceDesktop::CapturePass() {
  CaptureSettings settings;
  {
    auto engine_lock = TheDesktopDuplicator().Lock();
    bool initialise;
    {
      CAutoLock lock(&settings_lock_);
      // While frozen the pass changes nothing, so frame_ keeps the last picture and the pin goes
      // on delivering it.
      if (freeze_) return;
      // A copy, so the grab and the build use one consistent set of settings without holding the
      // settings lock.
      settings = settings_;
      // Only the first pass that finds the engine not yet pointed by this filter asks Grab to
      // initialise it.
      initialise = !engine_initialised_;
      engine_initialised_ = true;
    }
    capture_.Grab(settings, initialise);
  }
  FrameFormat format;
  {
    CAutoLock lock(&frame_lock_);
    // The format is copied under the lock and the build runs outside it, so CopyFrameToSample
    // never waits for a build.
    format = format_;
  }
  capture_.Build(settings.rect, format, &next_frame_);
  {
    CAutoLock lock(&frame_lock_);
    // A format change meanwhile makes this frame the wrong size: the next pass builds a new one.
    if (format_.width == format.width && format_.height == format.height) frame_.swap(next_frame_);
  }
}

// --- for the pin --------------------------------------------------------------------------------

REFERENCE_TIME CPushSourceDesktop::FrameTime() {
  CAutoLock lock(&settings_lock_);
  return frame_time_;
}

SIZE CPushSourceDesktop::OutputSize() {
  CAutoLock lock(&settings_lock_);
  // The rectangle's extents: {100, 50, 740, 530} gives 640 x 480.
  return {settings_.rect.right - settings_.rect.left, settings_.rect.bottom - settings_.rect.top};
}

void CPushSourceDesktop::SetFrameFormat(const FrameFormat& format) {
  CAutoLock lock(&frame_lock_);
  // Samples are black until the next pass builds a frame of the new size, never an old-size frame
  // copied into new buffers.
  std::vector<BYTE>().swap(frame_);
  format_ = format;
}

HRESULT CPushSourceDesktop::CopyFrameToSample(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  // Counted before any check, so failed samples count too.
  ++samples_filled_;
  BYTE* data = nullptr;
  const long size = pSample->GetSize();
  if (FAILED(pSample->GetPointer(&data)) || !data || size < 0) return E_UNEXPECTED;
  {
    CAutoLock lock(&frame_lock_);
    // At most the sample's size is copied, so a larger frame is cut; the rest of the buffer is
    // zeroed below.
    const size_t n = std::min(static_cast<size_t>(size), frame_.size());
    if (n) std::memcpy(data, frame_.data(), n);
    // Whatever the frame does not cover is black, never an earlier sample's bytes.
    std::memset(data + n, 0, static_cast<size_t>(size) - n);
  }
  // Each sample is a whole uncompressed frame, so each is a sync point.
  pSample->SetSyncPoint(TRUE);
  return S_OK;
}

void CPushSourceDesktop::SetPacingClock(IReferenceClock* clock) {
  CAutoLock lock(&settings_lock_);
  // AddRef before Release, so setting the clock already held never drops its last reference.
  if (clock) clock->AddRef();
  if (pacing_clock_) pacing_clock_->Release();
  pacing_clock_ = clock;
}

IReferenceClock* CPushSourceDesktop::AddRefPacingClock() {
  CAutoLock lock(&settings_lock_);
  // The caller owns the returned reference; the pin releases it in Inactive or its destructor.
  if (pacing_clock_) pacing_clock_->AddRef();
  return pacing_clock_;
}

// --- settings -----------------------------------------------------------------------------------

STDMETHODIMP CPushSourceDesktop::SetFrameRate(double fps) {
  // Written so that NaN fails too.
  if (!(fps >= 0.4 && fps <= 30.0)) return E_INVALIDARG;
  CAutoLock state(&m_cStateLock);
  // The rate shapes the offered type and the pacing, so it changes only while stopped.
  if (m_State != State_Stopped) return VFW_E_WRONG_STATE;
  CAutoLock lock(&settings_lock_);
  // A second is 10000000 units: 20 fps gives 500000, 0.4 fps 25000000, 30 fps 333333 after
  // truncation.
  frame_time_ = static_cast<REFERENCE_TIME>(10000000.0 / fps);
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::SetCaptureRect(int left, int top, int right, int bottom) {
  // The rectangle lies in the desktop picture, whose top-left is 0,0; parts of it beyond the
  // picture's size come out black.
  if (left < 0 || top < 0 || right <= left || bottom <= top || right - left > kMaxSide ||
      bottom - top > kMaxSide)
    return E_INVALIDARG;
  CAutoLock lock(&settings_lock_);
  // Changes what GetMediaType offers and what the next pass grabs; a connected format stays as it
  // is.
  settings_.rect = {left, top, right, bottom};
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::SetCaptureCursor(int draw) {
  CAutoLock lock(&settings_lock_);
  // Only the low byte counts: 0x100 turns drawing off.
  settings_.draw_pointer = (draw & 0xFF) != 0;
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::SetDisplayIndex(int index) {
  if (index < 0) return E_INVALIDARG;
  CAutoLock lock(&settings_lock_);
  settings_.display_index = index;
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::SetFreeze(int freeze) {
  CAutoLock lock(&settings_lock_);
  freeze_ = freeze != 0;
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::EnableOption() {
  CAutoLock lock(&settings_lock_);
  option_ = 1;
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::SetSourceObject(IUnknown* object, int a, int b) {
  // The new reference first: the object given may be the one held.
  if (object) object->AddRef();
  IUnknown* old = nullptr;
  {
    CAutoLock lock(&settings_lock_);
    old = source_object_;
    source_object_ = object;
    source_a_ = a;
    source_b_ = b;
  }
  // Released outside the lock, since releasing the old object may run its own code.
  if (old) old->Release();
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::SetIntOption(int value) {
  CAutoLock lock(&settings_lock_);
  int_option_ = value;
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::GetWindowClientSize(HWND window, int* width, int* height) {
  if (!width || !height) return E_POINTER;
  *width = *height = 0;
  RECT rc{};
  if (!GetClientRect(window, &rc)) return E_INVALIDARG;  // the handle names no window
  *width = rc.right - rc.left;
  *height = rc.bottom - rc.top;
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::Reserved() {
  CAutoLock lock(&settings_lock_);
  return S_OK;
}

STDMETHODIMP CPushSourceDesktop::TestDisplay(int index) {
  DesktopDuplicator& engine = TheDesktopDuplicator();
  // Held throughout, so that no capture pass runs between pointing the engine and grabbing.
  auto engine_lock = engine.Lock();
  {
    CAutoLock lock(&settings_lock_);
    // Any duplication this filter set up is released first; engine_initialised_ stays true, so a
    // later capture pass does not ask Grab to initialise again.
    if (engine_initialised_) engine.ReleaseDuplication();
    engine_initialised_ = true;
  }
  engine.InitializeForDisplay(index);
  const RECT bounds = engine.InitBounds();
  // Four bytes a pixel over the bounds: 1920 x 1080 gives 8,294,400 bytes; a negative extent
  // counts as 0.
  const size_t bytes = static_cast<size_t>(std::max(LONG{0}, bounds.right - bounds.left)) *
                       static_cast<size_t>(std::max(LONG{0}, bounds.bottom - bounds.top)) * 4;
  std::vector<BYTE> buffer;
  try {
    buffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Only the first 10000 bytes, or all of them if fewer, are checked.
  const size_t probe = std::min<size_t>(bytes, 10000);
  // Up to 25 grabs; the first that shows a non-zero probed byte ends the test with S_OK.
  for (int attempt = 0; attempt < 25; ++attempt) {
    int w = 0, h = 0;
    engine.GrabFrame(buffer.data(), buffer.size(), &w, &h, true);
    if (std::any_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(probe),
                    [](BYTE b) { return b != 0; }))
      return S_OK;
  }
  // Every attempt left the probed bytes zero; empty bounds leave nothing to probe and also end
  // here.
  return kNoPicture;
}

}  // namespace deskgrab
