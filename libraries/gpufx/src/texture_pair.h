// An RGBA texture of the output size with the views through which passes read and write it.
#pragma once

#include <d3d11.h>

#include "com/com_ptr.h"

namespace directx_filters {

struct texture_pair {
  com::ComPtr<ID3D11ShaderResourceView> srv;
  com::ComPtr<ID3D11Texture2D> texture;
  com::ComPtr<ID3D11UnorderedAccessView> uav;

  texture_pair(ID3D11ComputeDevice* device, UINT width, UINT height, UINT bind_flags);
};

}  // namespace directx_filters
