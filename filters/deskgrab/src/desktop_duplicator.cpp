/*
 * Builds one desktop picture from DXGI desktop duplication. EnumerateOutputs opens a duplication
 * for each desktop-attached output and keeps the records until ReleaseAll. SelectOutputs picks
 * records by mode_, and GetDesktopBounds unions their desktop rectangles. GrabFrame acquires each
 * selected output's next frame through AcquireOutputFrame, which also refreshes the cached pointer
 * shape and position. It then copies the frame upright with CopyOutput, draws the pointer over
 * outputs that changed, and scales with WIC when the desktop has outgrown the init-time bounds.
 * The private helpers run under mutex_, taken by the public entries, except ReleaseAll from the
 * destructor.
 */
#include "desktop_duplicator.h"

#include <dxgi/gdi_display.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace deskgrab {

namespace {

LONG Width(const RECT& r) {
  return r.right - r.left;
}
LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

// Releases an acquired frame on every way out of the acquisition.
class FrameRelease {
 public:
  // Built only after AcquireNextFrame succeeds, because the destructor calls ReleaseFrame
  // unconditionally; the duplication is not owned and must outlive this object.
  explicit FrameRelease(IDXGIOutputDuplication* duplication) : duplication_(duplication) {}
  ~FrameRelease() { duplication_->ReleaseFrame(); }
  FrameRelease(const FrameRelease&) = delete;
  FrameRelease& operator=(const FrameRelease&) = delete;

 private:
  IDXGIOutputDuplication* duplication_;
};

// Copies one output's surface (tw x th pixels, `pitch` bytes a row, in the panel's orientation) upright
// into the frame at `place` (frame coordinates). Only pixels that both the surface and the frame have
// are touched: the desktop's own idea of the output's size is not trusted.
void CopyOutput(BYTE* frame, LONG stride, LONG frame_height, const RECT& place, DXGI_MODE_ROTATION rotation,
                const BYTE* bits, UINT pitch, LONG tw, LONG th) {
  // n x h is the output's size on the desktop, and [j0, j1) x [i0, i1) is the part of it inside
  // the frame. Example: place.left = -100 gives j0 = 100; place.left = 1800 with n = 1920 and
  // stride 1920 gives j1 = 120.
  const LONG n = Width(place), h = Height(place);
  const LONG j0 = std::max(LONG{0}, static_cast<LONG>(-place.left)),
             i0 = std::max(LONG{0}, static_cast<LONG>(-place.top));
  const LONG j1 = std::min(n, stride - place.left), i1 = std::min(h, frame_height - place.top);
  if (j0 >= j1 || i0 >= i1) return;
  auto dst = [&](LONG i, LONG j) {
    // Indices reaching dst are already clipped to the frame, so the offset stays inside stride x
    // frame_height pixels.
    return frame + ((static_cast<size_t>(place.top + i) * stride) + place.left + j) * 4;
  };
  if (rotation == DXGI_MODE_ROTATION_IDENTITY) {
    // Unrotated, surface pixel (i, j) is frame pixel (i, j); rows and columns past the surface's
    // own size are left as they were.
    const LONG jn = std::min(j1, tw), in = std::min(i1, th);
    if (j0 >= jn) return;
    for (LONG i = i0; i < in; ++i)
      std::memcpy(dst(i, j0), bits + static_cast<size_t>(i) * pitch + static_cast<size_t>(j0) * 4,
                  static_cast<size_t>(jn - j0) * 4);
    return;
  }
  // DXGI_MODE_ROTATION_UNSPECIFIED and any unknown value copy nothing; GrabFrame likewise does not
  // count such an output as fresh.
  if (rotation != DXGI_MODE_ROTATION_ROTATE90 && rotation != DXGI_MODE_ROTATION_ROTATE180 &&
      rotation != DXGI_MODE_ROTATION_ROTATE270)
    return;
  for (LONG i = i0; i < i1; ++i) {
    for (LONG j = j0; j < j1; ++j) {
      LONG r, c;
      // Each frame pixel is mapped back to the panel-oriented surface. For ROTATE90 the surface
      // has n rows of h pixels: with n = 3 and h = 2, frame pixel (0, 0) reads surface row 2,
      // column 0, and (1, 2) reads row 0, column 1.
      if (rotation == DXGI_MODE_ROTATION_ROTATE90) {
        r = n - 1 - j, c = i;
      } else if (rotation == DXGI_MODE_ROTATION_ROTATE180) {
        r = h - 1 - i, c = n - 1 - j;
      } else {
        r = j, c = h - 1 - i;
      }
      if (r < 0 || c < 0 || r >= th || c >= tw) continue;
      std::memcpy(dst(i, j), bits + static_cast<size_t>(r) * pitch + static_cast<size_t>(c) * 4, 4);
    }
  }
}

}  // namespace

