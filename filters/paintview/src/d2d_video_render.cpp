#include "d2d_video_render.h"

#include <new>

#include <dxgi/gdi_display.h>

namespace paintview {
namespace {

constexpr char16_t kWindowClass[] = u"MyWindow";
constexpr char16_t kWindowTitle[] = u"Direct2D Video Window";
constexpr char kFilterName[] = "Tarrowmede Direct2D Video Renderer";
// Sizes beyond what a Direct2D bitmap takes are refused before anything is allocated.
constexpr LONG kMaxDimension = 16384;
// The window thread signals creation at once, whether it succeeded or not.
constexpr DWORD kWindowThreadWaitMs = 10000;

LRESULT WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool IsRgb(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32;
}

}  // namespace

CUnknown* WINAPI CD2DVideoRender::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* filter = new (std::nothrow) CD2DVideoRender(pUnk, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CD2DVideoRender::CD2DVideoRender(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseVideoRenderer(CLSID_D2DVideoRender, kFilterName, pUnk, phr),
      drawing_(std::make_unique<CD2DRenderer>()) {
  window_created_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!window_created_ && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CD2DVideoRender::~CD2DVideoRender() {
  StopWindowThread();
  converter_.reset();
  drawing_.reset();
  if (window_created_) CloseHandle(window_created_);
}

STDMETHODIMP CD2DVideoRender::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVideoRenderer) return GetInterface(static_cast<IVideoRenderer*>(this), ppv);
  return CBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CD2DVideoRender::SetVideoWindow(HWND window) {
  if (!win32::IsTopLevelWindow(window) && !IsWindow(window)) return E_INVALIDARG;
  window_ = window;
  return S_OK;
}

STDMETHODIMP CD2DVideoRender::SetStretchMode(int mode) {
  drawing_->SetStretchMode(mode);
  return S_OK;
}

STDMETHODIMP_(int) CD2DVideoRender::GetStretchMode() {
  return drawing_->GetStretchMode();
}

STDMETHODIMP CD2DVideoRender::SetRotation(int degrees) {
  drawing_->SetRotation(degrees);
  return S_OK;
}

STDMETHODIMP CD2DVideoRender::SetFlip(int vertical, int horizontal) {
  drawing_->SetFlip(vertical != 0, horizontal != 0);
  return S_OK;
}

STDMETHODIMP CD2DVideoRender::SetBackgroundColor(COLORREF colour) {
  drawing_->SetBackgroundColor(
      {(colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, ((colour >> 16) & 0xFF) / 255.0f, 1.0f});
  return S_OK;
}

STDMETHODIMP CD2DVideoRender::SetZoom(int percent, int panX, int panY) {
  if (percent < 0) percent = 0;
  drawing_->SetZoom(static_cast<float>(percent + 100) / 100.0f, panX, panY);
  return S_OK;
}

HRESULT CD2DVideoRender::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (*pmt->Type() != MEDIATYPE_Video) return E_FAIL;
  const GUID& subtype = *pmt->Subtype();
  if (subtype != MEDIASUBTYPE_YV12 && subtype != MEDIASUBTYPE_I420 && subtype != MEDIASUBTYPE_IYUV &&
      subtype != MEDIASUBTYPE_NV12 && subtype != MEDIASUBTYPE_YUY2 && subtype != MEDIASUBTYPE_RGB24 &&
      subtype != MEDIASUBTYPE_RGB32)
    return E_FAIL;
  const GUID& format = *pmt->FormatType();
  return (format == FORMAT_VideoInfo || format == FORMAT_VideoInfo2) ? S_OK : E_FAIL;
}

HRESULT CD2DVideoRender::SetMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(&m_InterfaceLock);
  const BITMAPINFOHEADER* header = nullptr;
  const BYTE* block = pmt->Format();
  if (block && *pmt->FormatType() == FORMAT_VideoInfo && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    header = &reinterpret_cast<const VIDEOINFOHEADER*>(block)->bmiHeader;
  } else if (block && *pmt->FormatType() == FORMAT_VideoInfo2 &&
             pmt->FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
    header = &reinterpret_cast<const VIDEOINFOHEADER2*>(block)->bmiHeader;
  }
  if (!header || header->biSize != sizeof(BITMAPINFOHEADER)) return E_INVALIDARG;
  const LONG height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  if (header->biWidth <= 0 || header->biWidth > kMaxDimension || height == 0 || height > kMaxDimension)
    return E_INVALIDARG;
  media_type_ = *pmt;
  header_ = *header;

  if (!window_.load() || (user_closed_ && window_.load() == own_window_)) {
    const HRESULT hr = StartWindowThread();
    if (FAILED(hr)) return hr;
  }
  const GUID& subtype = *pmt->Subtype();
  // A negative height marks top-down RGB; YUV rows always come top-down.
  bottom_up_ = IsRgb(subtype) && header_.biHeight > 0;
  converter_ = std::make_unique<CColorSpaceConverter>(height, header_.biWidth, subtype);
  return drawing_->SetVideoFormat(window_.load(), header_, bottom_up_);
}

HRESULT CD2DVideoRender::StartWindowThread() {
  if (window_thread_ && !user_closed_) return S_OK;  // the own window is made once
  // The user closed the previous one: its thread has ended, and a new window takes its place.
  StopWindowThread();
  user_closed_ = false;
  closing_ = false;
  window_thread_ = CreateThread(nullptr, 0, WindowThreadProc, this, 0, nullptr);
  if (!window_thread_) return E_OUTOFMEMORY;
  if (WaitForSingleObject(window_created_, kWindowThreadWaitMs) != WAIT_OBJECT_0) return E_FAIL;
  return S_OK;
}

DWORD WINAPI CD2DVideoRender::WindowThreadProc(LPVOID parameter) {
  auto* self = static_cast<CD2DVideoRender*>(parameter);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_VREDRAW | CS_HREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when another filter registered it

  const int width = self->header_.biWidth;
  const int height = self->header_.biHeight < 0 ? -self->header_.biHeight : self->header_.biHeight;
  const HWND window = CreateWindowExW(
      0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2,
      GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2, width, height, nullptr, nullptr, nullptr, nullptr);
  // Hidden before the filter hears of it: a StartStreaming right after the event must not be
  // undone by this thread's hiding.
  if (window) {
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
  }
  self->own_window_ = window;
  self->window_ = window;
  SetEvent(self->window_created_);
  if (!window) return 1;

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == window) self->OnOwnWindowMessage(msg.message);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The loop ends when the window is destroyed: by the filter, by the user's close, or from
  // outside (a window manager or the ending session destroys it, or the display went away).
  if (!self->closing_) self->UserClosed();
  return static_cast<DWORD>(msg.wParam);
}

// However the user's window went, playback is aborted once, as DirectShow's renderers do.
void CD2DVideoRender::UserClosed() {
  if (user_closed_.exchange(true)) return;
  // The window thread may get here while the graph lets go of the filter.
  CAutoLock lock(&event_sink_lock_);
  NotifyEvent(EC_USERABORT, 0, 0);
}

STDMETHODIMP CD2DVideoRender::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(&event_sink_lock_);
  return CBaseVideoRenderer::JoinFilterGraph(graph, name);
}

