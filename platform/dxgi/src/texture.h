// A 2-D texture of 32-bit pixels: the acquired desktop image or one made by CreateTexture2D.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "backend.h"
#include "com/com_ptr.h"
#include "com_object.h"
#include "dxgi/d3d11_interfaces.h"

namespace dxgi::detail {

class Device;

// A 2-D texture. Its pixels are either a backend surface (the acquired desktop image, never written
// once made, so that a copy of it can share it instead of copying 8 MB a frame) or bytes of its own,
// made when first needed; until then it reads as black.
class Texture final : public ID3D11Texture2D, public IDXGISurface1, public IDXGIResource, public RefCount {
 public:
  Texture(com::ComPtr<Device> device, const D3D11_TEXTURE2D_DESC& desc,
          std::shared_ptr<const Surface> surface);
  ~Texture() override;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return Lookup(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
  DXGI_IMPLEMENT_OBJECT(nullptr)

  // ID3D11DeviceChild / ID3D11Resource / ID3D11Texture2D
  STDMETHODIMP_(void) GetDevice(ID3D11Device** device) override;
  STDMETHODIMP_(void) GetType(D3D11_RESOURCE_DIMENSION* dim) override {
    if (dim) *dim = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  }
  STDMETHODIMP_(void) GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
    if (desc) *desc = desc_;
  }
  // IDXGIDeviceSubObject
  STDMETHODIMP GetDevice(REFIID riid, void** ppv) override;
  // IDXGIResource
  STDMETHODIMP GetUsage(UINT* usage) override {
    if (!usage) return E_INVALIDARG;
    *usage = desc_.Usage;
    return S_OK;
  }
  // IDXGISurface
  STDMETHODIMP GetDesc(DXGI_SURFACE_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = {desc_.Width, desc_.Height, desc_.Format, desc_.SampleDesc};
    return S_OK;
  }
  STDMETHODIMP Map(DXGI_MAPPED_RECT* rect, UINT flags) override {
    if (!rect) return E_INVALIDARG;
    BYTE* bits = nullptr;
    UINT pitch = 0;
    const HRESULT hr = MapBits(flags & DXGI_MAP_WRITE, &bits, &pitch);
    if (FAILED(hr)) return hr;
    rect->pBits = bits;
    rect->Pitch = static_cast<INT>(pitch);
    return S_OK;
  }
  STDMETHODIMP Unmap() override { return UnmapBits(); }

  HRESULT MapBits(bool write, BYTE** bits, UINT* pitch) {
    std::lock_guard lock(mutex_);
    const UINT need = write ? D3D11_CPU_ACCESS_WRITE : D3D11_CPU_ACCESS_READ;
    if (!(desc_.CPUAccessFlags & need) || mapped_) return DXGI_ERROR_INVALID_CALL;
    if (surface_ && !write) {
      // Read straight from the shared surface; nobody writes it.
      *bits = const_cast<BYTE*>(surface_->bits);
      *pitch = surface_->pitch;
    } else {
      Own();
      *bits = owned_.data();
      *pitch = AlignedPitch(desc_.Width);
    }
    mapped_ = true;
    return S_OK;
  }
  HRESULT UnmapBits() {
    std::lock_guard lock(mutex_);
    if (!mapped_) return DXGI_ERROR_INVALID_CALL;
    mapped_ = false;
    return S_OK;
  }

  // Takes src's pixels when both have one size and format: its surface when it has one, else a copy.
  void CopyFrom(Texture& src) {
    if (&src == this) return;
    if (src.desc_.Width != desc_.Width || src.desc_.Height != desc_.Height ||
        src.desc_.Format != desc_.Format)
      return;
    std::scoped_lock lock(mutex_, src.mutex_);
    if (mapped_) return;
    if (src.surface_) {
      surface_ = src.surface_;
      owned_.clear();
      owned_.shrink_to_fit();
      return;
    }
    surface_.reset();
    if (src.owned_.empty()) {
      owned_.assign(static_cast<size_t>(AlignedPitch(desc_.Width)) * desc_.Height, 0);
    } else {
      owned_ = src.owned_;
    }
  }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface({{&IID_IUnknown, static_cast<ID3D11Texture2D*>(this)},
                          {&IID_ID3D11DeviceChild, static_cast<ID3D11Texture2D*>(this)},
                          {&IID_ID3D11Resource, static_cast<ID3D11Texture2D*>(this)},
                          {&IID_ID3D11Texture2D, static_cast<ID3D11Texture2D*>(this)},
                          {&IID_IDXGIObject, static_cast<IDXGISurface1*>(this)},
                          {&IID_IDXGIDeviceSubObject, static_cast<IDXGISurface1*>(this)},
                          {&IID_IDXGISurface, static_cast<IDXGISurface1*>(this)},
                          {&IID_IDXGISurface1, static_cast<IDXGISurface1*>(this)},
                          {&IID_IDXGIResource, static_cast<IDXGIResource*>(this)}},
                         riid, ppv);
  }

  // Caller holds the mutex: makes the pixels this texture's own, keeping what they show.
  void Own() {
    if (!owned_.empty()) return;
    const UINT pitch = AlignedPitch(desc_.Width);
    owned_.assign(static_cast<size_t>(pitch) * desc_.Height, 0);
    if (!surface_) return;
    const size_t row = std::min<size_t>(static_cast<size_t>(desc_.Width) * 4, surface_->pitch);
    for (UINT y = 0; y < std::min(desc_.Height, surface_->height); ++y)
      std::memcpy(owned_.data() + static_cast<size_t>(y) * pitch,
                  surface_->bits + static_cast<size_t>(y) * surface_->pitch, row);
    surface_.reset();
  }

  com::ComPtr<Device> device_;
  D3D11_TEXTURE2D_DESC desc_;
  std::shared_ptr<const Surface> surface_;
  std::vector<BYTE> owned_;
  std::mutex mutex_;
  bool mapped_ = false;
};

// The texture behind a resource of ours; null for anything else.
Texture* TextureOf(ID3D11Resource* resource);

}  // namespace dxgi::detail
