/*
 * A DirectShow source filter that shows frames from a CSharedMemory stream, with two threads
 * between the stream and the pin. The reader thread (ThreadProc) attaches, takes the stream's type
 * into in_width_/in_height_, copies each frame into staging_ and signals frame_ready_. The scaler
 * thread then resizes staging_ into a CBuffer from free_ and queues it in ready_. FillFromSource
 * moves a ready buffer into current_ and writes it to the sample through converter_. staging_lock_
 * is taken before buffer_lock_; Pause from Stopped makes the buffers and threads, and Stop and the
 * destructor join the threads before freeing the buffers.
 */
#include "vcamera_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <framekit.h>
#include <gdiplus.h>

#include "background_picture.h"
#include "capture_formats.h"
#include "vcamera_source_pin.h"

namespace mirrorcam {
namespace {

// One buffer is current_ and the rest start in free_; when none is free, the scaler takes back the
// oldest ready one.
constexpr int kFrameBufferCount = 4;
// The shortest wait after a poll that overran its period, so the stop event is still checked
// between polls.
constexpr DWORD kMinimumWaitMs = 5;
// The upper bound of a poll period, reached at frame intervals of one second or more.
constexpr DWORD kMaxPollMs = 1000;

// A registry text of at most 512 bytes; empty when the key or value is missing.
std::u16string ReadSetting(LPCWSTR value) {
  // Reads the 64-bit registry view under HKEY_LOCAL_MACHINE, so 32- and 64-bit hosts find the same
  // key.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return {};
  WCHAR text[256] = {};
  DWORD type = 0, size = sizeof(text);
  // A value larger than the 256-character buffer fails with ERROR_MORE_DATA and therefore reads as
  // empty.
  const LSTATUS status = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // size is in bytes; the text is cut at its first NUL, since a stored string may or may not end
  // with one.
  const std::size_t chars = std::min<std::size_t>(size / sizeof(WCHAR), 256);
  std::u16string result(text, chars);
  const std::size_t end = result.find(u'\0');
  if (end != std::u16string::npos) result.resize(end);
  return result;
}

// REFERENCE_TIME is in 100 ns units: 333333 becomes 33 ms, 0 or a negative time becomes 1 ms, and
// anything above a second becomes 1000 ms.
DWORD PollPeriodMs(REFERENCE_TIME frame_time) {
  const REFERENCE_TIME ms = frame_time / 10000;
  return static_cast<DWORD>(std::clamp<REFERENCE_TIME>(ms, 1, kMaxPollMs));
}

}  // namespace

CBuffer::CBuffer(std::size_t size) {
  // Throws std::bad_alloc rather than leaving data null; the zero fill makes a fresh buffer read
  // as RGB black.
  data = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!data) throw std::bad_alloc();
  capacity = size;
  std::memset(data, 0, size);
}

CBuffer::~CBuffer() {
  CoTaskMemFree(data);
}

CUnknown* WINAPI CVCameraSource::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  CVCameraSource* source = nullptr;
  // CBuffer and std::make_unique in the constructor can throw; the catch turns that into
  // E_OUTOFMEMORY.
  try {
    source = new CVCameraSource(unk, &hr);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (!source || FAILED(hr)) {
    delete source;
    if (phr) *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
    return nullptr;
  }
  return source;
}

