// The immediate context of a device: copies between textures and CPU mappings.
#pragma once

#include "com/com_ptr.h"
#include "com_object.h"
#include "dxgi/d3d11_interfaces.h"
#include "texture.h"

namespace dxgi::detail {

// Only declared here, so this header does not include device.h; Context's members that touch the
// device are defined in the .cpp.
class Device;

class Context final : public ID3D11DeviceContext, public RefCount {
 public:
  explicit Context(com::ComPtr<Device> device);
  ~Context() override;
  DXGI_IMPLEMENT_IUNKNOWN
  STDMETHODIMP_(void) GetDevice(ID3D11Device** device) override;
  // Does nothing unless both resources resolve to textures.
  STDMETHODIMP_(void) CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override {
    Texture* to = TextureOf(dst);
    Texture* from = TextureOf(src);
    if (to && from) to->CopyFrom(*from);
  }
  STDMETHODIMP Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT,
                   D3D11_MAPPED_SUBRESOURCE* mapped) override {
    Texture* texture = TextureOf(resource);
    if (!texture || subresource != 0 || !mapped) return E_INVALIDARG;
    BYTE* bits = nullptr;
    UINT pitch = 0;
    // Every map type other than read asks for write access, and any mapping failure comes back as
    // E_INVALIDARG.
    const HRESULT hr = texture->MapBits(type != D3D11_MAP_READ, &bits, &pitch);
    if (FAILED(hr)) return E_INVALIDARG;
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    *mapped = {bits, pitch, pitch * desc.Height};
    return S_OK;
  }
  STDMETHODIMP_(void) Unmap(ID3D11Resource* resource, UINT) override {
    if (Texture* texture = TextureOf(resource)) texture->UnmapBits();
  }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface(
        {{&IID_IUnknown, this}, {&IID_ID3D11DeviceChild, this}, {&IID_ID3D11DeviceContext, this}}, riid, ppv);
  }
  // Keeps the device alive for as long as this context lives.
  com::ComPtr<Device> device_;
};

}  // namespace dxgi::detail