void CD2DVideoRender::OnOwnWindowMessage(UINT message) {
  switch (message) {
    case WM_CLOSE:
      // The filter closes its window with WM_CLOSE too; only the user's close aborts playback,
      // as DirectShow's renderers do.
      if (!closing_) UserClosed();
      break;
    case WM_SIZE:
    case WM_PAINT:
      // A paused picture is fitted to the new size at once, not at the next frame.
      drawing_->Redraw();
      break;
    default:
      break;
  }
}

// The own window and its thread end with the filter: closing the window ends the message loop.
void CD2DVideoRender::StopWindowThread() {
  if (!window_thread_) return;
  closing_ = true;
  if (const HWND own = own_window_.load()) PostMessageW(own, WM_CLOSE, 0, 0);
  WaitForSingleObject(window_thread_, kWindowThreadWaitMs);
  CloseHandle(window_thread_);
  window_thread_ = nullptr;
  HWND expected = own_window_.load();
  window_.compare_exchange_strong(expected, nullptr);
  own_window_ = nullptr;
}

HRESULT CD2DVideoRender::StartStreaming() {
  // Playing again after the user closed the own window shows a new one (Run holds the interface
  // lock, as SetMediaType does).
  if (user_closed_ && window_.load() == own_window_) {
    const HRESULT hr = StartWindowThread();
    if (SUCCEEDED(hr)) drawing_->SetVideoFormat(window_.load(), header_, bottom_up_);
  }
  ShowWindowAsync(window_.load(), SW_SHOW);
  return CBaseVideoRenderer::StartStreaming();
}

HRESULT CD2DVideoRender::DoRenderSample(IMediaSample* pMediaSample) {
  if (!pMediaSample) return E_POINTER;
  BYTE* data = nullptr;
  HRESULT hr = pMediaSample->GetPointer(&data);
  if (FAILED(hr)) hr = pMediaSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  if (!converter_) return VFW_E_NOT_CONNECTED;
  // The user closed the window: playback was aborted, what still comes is dropped. An own
  // window destroyed behind the window thread's back counts the same.
  const HWND own = own_window_.load();
  if (own && window_.load() == own && !user_closed_ && !closing_ && !win32::IsTopLevelWindow(own))
    UserClosed();
  if (user_closed_ && window_.load() == own) return S_OK;

  // A sample shorter than one frame would be read past its end.
  const GUID& subtype = *media_type_.Subtype();
  // RGB32 rows need no padding: biWidth x 4 is the DIB stride.
  const size_t needed =
      subtype == MEDIASUBTYPE_RGB32
          ? static_cast<size_t>(header_.biWidth) * 4 *
                static_cast<size_t>(header_.biHeight < 0 ? -header_.biHeight : header_.biHeight)
          : converter_->InputFrameSize();
  const LONG length = pMediaSample->GetActualDataLength();
  if (length < 0 || static_cast<size_t>(length) < needed) return E_INVALIDARG;

  const BYTE* frame = subtype == MEDIASUBTYPE_RGB32 ? data : converter_->ConvertFrame(data);
  return drawing_->DrawFrame(frame);
}

}  // namespace paintview