CVCameraSource::CVCameraSource(LPUNKNOWN unk, HRESULT* phr)
    : CSource("Tarrowmede Virtual Camera", unk, CLSID_VCameraSource) {
  HRESULT hr = S_OK;
  // stop_event_ is manual-reset, so every wait in both threads sees it until Pause resets it;
  // frame_ready_ is auto-reset, so each wait consumes one signal.
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  frame_ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Each failure overwrites hr, so the caller gets the last one.
  if (!stop_event_ || !frame_ready_) hr = E_OUTOFMEMORY;
  HRESULT pin_hr = S_OK;
  pin_ = new (std::nothrow) CVCameraSourcePin(&pin_hr, this);
  if (!pin_)
    hr = E_OUTOFMEMORY;
  else if (FAILED(pin_hr))
    hr = pin_hr;
  HRESULT shared_hr = S_OK;
  shared_ = std::make_unique<CSharedMemory>(&shared_hr);
  if (FAILED(shared_hr)) hr = shared_hr;
  stream_name_ = kDefaultStreamName;
  background_path_ = ReadSetting(u"BackgroundImage");
  startup_path_ = ReadSetting(u"StartupEXE");
  Gdiplus::GdiplusStartupInput input;
  // Only a successful start is shut down in the destructor.
  gdiplus_started_ = Gdiplus::GdiplusStartup(&gdiplus_token_, &input, nullptr) == Gdiplus::Ok;
  HRESULT clock_hr = S_OK;
  clock_ = new (std::nothrow) CCAMClock(&clock_hr);
  // The filter holds one reference to its clock for its lifetime and releases it in the
  // destructor.
  if (clock_)
    clock_->NonDelegatingAddRef();
  else
    hr = E_OUTOFMEMORY;
  if (phr) *phr = hr;
}

CVCameraSource::~CVCameraSource() {
  // The threads are joined before anything they use is freed.
  StopThreads();
  delete pin_;
  pin_ = nullptr;
  if (shared_) shared_->Close();
  if (clock_) clock_->NonDelegatingRelease();
  FreeBuffers();
  if (gdiplus_started_) Gdiplus::GdiplusShutdown(gdiplus_token_);
  if (stop_event_) CloseHandle(stop_event_);
  if (frame_ready_) CloseHandle(frame_ready_);
}

