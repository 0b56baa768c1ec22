// A Direct3D 11 device on one adapter, also reached as its IDXGIDevice1.
#pragma once

#include <atomic>
#include <memory>

#include "adapter.h"
#include "backend.h"
#include "com/com_ptr.h"
#include "com_object.h"
#include "dxgi/d3d11_interfaces.h"
#include "texture.h"

namespace dxgi::detail {

// One device per adapter; every context it hands out holds a reference to it, never the other way round.
class Device final : public ID3D11Device, public IDXGIDevice1, public RefCount {
 public:
  explicit Device(com::ComPtr<Adapter> adapter) : adapter_(std::move(adapter)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return Lookup(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
  DXGI_IMPLEMENT_OBJECT(static_cast<IDXGIAdapter1*>(adapter_.Get()))

  STDMETHODIMP CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                               ID3D11Texture2D** texture) override {
    if (!desc || !texture) return E_INVALIDARG;
    *texture = nullptr;
    const bool format_ok = desc->Format == DXGI_FORMAT_B8G8R8A8_UNORM ||
                           desc->Format == DXGI_FORMAT_B8G8R8X8_UNORM ||
                           desc->Format == DXGI_FORMAT_R8G8B8A8_UNORM;
    if (!format_ok || desc->Width == 0 || desc->Height == 0 || desc->Width > 16384 || desc->Height > 16384 ||
        desc->MipLevels > 1 || desc->ArraySize != 1 || desc->SampleDesc.Count != 1)
      return E_INVALIDARG;
    if (desc->Usage == D3D11_USAGE_STAGING && desc->BindFlags != 0) return E_INVALIDARG;
    D3D11_TEXTURE2D_DESC d = *desc;
    d.MipLevels = 1;
    auto* t = new Texture(com::ComPtr<Device>(this), d, nullptr);
    if (initial && initial->pSysMem) {
      BYTE* bits = nullptr;
      UINT pitch = 0;
      // Fill through a temporary write mapping whatever the texture's CPU access.
      D3D11_TEXTURE2D_DESC writable = d;
      writable.CPUAccessFlags |= D3D11_CPU_ACCESS_WRITE;
      auto* filler = new Texture(com::ComPtr<Device>(this), writable, nullptr);
      if (SUCCEEDED(filler->MapBits(true, &bits, &pitch))) {
        for (UINT y = 0; y < d.Height; ++y)
          std::memcpy(
              bits + static_cast<size_t>(y) * pitch,
              static_cast<const BYTE*>(initial->pSysMem) + static_cast<size_t>(y) * initial->SysMemPitch,
              static_cast<size_t>(d.Width) * 4);
        filler->UnmapBits();
        t->CopyFrom(*filler);
      }
      filler->Release();
    }
    *texture = t;
    return S_OK;
  }
  STDMETHODIMP_(D3D_FEATURE_LEVEL) GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
  // Each call hands out a context of its own: they all act on this device alike, and none keeps the
  // device from going (a context holds the device, never the other way round).
  STDMETHODIMP_(void) GetImmediateContext(ID3D11DeviceContext** context) override;
  STDMETHODIMP GetAdapter(IDXGIAdapter** adapter) override {
    if (!adapter) return E_INVALIDARG;
    *adapter = adapter_.Get();
    adapter_->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetMaximumFrameLatency(UINT latency) override {
    if (latency > 16) return DXGI_ERROR_INVALID_CALL;
    latency_ = latency ? latency : 3;
    return S_OK;
  }
  STDMETHODIMP GetMaximumFrameLatency(UINT* latency) override {
    if (!latency) return DXGI_ERROR_INVALID_CALL;
    *latency = latency_;
    return S_OK;
  }

  Adapter* adapter() const { return adapter_.Get(); }
  // A texture over the backend's pixels, as AcquireNextFrame hands it out.
  Texture* WrapSurface(std::shared_ptr<const Surface> surface) {
    D3D11_TEXTURE2D_DESC d{surface->width, surface->height,     1, 1, DXGI_FORMAT_B8G8R8A8_UNORM,
                           {1, 0},         D3D11_USAGE_DEFAULT, 0, 0, 0};
    return new Texture(com::ComPtr<Device>(this), d, std::move(surface));
  }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface({{&IID_IUnknown, static_cast<ID3D11Device*>(this)},
                          {&IID_ID3D11Device, static_cast<ID3D11Device*>(this)},
                          {&IID_IDXGIObject, static_cast<IDXGIDevice1*>(this)},
                          {&IID_IDXGIDevice, static_cast<IDXGIDevice1*>(this)},
                          {&IID_IDXGIDevice1, static_cast<IDXGIDevice1*>(this)}},
                         riid, ppv);
  }
  com::ComPtr<Adapter> adapter_;
  std::atomic<UINT> latency_{3};
};

}  // namespace dxgi::detail