DesktopDuplicator::DesktopDuplicator() = default;

// Runs when the process's static engine is destroyed, without taking mutex_.
DesktopDuplicator::~DesktopDuplicator() {
  ReleaseAll();
}

int DesktopDuplicator::InitializeForDisplay(int index) {
  // mode_ is stored before the bounds are computed because SelectOutputs reads it. mutex_ is
  // recursive, so a caller already holding Lock() can call in.
  std::lock_guard lock(mutex_);
  mode_ = index;
  RECT bounds;
  // Empty bounds later make the capture side's buffer zero-sized and GrabFrame write nothing.
  if (FAILED(GetDesktopBounds(&bounds))) SetRectEmpty(&bounds);
  init_bounds_ = bounds;
  return 0;
}

void DesktopDuplicator::ReleaseDuplication() {
  std::lock_guard lock(mutex_);
  ReleaseAll();
}

RECT DesktopDuplicator::InitBounds() const {
  std::lock_guard lock(mutex_);
  return init_bounds_;
}

int DesktopDuplicator::Mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void DesktopDuplicator::SetAcquireTimeout(UINT milliseconds) {
  std::lock_guard lock(mutex_);
  acquire_timeout_ms_ = milliseconds;
}

void DesktopDuplicator::ReleaseAll() {
  outputs_.clear();
  // A zero token marks GDI+ as not running, so the next enumeration starts it again.
  if (gdiplus_token_) Gdiplus::GdiplusShutdown(gdiplus_token_);
  gdiplus_token_ = 0;
  pointer_.reset();
  factory_.Reset();
  wic_factory_.Reset();
  initialised_ = false;
}

HRESULT DesktopDuplicator::EnumerateOutputs() {
  // Records are built once and reused until ReleaseAll. A failed attempt leaves initialised_
  // false, so each later call rebuilds from scratch.
  if (initialised_) return S_OK;
  // A failed enumeration may have left records behind; start from none so that none is duplicated.
  outputs_.clear();
  factory_.Reset();
  wic_factory_.Reset();
  if (!gdiplus_token_) {
    Gdiplus::GdiplusStartupInput input;
    // A failed GDI+ startup does not stop enumeration; the token stays zero.
    if (Gdiplus::GdiplusStartup(&gdiplus_token_, &input, nullptr) != Gdiplus::Ok) gdiplus_token_ = 0;
  }
  HRESULT hr =
      CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return hr;

  std::vector<com::ComPtr<IDXGIAdapter1>> adapters;
  for (UINT i = 0;; ++i) {
    com::ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(factory_->EnumAdapters1(i, adapter.ReleaseAndGetAddressOf()))) break;
    adapters.push_back(adapter);
  }
  for (const auto& adapter : adapters) {
    std::vector<com::ComPtr<IDXGIOutput>> attached;
    for (UINT j = 0;; ++j) {
      com::ComPtr<IDXGIOutput> output;
      if (FAILED(adapter->EnumOutputs(j, output.ReleaseAndGetAddressOf()))) break;
      DXGI_OUTPUT_DESC desc;
      if (SUCCEEDED(output->GetDesc(&desc)) && desc.AttachedToDesktop) attached.push_back(output);
    }
    // An adapter with no attached output gets no device.
    if (attached.empty()) continue;
    com::ComPtr<ID3D11Device> device;
    com::ComPtr<ID3D11DeviceContext> context;
    // An explicit adapter requires D3D_DRIVER_TYPE_UNKNOWN. A failed device aborts the whole
    // enumeration; records built for earlier adapters stay unused and are cleared by the retry.
    hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                           device.ReleaseAndGetAddressOf(), nullptr, context.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    com::ComPtr<IDXGIDevice1> dxgi_device;
    // An adapter whose device lacks IDXGIDevice1 is skipped without failing enumeration.
    if (FAILED(device.As(std::addressof(dxgi_device)))) continue;
    for (const auto& output : attached) {
      // Each record keeps its adapter's device and context, so its frames are copied on the device
      // that owns them. Outputs whose interface query or DuplicateOutput fails are skipped.
      OutputDuplication record{adapter, device, context, nullptr, nullptr};
      if (FAILED(output.As(std::addressof(record.output)))) continue;
      if (FAILED(
              record.output->DuplicateOutput(dxgi_device.Get(), record.duplication.ReleaseAndGetAddressOf())))
        continue;
      // outputs_ is in adapter order, then output order within each adapter; mode 2 picks by this
      // order.
      outputs_.push_back(std::move(record));
    }
  }
  // COM on this thread just for the creation, balanced.
  const HRESULT co = CoInitialize(nullptr);
  hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_ALL, IID_IWICImagingFactory,
                        reinterpret_cast<void**>(wic_factory_.ReleaseAndGetAddressOf()));
  // CoInitialize's success codes include S_FALSE for an already initialised thread, so
  // uninitialising only on success leaves the thread's COM count where it was.
  if (SUCCEEDED(co)) CoUninitialize();
  if (FAILED(hr)) return hr;
  // Set only once the WIC factory exists, so a WIC failure makes every later call enumerate again.
  initialised_ = true;
  return S_OK;
}