STDMETHODIMP CVCameraSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  if (riid == IID_IKQVirtualCameraSource)
    return GetInterface(static_cast<IKQVirtualCameraSource*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CVCameraSource::GetMiscFlags() {
  return AM_FILTER_MISC_FLAGS_IS_SOURCE;
}

bool CVCameraSource::FormatLocked() {
  CAutoLock lock(&staging_lock_);
  return format_locked_ != 0;
}

void CVCameraSource::SetFormatLocked(bool locked) {
  CAutoLock lock(&staging_lock_);
  format_locked_ = locked ? 1 : 0;
}

STDMETHODIMP CVCameraSource::SetInputFlag() {
  SetFormatLocked(true);
  return S_OK;
}

void CVCameraSource::ClearToBlack(CBuffer& buffer) const {
  // YUY2 black here is luma 0 with neutral chroma 0x80 in alternate bytes; an odd trailing byte,
  // as in the w x h x 4 + 1 buffers, is left untouched.
  if (yuv_) {
    for (std::size_t i = 0; i + 1 < buffer.capacity; i += 2) {
      buffer.data[i] = 0x00;
      buffer.data[i + 1] = 0x80;
    }
  } else {
    std::memset(buffer.data, 0, buffer.capacity);
  }
}

void CVCameraSource::ClearAllToBlack() {
  CAutoLock lock(&buffer_lock_);
  for (auto& b : free_) ClearToBlack(*b);
  for (auto& b : ready_) ClearToBlack(*b);
  if (current_) ClearToBlack(*current_);
}

// Returns false while a staged or ready frame is still to be shown; it returns true once staging
// is marked empty and current_ is blanked, after which the caller lets the stream go.
bool CVCameraSource::ShowWriterGone() {
  CAutoLock staging(&staging_lock_);
  CAutoLock buffers(&buffer_lock_);
  // The writer's last frames are shown first; the next poll looks again.
  if (staged_pending_ || !ready_.empty()) return false;
  staging_filled_ = false;
  if (current_) ClearToBlack(*current_);
  return true;
}

// a is the input's width divided by its height. For a 640 x 480 output and a = 16/9, a*h is about
// 853, so there is no horizontal margin and the vertical one is 480 - 360 = 120: true. At a = 4/3
// the vertical margin comes to 0 or 1 after rounding, so a one-pixel float error does not count. A
// non-positive or NaN ratio gives false.
bool CVCameraSource::MarginsAboveOnePixel(double a) const {
  if (!(a > 0.0)) return false;
  const double w = out_width_, h = out_height_;
  const double horizontal = w > a * h ? w - std::floor(a * h) : 0.0;
  const double vertical = w <= a * h ? h - std::floor(w / a) : 0.0;
  return horizontal > 1.0 || vertical > 1.0;
}

STDMETHODIMP CVCameraSource::SetInputSize(int width, int height) {
  // A size out of range gives E_INVALIDARG; an unchanged size returns S_OK with nothing reset.
  if (!FrameSizeAllowed(width, height)) return E_INVALIDARG;
  {
    CAutoLock staging(&staging_lock_);
    if (width == in_width_ && height == in_height_) return S_OK;
    in_width_ = width;
    in_height_ = height;
    // Four bytes per pixel, which is enough for RGB32 as well as YUY2.
    staging_.assign(static_cast<std::size_t>(width) * std::abs(height) * 4, 0);
    staging_filled_ = false;
    bool bars = false;
    {
      CAutoLock buffers(&buffer_lock_);
      // The output goes back to YUY2 at the current output size: 16 bits, two bytes per pixel, and
      // the mirror converter unless top_down_ is set.
      out_bits_ = 16;
      out_row_pixels_ = out_width_;
      out_row_bytes_ = static_cast<LONGLONG>(out_width_) * 2;
      yuv_ = 1;
      top_down_ = out_height_ < 0 ? 1 : 0;
      converter_ = top_down_ ? nullptr : ConvertYuy2Mirror;
      bars = MarginsAboveOnePixel(static_cast<double>(width) / height);
    }
    if (bars) {
      // A zero wait consumes any pending frame_ready_ signal; every buffer is then blackened so
      // the letterbox margins start black.
      WaitForSingleObject(frame_ready_, 0);
      ClearAllToBlack();
    } else {
      CAutoLock buffers(&buffer_lock_);
      if (current_) ClearToBlack(*current_);
    }
  }
  // The reader attaches again and takes the size from the shared type.
  shared_->Close();
  return S_OK;
}

HRESULT CVCameraSource::ApplyOutputFormat(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  const BITMAPINFOHEADER* bih = FindBitmapHeader(*pmt);
  if (!bih) return VFW_E_INVALIDMEDIATYPE;
  if (!FrameSizeAllowed(bih->biWidth, bih->biHeight)) return VFW_E_INVALIDMEDIATYPE;
  const int width = bih->biWidth;
  const int height = std::abs(bih->biHeight);
  CAutoLock lock(&buffer_lock_);
  if (State() != State_Stopped) {
    // While paused or running, the buffers keep the size they had at Pause: a narrower width is
    // refused, and so is a frame that needs more than a buffer holds.
    if (width < out_width_) return E_INVALIDARG;
    // The frame buffers were made for the size at Pause; a larger frame would not fit them.
    const std::size_t needed = static_cast<std::size_t>(width) * height * 4 + 1;
    if (current_ && needed > current_->capacity) return E_INVALIDARG;
  }
  out_width_ = width;
  out_row_pixels_ = width;
  // A zero or missing interval keeps frame_time_.
  const REFERENCE_TIME frame_time = FindAvgTimePerFrame(*pmt);
  if (pmt->majortype == MEDIATYPE_Video && frame_time > 0) frame_time_ = frame_time;
  out_height_ = height;
  top_down_ = bih->biHeight < 0 ? 1 : 0;
  out_bits_ = bih->biBitCount;
  yuv_ = 1;
  converter_ = nullptr;
  // 32-bit BI_RGB output has no converter and is copied as it is; 24-bit output drops each pixel's
  // fourth byte.
  if (bih->biCompression == BI_RGB) {
    yuv_ = 0;
    if (bih->biBitCount == 24) converter_ = ConvertRgb32ToRgb24;
  } else if (bih->biCompression == kFourccYV12) {
    converter_ = ConvertYuy2ToYv12;
  } else if (bih->biCompression == kFourccYUY2 && bih->biHeight > 0) {
    converter_ = ConvertYuy2Mirror;
  }
  // Bytes per output row come from the bit count: a 640-wide YV12 output at 12 bits gives 960, and
  // 960 x 480 = 460800 bytes per sample.
  out_row_bytes_ = static_cast<LONGLONG>(out_bits_) * out_width_ / 8;
  return S_OK;
}

// A stream takes at most this many readers at once (mirrorcam/shared_memory.h); the sink always
// allows several, so a refused reader is one too many.
constexpr int kMaxStreamReaders = 64;

void CVCameraSource::ReportNoRoomForReader() {
  // Prints to stderr only; refused_reported_ keeps repeated refusals from printing again until a
  // Pause gets through.
  std::fprintf(
      stderr,
      "Tarrowmede Virtual Camera: the stream \"%s\" refuses another reader: a stream takes at most %d "
      "readers at once (E_ACCESSDENIED)\n",
      win32::to_utf8(stream_name_).c_str(), kMaxStreamReaders);
}

STDMETHODIMP CVCameraSource::Pause() {
  CAutoLock lock(&m_cStateLock);
  // Only the change from Stopped with a connected pin sets things up; Pause from Running goes
  // straight to the base class under the state lock.
  if (m_State == State_Stopped && pin_ && pin_->IsConnected()) {
    // A camera that cannot read the stream does not start: it would show nothing but black.
    // Without a writer yet there is nothing to refuse it; the reader thread attaches later.
    if (shared_->OpenExisting(stream_name_.c_str()) == E_ACCESSDENIED) {
      if (!refused_reported_) ReportNoRoomForReader();  // once, however often it is asked
      refused_reported_ = true;
      return E_ACCESSDENIED;
    }
    shared_->Close();  // the reader thread attaches and takes the stream's type itself
    refused_reported_ = false;
    // The stop event left by the last Stop is reset, so the new threads do not exit at once.
    ResetEvent(stop_event_);
    ResetEvent(frame_ready_);
    // FillFromSource treats the writer as gone only after the reader thread has looked once.
    reader_tried_ = false;
    try {
      CAutoLock buffers(&buffer_lock_);
      // Sized for RGB32 at the output size plus one byte, so 640 x 480 gives 1228801 bytes each;
      // ApplyOutputFormat measures later sizes against this.
      const std::size_t size = static_cast<std::size_t>(out_width_) * out_height_ * 4 + 1;
      free_.clear();
      ready_.clear();
      for (int i = 0; i < kFrameBufferCount; ++i) free_.push_back(std::make_unique<CBuffer>(size));
      current_ = std::move(free_.front());
      free_.pop_front();
      // The first samples show black until a frame arrives.
      ClearToBlack(*current_);
    } catch (const std::bad_alloc&) {
      FreeBuffers();
      return E_OUTOFMEMORY;
    }
    // worker_ is the scaler thread; Create starts the reader thread on ThreadProc and keeps its
    // handle in m_hThread.
    worker_ = CreateThread(nullptr, 0, ScalerThreadProc, this, 0, nullptr);
    if (!worker_ || !Create()) {
      StopThreads();
      FreeBuffers();
      return E_FAIL;
    }
  }
  return CSource::Pause();
}

void CVCameraSource::StopThreads() {
  if (stop_event_) SetEvent(stop_event_);
  // Taking the handle out atomically means that Stop, this method and the destructor never close
  // it twice.
  HANDLE reader = InterlockedExchangePointer(&m_hThread, nullptr);
  if (reader) {
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
  }
  if (worker_) {
    WaitForSingleObject(worker_, INFINITE);
    CloseHandle(worker_);
    worker_ = nullptr;
  }
}

void CVCameraSource::FreeBuffers() {
  CAutoLock lock(&buffer_lock_);
  current_.reset();
  free_.clear();
  ready_.clear();
}

STDMETHODIMP CVCameraSource::Stop() {
  SetEvent(stop_event_);
  // The reader is joined before CSource::Stop, the stream is closed after it, and the scaler is
  // joined before the buffers it moves are freed.
  HANDLE reader = InterlockedExchangePointer(&m_hThread, nullptr);
  if (reader) {
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
  }
  const HRESULT hr = CSource::Stop();
  shared_->Close();
  if (worker_) {
    WaitForSingleObject(worker_, INFINITE);
    CloseHandle(worker_);
    worker_ = nullptr;
  }
  FreeBuffers();
  return hr;
}

bool CVCameraSource::TakeSharedType(DWORD* poll_ms) {
  AM_MEDIA_TYPE* pmt = nullptr;
  // Returns false only when the stream gives no type; the caller then lets the attachment go and
  // tries again on the next poll.
  if (FAILED(shared_->GetSharedType(&pmt)) || !pmt) return false;
  const REFERENCE_TIME period = FindAvgTimePerFrame(*pmt);
  // Poll at the sink's frame rate, or faster when the pin wants frames more often.
  *poll_ms = PollPeriodMs(period > 0 ? std::min(period, FrameTime()) : FrameTime());
  const BITMAPINFOHEADER* bih = FindBitmapHeader(*pmt);
  int width = 0, height = 0;
  // A missing header or a size out of range leaves width at 0, so no frame is staged.
  if (bih && FrameSizeAllowed(bih->biWidth, bih->biHeight)) {
    width = bih->biWidth;
    height = bih->biHeight;
  }
  CoTaskMemFree(pmt->pbFormat);
  CoTaskMemFree(pmt);

  CAutoLock staging(&staging_lock_);
  staging_.clear();
  staging_filled_ = false;
  in_width_ = width;
  in_height_ = height;
  if (width == 0) return true;  // nothing this source can show; stays attached
  // Room for RGB32; a YUY2 frame uses half of it.
  staging_.assign(static_cast<std::size_t>(width) * std::abs(height) * 4, 0);
  bool bars = false;
  {
    CAutoLock buffers(&buffer_lock_);
    // The ratio uses the height's magnitude, because a top-down header gives it as negative.
    bars = MarginsAboveOnePixel(static_cast<double>(width) / std::abs(height));
  }
  if (bars) {
    WaitForSingleObject(frame_ready_, 0);
    ClearAllToBlack();
  }
  return true;
}

bool CVCameraSource::ReadSharedFrames() {
  bool got = false;
  // Take every frame waiting, oldest first: the newest one stays staged.
  for (int i = 0; i < kMaxSlotCount; ++i) {
    CSharedStream* slot = nullptr;
    if (shared_->GetReadSlot(&slot, kSlotTryOnce) != S_OK || !slot) break;
    const LONGLONG length = slot->GetActualDataLength();
    BYTE* data = nullptr;
    if (SUCCEEDED(slot->GetPointer(&data)) && data && length > 0) {
      CAutoLock staging(&staging_lock_);
      int yuv, top_down;
      {
        CAutoLock buffers(&buffer_lock_);
        yuv = yuv_;
        top_down = top_down_;
      }
      // Only the RGB path needs a whole frame; the YUY2 path accepts a short one.
      const std::size_t frame_bytes = static_cast<std::size_t>(in_width_) * std::abs(in_height_) * 2;
      // The frame goes into a buffer of its own first: a reader that stalled past the writer's
      // claim limit may have copied a slot being written again, and that copy must not replace
      // the good frame staged.
      incoming_.resize(staging_.size());
      bool copied = false;
      if (yuv && !staging_.empty()) {
        // A short YUY2 frame keeps the tail of the previously staged frame past the bytes it
        // copied.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), staging_.size());
        std::memcpy(incoming_.data(), data, n);
        std::memcpy(incoming_.data() + n, staging_.data() + n, staging_.size() - n);
        copied = true;
      } else if (!yuv && !staging_.empty() && static_cast<std::size_t>(length) >= frame_bytes) {
        ConvertYuy2ToRgb32(data, incoming_.data(), in_width_, std::abs(in_height_), top_down);
        copied = true;
      }
      // staged_pending_ tells ShowWriterGone that a frame is still waiting to be scaled.
      if (copied && slot->IsStillClaimed()) {
        staging_.swap(incoming_);
        staging_filled_ = staged_pending_ = true;
      }
    }
    slot->Release();
    got = true;
  }
  return got;
}

// The reader thread attaches, reads and detaches on its own schedule until stop_event_ is set,
// then lets go of the stream and the staged frames.
DWORD CVCameraSource::ThreadProc() {
  DWORD poll = PollPeriodMs(FrameTime());
  for (;;) {
    if (!shared_->IsOpen()) {
      // The period falls back to the pin's until a type is taken.
      poll = PollPeriodMs(FrameTime());
      const HRESULT opened = shared_->OpenExisting(stream_name_.c_str());
      if (SUCCEEDED(opened)) {
        if (!TakeSharedType(&poll)) shared_->Close();
      } else if (opened == E_ACCESSDENIED && !refused_reported_) {
        // Other readers took the room after Pause looked (or a new stream has none).
        refused_reported_ = true;
        ReportNoRoomForReader();
        // Reported once until the next Pause gets through, and the graph is aborted, because the
        // camera would show nothing but black.
        NotifyEvent(EC_ERRORABORT, E_ACCESSDENIED, 0);
      }
    }
    reader_tried_ = true;
    const DWORD t0 = GetTickCount();
    if (shared_->IsOpen()) {
      if (ReadSharedFrames()) {
        SetEvent(frame_ready_);
      } else if (shared_->IsStopped() && !shared_->IsWriterPresent() && ShowWriterGone()) {
        shared_->Close();
      }
    }
    const DWORD elapsed = GetTickCount() - t0;
    // With a 33 ms period and 10 ms of work, the thread waits 23 ms; after a poll that overran, it
    // waits kMinimumWaitMs.
    const DWORD wait = elapsed < poll ? poll - elapsed : kMinimumWaitMs;
    if (WaitForSingleObject(stop_event_, wait) == WAIT_OBJECT_0) break;
  }
  shared_->Close();
  // Staging is emptied under staging_lock_, so the scaler finds nothing filled.
  CAutoLock staging(&staging_lock_);
  staging_.clear();
  incoming_.clear();
  staging_filled_ = false;
  return 0;
}

DWORD WINAPI CVCameraSource::ScalerThreadProc(LPVOID self) {
  static_cast<CVCameraSource*>(self)->ScalerThread();
  return 0;
}

void CVCameraSource::ScalerThread() {
  // COM is uninitialised at the end only if this call succeeded.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
  const HANDLE events[2] = {frame_ready_, stop_event_};
  // The loop runs while frame_ready_ (index 0) wakes it; the stop event or a failed wait ends it.
  while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
    CAutoLock staging(&staging_lock_);
    std::unique_ptr<CBuffer> buffer;
    int out_w, out_h, yuv;
    {
      CAutoLock buffers(&buffer_lock_);
      // With neither a free nor a ready buffer, as after FreeBuffers, the signal is dropped.
      if (!free_.empty()) {
        buffer = std::move(free_.front());
        free_.pop_front();
      } else if (!ready_.empty()) {
        // Nobody took the oldest ready frame yet: a newer one replaces it.
        buffer = std::move(ready_.front());
        ready_.pop_front();
      }
      out_w = out_width_;
      out_h = out_height_;
      yuv = yuv_;
    }
    if (!buffer) continue;
    // Cleared under staging_lock_, so ShowWriterGone sees it together with the staging state.
    staged_pending_ = false;
    const int in_w = in_width_, in_h = std::abs(in_height_);
    const std::size_t out_bytes = static_cast<std::size_t>(out_w) * out_h * (yuv ? 2 : 4);
    bool filled = false;
    // The output frame must fit the buffer, at 2 bytes per pixel for YUY2 or 4 for RGB32; nothing
    // is drawn before the first staged frame.
    if (staging_filled_ && in_w > 0 && out_w > 0 && out_h > 0 && out_bytes <= buffer->capacity) {
      if (in_w == out_w && in_h == out_h) {
        const std::size_t bytes = static_cast<std::size_t>(in_w) * in_h * (yuv ? 2 : 4);
        std::memcpy(buffer->data, staging_.data(), std::min(bytes, staging_.size()));
        // YUY2 output is mirrored left to right after the copy or resize; RGB32 is only resized.
        if (yuv) FlipHorizontalYUY2(buffer->data, out_w, out_h);
      } else if (yuv) {
        ResizeYUY2(staging_.data(), buffer->data, in_w, in_h, out_w, out_h);
        FlipHorizontalYUY2(buffer->data, out_w, out_h);
      } else {
        // RGB32 resizing needs a scratch area the size of the output, which is grown but never
        // shrunk.
        const std::size_t scratch = static_cast<std::size_t>(out_w) * 4 * out_h;
        if (scratch_.size() < scratch) scratch_.assign(scratch, 0);
        ResizeRGB32LB(staging_.data(), in_w, in_h, RECT{0, 0, in_w, in_h}, buffer->data, scratch_.data(),
                      out_w, out_h, 4, nullptr, 0);
      }
      buffer->used = out_bytes;
      filled = true;
    }
    CAutoLock buffers(&buffer_lock_);
    // Filled buffers queue for FillFromSource, and an unfilled one goes back to free_.
    if (filled)
      ready_.push_back(std::move(buffer));
    else
      free_.push_back(std::move(buffer));
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

HRESULT CVCameraSource::FillFromSource(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  BYTE* dst = nullptr;
  HRESULT hr = sample->GetPointer(&dst);
  if (FAILED(hr) || !dst) return FAILED(hr) ? hr : E_POINTER;

  const bool writer_gone = reader_tried_ && !shared_->IsWriterPresent();
  if (writer_gone && !startup_path_.empty()) {
    ShellExecuteW(nullptr, u"open", startup_path_.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Cleared so that the program is started at most once per filter.
    startup_path_.clear();  // once per filter
  }

  CAutoLock lock(&buffer_lock_);
  // For example, a 640 x 480 RGB24 output gives 1920 x 480 = 921600 bytes, which the sample must
  // be able to hold.
  const LONGLONG size = out_row_bytes_ * out_height_;
  if (size <= 0 || size > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  // Each sample takes one ready frame, oldest first; with none ready, the current frame is sent
  // again.
  if (!ready_.empty()) {
    if (current_) free_.push_back(std::move(current_));
    current_ = std::move(ready_.front());
    ready_.pop_front();
  }
  if (!current_) return E_UNEXPECTED;
  CBuffer& src = *current_;
  const std::size_t frame_bytes = static_cast<std::size_t>(out_width_) * out_height_ * (yuv_ ? 2 : 4);
  // This also guards against a format that changed size after the buffers were made.
  if (frame_bytes > src.capacity || static_cast<std::size_t>(size) > src.capacity)
    return VFW_E_BUFFER_OVERFLOW;

  if (writer_gone && !background_path_.empty()) {
    // Rebuilt when the output size changes; an empty result clears the path, so an unreadable
    // picture is tried only once.
    if (background_.empty() || background_width_ != out_width_ || background_height_ != out_height_) {
      background_ = MakeBackgroundFrame(background_path_, out_width_, out_height_);
      background_width_ = out_width_;
      background_height_ = out_height_;
      if (background_.empty()) background_path_.clear();  // unreadable: tried once
    }
    if (!background_.empty())
      std::memcpy(src.data, background_.data(), std::min(background_.size(), src.capacity));
  }

  // The converter gets the output's row pitch; without one, top-down YUY2 is flipped and every
  // other format is copied byte for byte.
  if (converter_) {
    converter_(src.data, dst, out_width_, out_height_, out_row_pixels_, top_down_);
  } else if (yuv_ && top_down_) {
    FlipHorizontalYUY2Ex(src.data, dst, out_width_, out_height_);
  } else {
    std::memcpy(dst, src.data, static_cast<std::size_t>(size));
  }
  sample->SetActualDataLength(static_cast<LONG>(size));
  // Each uncompressed frame stands alone, so every sample is marked as a sync point.
  sample->SetSyncPoint(TRUE);
  return S_OK;
}

}  // namespace mirrorcam
