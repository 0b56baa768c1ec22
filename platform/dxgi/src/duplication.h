// IDXGIOutputDuplication over a backend's duplication source.
#pragma once

#include <memory>
#include <mutex>

#include "backend.h"
#include "com/com_ptr.h"
#include "com_object.h"
#include "device.h"
#include "dxgi/dxgi1_2_interfaces.h"

namespace dxgi::detail {

// Holds at most one acquired frame; once the source reports lost access it answers nothing else.
class Duplication final : public IDXGIOutputDuplication, public RefCount {
 public:
  // Takes sole ownership of the source; the device is the one whose textures wrap acquired frames.
  Duplication(com::ComPtr<IDXGIOutput1> output, com::ComPtr<Device> device,
              std::unique_ptr<DuplicationSource> source)
      : output_(std::move(output)), device_(std::move(device)), source_(std::move(source)) {}
  DXGI_IMPLEMENT_IUNKNOWN
  DXGI_IMPLEMENT_OBJECT(static_cast<IDXGIOutput1*>(output_.Get()))

  STDMETHODIMP_(void) GetDesc(DXGI_OUTDUPL_DESC* desc) override {
    if (!desc) return;
    std::lock_guard lock(mutex_);
    *desc = source_->Desc();
  }
  STDMETHODIMP AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info,
                                IDXGIResource** resource) override {
    if (!info || !resource) return E_INVALIDARG;
    *resource = nullptr;
    std::lock_guard lock(mutex_);
    // Lost access is checked before the held frame, so a lost duplication always reports
    // ACCESS_LOST here.
    if (lost_) return DXGI_ERROR_ACCESS_LOST;
    if (held_) return DXGI_ERROR_INVALID_CALL;
    AcquiredFrame frame;
    const HRESULT hr = source_->Acquire(timeout, &frame);
    // Once set, lost_ is never cleared, so every later Acquire, ReleaseFrame or pointer-shape call
    // fails too.
    if (hr == DXGI_ERROR_ACCESS_LOST) lost_ = true;
    if (FAILED(hr)) return hr;
    // Only a successful acquire marks a frame as held; on timeout or other errors the caller may
    // simply try again.
    held_ = true;
    *info = frame.info;
    // The frame's pixels are wrapped without copying, and the caller receives the new texture's
    // creation reference.
    Texture* texture = device_->WrapSurface(std::move(frame.surface));
    *resource = static_cast<IDXGIResource*>(texture);
    return S_OK;
  }
  STDMETHODIMP GetFrameDirtyRects(UINT, RECT*, UINT* required) override {
    std::lock_guard lock(mutex_);
    if (!held_) return DXGI_ERROR_INVALID_CALL;
    // Dirty and move rectangles are never reported: the count is always zero while a frame is
    // held.
    if (required) *required = 0;
    return S_OK;
  }
  STDMETHODIMP GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT* required) override {
    std::lock_guard lock(mutex_);
    if (!held_) return DXGI_ERROR_INVALID_CALL;
    if (required) *required = 0;
    return S_OK;
  }
  STDMETHODIMP GetFramePointerShape(UINT size, void* buffer, UINT* required,
                                    DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override {
    // Arguments are checked before taking the lock; a non-zero size with no buffer is refused.
    if (!required || !info || (size && !buffer)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (lost_) return DXGI_ERROR_ACCESS_LOST;
    if (!held_) return DXGI_ERROR_INVALID_CALL;
    return source_->PointerShape(size, buffer, required, info);
  }
  STDMETHODIMP MapDesktopSurface(DXGI_MAPPED_RECT*) override { return DXGI_ERROR_UNSUPPORTED; }
  STDMETHODIMP UnMapDesktopSurface() override { return DXGI_ERROR_INVALID_CALL; }
  STDMETHODIMP ReleaseFrame() override {
    std::lock_guard lock(mutex_);
    if (lost_) return DXGI_ERROR_ACCESS_LOST;
    if (!held_) return DXGI_ERROR_INVALID_CALL;
    // Only clears the flag, so the caller still holds the wrapped texture and must release it
    // itself.
    held_ = false;
    return S_OK;
  }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface(
        {{&IID_IUnknown, this}, {&IID_IDXGIObject, this}, {&IID_IDXGIOutputDuplication, this}}, riid, ppv);
  }
  com::ComPtr<IDXGIOutput1> output_;
  com::ComPtr<Device> device_;
  std::unique_ptr<DuplicationSource> source_;
  // Guards held_, lost_ and every call into the source.
  std::mutex mutex_;
  bool held_ = false;
  bool lost_ = false;
};

}  // namespace dxgi::detail