bool DesktopDuplicator::IsPrimaryOutput(const OutputDuplication& record) {
  DXGI_OUTPUT_DESC desc;
  // A failed GetDesc or GetMonitorInfoW counts as not primary, so in mode 2 such an output can be
  // the one chosen.
  if (FAILED(record.output->GetDesc(&desc))) return false;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  return GetMonitorInfoW(desc.Monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY);
}

std::vector<OutputDuplication> DesktopDuplicator::SelectOutputs() {
  std::vector<OutputDuplication> selected;
  // Modes 1 and 2 take the first record whose primary test matches (1 wants primary, 2 not
  // primary); mode 3 takes all records.
  switch (mode_) {
    case 1:
    case 2:
      for (const auto& record : outputs_) {
        if (IsPrimaryOutput(record) == (mode_ == 1)) {
          selected.push_back(record);
          break;
        }
      }
      break;
    case 3:
      selected = outputs_;
      break;
    default:
      break;
  }
  return selected;
}

HRESULT DesktopDuplicator::GetDesktopBounds(RECT* bounds) {
  SetRectEmpty(bounds);
  const HRESULT hr = EnumerateOutputs();
  if (FAILED(hr)) return hr;
  for (const auto& record : SelectOutputs()) {
    DXGI_OUTPUT_DESC desc;
    // Outputs whose description fails are left out. Example: 0,0,1920,1080 and 1920,0,3200,1024
    // give 0,0,3200,1080, and the strip under the smaller display lies inside the bounds without
    // any output covering it.
    if (SUCCEEDED(record.output->GetDesc(&desc))) UnionRect(bounds, bounds, &desc.DesktopCoordinates);
  }
  // Nothing selected still succeeds, with empty bounds.
  return S_OK;
}

