// The Direct2D video renderer filter: every sample is converted to 32-bit pixels when needed and
// drawn into the application's window, or into a window of its own on a thread of its own.
#pragma once

#include <atomic>
#include <memory>

#include <streams.h>

#include "color_space_converter.h"
#include "d2d_renderer.h"
#include "video_renderer.h"

namespace paintview {

class CD2DVideoRender : public CBaseVideoRenderer, public IVideoRenderer {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  CD2DVideoRender(LPUNKNOWN pUnk, HRESULT* phr);
  ~CD2DVideoRender() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVideoRenderer
  STDMETHODIMP SetVideoWindow(HWND window) override;
  STDMETHODIMP SetStretchMode(int mode) override;
  STDMETHODIMP_(int) GetStretchMode() override;
  STDMETHODIMP SetRotation(int degrees) override;
  STDMETHODIMP SetFlip(int vertical, int horizontal) override;
  STDMETHODIMP SetBackgroundColor(COLORREF colour) override;
  STDMETHODIMP SetZoom(int percent, int panX, int panY) override;

  // CBaseFilter: joining and leaving a graph is serialised with the window thread's events.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

  // CBaseRenderer
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT StartStreaming() override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;

  // The window frames are drawn into (null before the first media type without an application window).
  HWND WindowInUse() const { return window_.load(); }

 private:
  static DWORD WINAPI WindowThreadProc(LPVOID parameter);
  HRESULT StartWindowThread();
  void StopWindowThread();
  // Runs on the window thread before the own window's procedure sees the message.
  void OnOwnWindowMessage(UINT message);
  // The user closed the own window or it was destroyed from outside: EC_USERABORT, once.
  void UserClosed();

  std::atomic<HWND> window_{nullptr};
  std::atomic<HWND> own_window_{nullptr};  // written by the window thread, read by streaming
  HANDLE window_thread_ = nullptr;
  HANDLE window_created_ = nullptr;
  std::atomic<bool> closing_{false};      // the filter is closing its own window
  std::atomic<bool> user_closed_{false};  // the user closed the own window
  CCritSec event_sink_lock_;               // over the graph's event sink, taken before the filter's
  bool bottom_up_ = false;
  std::unique_ptr<CD2DRenderer> drawing_;
  std::unique_ptr<CColorSpaceConverter> converter_;
  BITMAPINFOHEADER header_{};
  CMediaType media_type_;
};

}  // namespace paintview
