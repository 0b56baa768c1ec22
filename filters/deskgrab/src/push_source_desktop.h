// "Screen Capture DD": a live push source of the desktop. A capture thread of the filter's own
// refreshes one RGB24 frame from the process's desktop duplication engine (at most every 65 ms,
// and at the frame interval when that is longer); the pin delivers that frame at the frame rate.
//
// Locks, in the order they may be taken: the filter's state lock, then the engine's lock, then the
// settings lock. Nothing else is taken while the pin lock or the frame lock is held, and no
// streaming or capture thread takes the state lock. Waiting for the desktop happens under the
// engine's lock only, so it never holds up sample delivery or the settings.
#pragma once

#include <streams.h>

#include <atomic>
#include <vector>

#include "desktop_capture.h"
#include "kq_screen_capture.h"

namespace deskgrab {

DEFINE_GUID(CLSID_PushSourceDesktop, 0x0118D5CC, 0x77E4, 0x4199, 0x81, 0xB0, 0x54, 0x89, 0x88, 0x68, 0x82,
            0x61);

class CPushPinDesktop;

class CPushSourceDesktop : public CSource,
                           public CAMThread,
                           public IKQScreenCapture,
                           public IKQScreenCapture2,
                           public IKQScreenCapture3,
                           public IKQScreenCaptureDD {
 public:
  static constexpr REFERENCE_TIME kDefaultFrameTime = 500000;  // 20 frames a second
  static constexpr DWORD kMinRefreshMs = 65;

  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CPushSourceDesktop() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaFilter
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;

  // IKQScreenCapture, IKQScreenCapture2, IKQScreenCapture3
  STDMETHODIMP SetFrameRate(double fps) override;
  STDMETHODIMP SetCaptureRect(int left, int top, int right, int bottom) override;
  STDMETHODIMP SetCaptureCursor(int draw) override;
  STDMETHODIMP SetDisplayIndex(int index) override;
  STDMETHODIMP SetFreeze(int freeze) override;
  STDMETHODIMP EnableOption() override;
  STDMETHODIMP SetSourceObject(IUnknown* object, int a, int b) override;
  STDMETHODIMP SetIntOption(int value) override;
  STDMETHODIMP GetWindowClientSize(HWND window, int* width, int* height) override;
  STDMETHODIMP Reserved() override;
  // IKQScreenCaptureDD
  STDMETHODIMP TestDisplay(int index) override;

  // For the pin.
  REFERENCE_TIME FrameTime();
  SIZE OutputSize();
  // The connected format; drops the current frame, which the next capture pass rebuilds.
  void SetFrameFormat(const FrameFormat& format);
  // Copies the latest frame into the sample (black when there is none yet). Counts the sample.
  HRESULT CopyFrameToSample(IMediaSample* pSample);

  // The clock that paces the pin's samples from the next Pause on; null (the default) gives the pin
  // a private clock of its own. The pin holds a reference while active.
  void SetPacingClock(IReferenceClock* clock);
  IReferenceClock* AddRefPacingClock();

  // Passes of the capture thread so far, frozen ones included.
  LONG CapturePasses() const { return capture_passes_.load(); }
  LONG SamplesFilled() const { return samples_filled_.load(); }

 protected:
  DWORD ThreadProc() override;

 private:
  CPushSourceDesktop(LPUNKNOWN outer, HRESULT* phr);
  // One refresh of the frame; throws only when memory runs out.
  void CapturePass();
  // Ends a capture thread that is running or has ended, waiting for it.
  void EndCaptureThread();

  CPushPinDesktop* pin_ = nullptr;

  CCritSec settings_lock_;
  REFERENCE_TIME frame_time_ = kDefaultFrameTime;
  CaptureSettings settings_;
  bool freeze_ = false;
  BYTE option_ = 0;
  int int_option_ = 0;
  IUnknown* source_object_ = nullptr;
  int source_a_ = 0;
  int source_b_ = 0;
  bool engine_initialised_ = false;  // the engine has been pointed at a display by this filter
  IReferenceClock* pacing_clock_ = nullptr;

  CCritSec frame_lock_;
  FrameFormat format_;
  std::vector<BYTE> frame_;  // the frame the pin delivers; empty until the first pass of a run

  // The capture thread's own.
  DesktopCapture capture_;
  std::vector<BYTE> next_frame_;

  HANDLE stop_event_ = nullptr;
  HANDLE first_frame_event_ = nullptr;
  ULONG_PTR gdiplus_token_ = 0;
  std::atomic<LONG> capture_passes_{0};
  std::atomic<LONG> samples_filled_{0};
};

}  // namespace deskgrab