HRESULT DesktopDuplicator::AcquireOutputFrame(const OutputDuplication& record, const RECT& desktop,
                                              com::ComPtr<IDXGISurface1>* surface) {
  DXGI_OUTDUPL_FRAME_INFO info{};
  com::ComPtr<IDXGIResource> resource;
  HRESULT hr =
      record.duplication->AcquireNextFrame(acquire_timeout_ms_, &info, resource.ReleaseAndGetAddressOf());
  // A time-out returns DXGI_ERROR_WAIT_TIMEOUT with no frame held; GrabFrame treats it as a still
  // output.
  if (FAILED(hr)) return hr;
  FrameRelease release(record.duplication.Get());

  // The pointer: a new shape when the frame brings one (or none is known yet), and its place
  // whenever the frame reports it, so that a moving pointer does not freeze at its last shape change.
  if (info.PointerPosition.Visible) {
    bool new_shape = false;
    // A zero shape size means the shape is unchanged. When none is known yet, the first call with
    // an empty buffer reports DXGI_ERROR_MORE_DATA and the required size, and the retry fetches
    // it.
    if (info.PointerShapeBufferSize != 0 || !pointer_) {
      std::vector<BYTE> buffer(info.PointerShapeBufferSize);
      DXGI_OUTDUPL_POINTER_SHAPE_INFO shape{};
      UINT required = 0;
      hr = record.duplication->GetFramePointerShape(static_cast<UINT>(buffer.size()), buffer.data(),
                                                    &required, &shape);
      if (hr == DXGI_ERROR_MORE_DATA) {
        buffer.assign(required, 0);
        hr = record.duplication->GetFramePointerShape(static_cast<UINT>(buffer.size()), buffer.data(),
                                                      &required, &shape);
      }
      // A shape that fails the drawable check leaves the previous shape in place; only the bytes
      // the call reported are kept.
      if (SUCCEEDED(hr) && PointerShape::Drawable(shape, std::min<size_t>(buffer.size(), required))) {
        buffer.resize(std::min<size_t>(buffer.size(), required));
        pointer_ = std::make_unique<PointerShape>(PointerShape{std::move(buffer), shape, info, {}});
        new_shape = true;
      }
    }
    // Positions arrive relative to the output; adding the output's desktop top-left gives desktop
    // coordinates, which DrawPointer shifts by the grab's bounds.
    if (pointer_ && (info.LastMouseUpdateTime != 0 || new_shape))
      pointer_->position = {info.PointerPosition.Position.x + desktop.left,
                            info.PointerPosition.Position.y + desktop.top};
  }

  com::ComPtr<ID3D11Texture2D> acquired;
  hr = resource.As(std::addressof(acquired));
  if (FAILED(hr)) return hr;
  D3D11_TEXTURE2D_DESC desc;
  acquired->GetDesc(&desc);
  // The acquired texture cannot be mapped by the CPU, so a same-size, same-format staging texture
  // readable by the CPU is created for each frame and the picture copied into it.
  const D3D11_TEXTURE2D_DESC staging_desc{
      desc.Width, desc.Height, 1, 1, desc.Format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  com::ComPtr<ID3D11Texture2D> staging;
  hr = record.device->CreateTexture2D(&staging_desc, nullptr, staging.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  record.context->CopyResource(staging.Get(), acquired.Get());
  return staging.As(surface);
}

int DesktopDuplicator::GrabFrame(BYTE* buffer, size_t buffer_bytes, int* width, int* height,
                                 bool draw_pointer) {
  std::lock_guard lock(mutex_);
  // W and H are reported even when nothing is written, so the caller can check them against its
  // buffer.
  const LONG W = Width(init_bounds_), H = Height(init_bounds_);
  if (width) *width = W;
  if (height) *height = H;
  RECT bounds;
  if (FAILED(GetDesktopBounds(&bounds))) return 0;
  // The init-time size is what the caller allocated for; anything it cannot hold is not written.
  if (!buffer || W <= 0 || H <= 0 || static_cast<unsigned long long>(W) * H * 4 > buffer_bytes) return 0;
  const LONG bw = Width(bounds), bh = Height(bounds);
  if (bw <= 0 || bh <= 0) return 0;

  // A desktop grown past the init-time bounds is composed at full size in scaling_buffer_ and
  // scaled afterwards. A same-size or smaller one is composed straight into the buffer, with
  // CopyOutput clipping to W x H.
  const bool scaling = bw > W || bh > H;
  BYTE* frame = buffer;
  LONG stride = W, frame_height = H;
  if (scaling) {
    // The scaling buffer survives between grabs while the bounds stay the same, so still outputs
    // keep their last picture there; new bounds start it black.
    if (scaling_buffer_.empty() || !EqualRect(&scaling_bounds_, &bounds)) {
      scaling_buffer_.assign(static_cast<size_t>(bw) * bh * 4, 0);
      scaling_bounds_ = bounds;
    }
    frame = scaling_buffer_.data();
    stride = bw;
    frame_height = bh;
  }

  // Outputs copied this time; a still one (time-out) keeps what the frame shows of it, pointer included.
  std::vector<RECT> fresh;
  bool failed = false, lost = false;
  for (const auto& record : SelectOutputs()) {
    DXGI_OUTPUT_DESC desc;
    if (FAILED(record.output->GetDesc(&desc))) {
      failed = true;
      break;
    }
    com::ComPtr<IDXGISurface1> surface;
    const HRESULT hr = AcquireOutputFrame(record, desc.DesktopCoordinates, std::addressof(surface));
    // A still output is skipped, not failed: its pixels stay as the last grab that copied it left
    // them.
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) continue;
    if (FAILED(hr)) {
      // Any other failure ends the pass; DXGI_ERROR_ACCESS_LOST also marks every duplication for
      // release below.
      lost = hr == DXGI_ERROR_ACCESS_LOST;
      failed = true;
      break;
    }
    DXGI_SURFACE_DESC surface_desc;
    DXGI_MAPPED_RECT mapped;
    if (FAILED(surface->GetDesc(&surface_desc)) || FAILED(surface->Map(&mapped, DXGI_MAP_READ))) {
      failed = true;
      break;
    }
    RECT place = desc.DesktopCoordinates;
    // The frame's origin is the current bounds' top-left, so output rectangles are shifted by it.
    OffsetRect(&place, -bounds.left, -bounds.top);
    // The pitch is used unsigned as the row step, so a non-positive one skips the copy; the
    // surface is still unmapped.
    if (mapped.Pitch > 0)
      CopyOutput(frame, stride, frame_height, place, desc.Rotation, mapped.pBits,
                 static_cast<UINT>(mapped.Pitch), static_cast<LONG>(surface_desc.Width),
                 static_cast<LONG>(surface_desc.Height));
    surface->Unmap();
    // An output of unknown rotation is not copied, so it is not fresh either.
    if (desc.Rotation >= DXGI_MODE_ROTATION_IDENTITY && desc.Rotation <= DXGI_MODE_ROTATION_ROTATE270)
      fresh.push_back(place);
  }
  // A lost duplication never recovers by itself (desktop switch, mode change): enumerate anew next time.
  if (lost) ReleaseAll();
  // Nothing is drawn or scaled when an output failed or every output was still.
  if (failed || fresh.empty()) return 0;

  if (draw_pointer) {
    const RECT whole{0, 0, stride, frame_height};
    // The pointer is drawn only inside outputs copied in this pass. A still output's pixels
    // already carry the pointer from an earlier grab, and drawing it again would apply its masks
    // or blend twice.
    for (const RECT& place : fresh) {
      RECT clip;
      if (IntersectRect(&clip, &place, &whole)) DrawPointer(frame, stride, frame_height, bounds, clip);
    }
  }

  if (scaling && wic_factory_) {
    // The largest picture of the desktop's aspect ratio that fits the caller's W x H.
    UINT tw, th;
    // Aspect ratios are compared without division: bw / bh >= W / H means the width limits.
    // Example: 3840 x 1080 into 1920 x 1080 gives 1920 x 540. The max with 1 keeps a very flat or
    // tall desktop at least one pixel deep.
    if (static_cast<long long>(bw) * H >= static_cast<long long>(bh) * W) {
      tw = static_cast<UINT>(W);
      th = static_cast<UINT>(std::max(1LL, static_cast<long long>(bh) * W / bw));
    } else {
      th = static_cast<UINT>(H);
      tw = static_cast<UINT>(std::max(1LL, static_cast<long long>(bw) * H / bh));
    }
    com::ComPtr<IWICBitmap> bitmap;
    com::ComPtr<IWICBitmapScaler> scaler;
    if (FAILED(wic_factory_->CreateBitmapFromMemory(
            static_cast<UINT>(bw), static_cast<UINT>(bh), GUID_WICPixelFormat32bppRGBA,
            static_cast<UINT>(bw) * 4, static_cast<UINT>(scaling_buffer_.size()), scaling_buffer_.data(),
            bitmap.ReleaseAndGetAddressOf())) ||
        FAILED(wic_factory_->CreateBitmapScaler(scaler.ReleaseAndGetAddressOf())) ||
        FAILED(scaler->Initialize(bitmap.Get(), tw, th, WICBitmapInterpolationModeNearestNeighbor)))
      return 0;
    // The th rows of tw pixels land at the buffer's top-left with row stride W; pixels outside
    // them keep their earlier contents.
    scaler->CopyPixels(nullptr, static_cast<UINT>(W) * 4, static_cast<UINT>(W) * H * 4, buffer);
  }
  // Every path returns 0; results come back through width, height and the buffer.
  return 0;
}

void DesktopDuplicator::DrawPointer(BYTE* frame, LONG width, LONG height, const RECT& bounds,
                                    const RECT& clip) {
  if (!pointer_) return;
  const PointerShape& shape = *pointer_;
  // p is the shape's top-left in frame coordinates. area lies inside the shape, the clip and the
  // frame, so every index below stays inside both buffers.
  const POINT p{shape.position.x - bounds.left, shape.position.y - bounds.top};
  const RECT picture{p.x, p.y, p.x + static_cast<LONG>(shape.info.Width), p.y + shape.VisibleHeight()};
  const RECT whole{0, 0, width, height};
  RECT area, on_frame;
  if (!IntersectRect(&on_frame, &clip, &whole) || !IntersectRect(&area, &picture, &on_frame)) return;
  const BYTE* bits = shape.buffer.data();
  const UINT pitch = shape.info.Pitch;
  // Frame pixels are read and written as 4-byte groups: the caller's buffer need not be aligned.
  auto load = [&](LONG x, LONG y) {
    std::uint32_t v;
    std::memcpy(&v, frame + (static_cast<size_t>(y) * width + x) * 4, 4);
    return v;
  };
  auto store = [&](LONG x, LONG y, std::uint32_t v) {
    std::memcpy(frame + (static_cast<size_t>(y) * width + x) * 4, &v, 4);
  };

  switch (shape.info.Type) {
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME: {
      // The XOR mask row for shape row sy lies VisibleHeight rows after its AND row. Column sx is
      // bit 7 - sx % 8 of byte sx / 8: for sx = 10 that is mask 0x20 in byte 1.
      const LONG half = shape.VisibleHeight();
      for (LONG y = area.top; y < area.bottom; ++y) {
        const LONG sy = y - p.y;
        for (LONG x = area.left; x < area.right; ++x) {
          const LONG sx = x - p.x;
          const BYTE bit = static_cast<BYTE>(0x80 >> (sx % 8));
          const bool and_bit = bits[static_cast<size_t>(sy) * pitch + sx / 8] & bit;
          const bool xor_bit = bits[static_cast<size_t>(sy + half) * pitch + sx / 8] & bit;
          // A clear AND bit zeroes the colour bytes and keeps the top byte; a set XOR bit then
          // inverts the colour bytes. Both bits clear give black, and both set invert the screen.
          store(x, y, (load(x, y) & (and_bit ? 0xFFFFFFFFu : 0xFF000000u)) ^ (xor_bit ? 0x00FFFFFFu : 0u));
        }
      }
      break;
    }
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR: {
      for (LONG y = area.top; y < area.bottom; ++y) {
        for (LONG x = area.left; x < area.right; ++x) {
          std::uint32_t s;
          std::memcpy(&s, bits + static_cast<size_t>(y - p.y) * pitch + static_cast<size_t>(x - p.x) * 4, 4);
          // The shape's top byte is a mask: zero means the shape's colour replaces the pixel;
          // non-zero means the colour is XORed into it, with the top byte forced to 0xFF.
          store(x, y, s < 0x01000000u ? s : ((s ^ load(x, y)) | 0xFF000000u));
        }
      }
      break;
    }
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR: {
      // Through GDI+: the part of the frame to draw on as a premultiplied bitmap, the shape as a
      // straight-alpha one with rows its pitch apart (not its width), blended and clipped by DrawImage.
      Gdiplus::Bitmap target(Width(on_frame), Height(on_frame), width * 4, Gdiplus::PixelFormat32bppPARGB,
                             frame + (static_cast<size_t>(on_frame.top) * width + on_frame.left) * 4);
      Gdiplus::Bitmap picture(static_cast<INT>(shape.info.Width), static_cast<INT>(shape.info.Height),
                              static_cast<INT>(pitch), Gdiplus::PixelFormat32bppARGB,
                              const_cast<BYTE*>(bits));
      Gdiplus::Graphics graphics(&target);
      // target wraps the frame from on_frame's top-left at the frame's own stride, so GDI+ writes
      // straight into the frame and cannot reach past on_frame. The draw position is therefore
      // rebased to that corner.
      graphics.DrawImage(&picture, p.x - on_frame.left, p.y - on_frame.top);
      break;
    }
    default:
      break;
  }
}

DesktopDuplicator& TheDesktopDuplicator() {
  // Constructed on first call, which C++ makes thread-safe, and destroyed at process exit.
  static DesktopDuplicator engine;
  return engine;
}

}  // namespace deskgrab
