/*
 * Out-of-line members of the texture. The constructor takes over the device and surface pointers.
 * The texture hands its device out with a reference added.
 */
#include "texture.h"

#include <algorithm>
#include <cstring>

#include "device.h"

namespace dxgi::detail {

Texture::Texture(com::ComPtr<Device> device, const D3D11_TEXTURE2D_DESC& desc,
                 std::shared_ptr<const Surface> surface)
    : device_(std::move(device)), desc_(desc), surface_(std::move(surface)) {}

Texture::~Texture() = default;

void Texture::GetDevice(ID3D11Device** device) {
  if (!device) return;
  *device = device_.Get();
  device_->AddRef();
}

HRESULT Texture::GetDevice(REFIID riid, void** ppv) {
  return device_->QueryInterface(riid, ppv);
}

Texture* TextureOf(ID3D11Resource* resource) {
  // The dynamic_cast gives null for a resource that is not one of ours.
  return resource ? dynamic_cast<Texture*>(resource) : nullptr;
}

}  // namespace dxgi::detail
