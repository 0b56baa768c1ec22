/*
 * Creates one single-level, single-sample RGBA8 texture, plus a shader-resource view and an
 * unordered-access view on its only mip level.
 */
#include "texture_pair.h"

#include "exception.h"

namespace directx_filters {

texture_pair::texture_pair(ID3D11ComputeDevice* device, UINT width, UINT height, UINT bind_flags) {
  const D3D11_TEXTURE2D_DESC desc{
      width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, bind_flags, 0, 0};
  // Both views are always created, so bind_flags must include D3D11_BIND_SHADER_RESOURCE and
  // D3D11_BIND_UNORDERED_ACCESS; otherwise view creation fails and check receives the error.
  check(device->CreateTexture2D(&desc, nullptr, texture.ReleaseAndGetAddressOf()));
  D3D11_SHADER_RESOURCE_VIEW_DESC srv_desc{};
  srv_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  srv_desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  srv_desc.Texture2D = {0, 1};
  check(device->CreateShaderResourceView(texture.Get(), &srv_desc, srv.ReleaseAndGetAddressOf()));
  D3D11_UNORDERED_ACCESS_VIEW_DESC uav_desc{};
  uav_desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  uav_desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
  uav_desc.Texture2D = {0};
  check(device->CreateUnorderedAccessView(texture.Get(), &uav_desc, uav.ReleaseAndGetAddressOf()));
}

}  // namespace directx_filters
