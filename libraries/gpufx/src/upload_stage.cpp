/*
 * Creates a CPU-writable byte buffer, its raw view, an RGBA texture of the same size and the
 * unpack shader, all at construction. upload maps the buffer, copies the whole frame into it, and
 * dispatches unpack from the buffer into the texture that later passes read through view.
 * copy_rows_in and unpack can also be called separately to move part of a frame.
 */
#include "upload_stage.h"

#include <cstring>

#include "effect_kernels.h"
#include "exception.h"

namespace directx_filters {

upload_stage::upload_stage(ID3D11ComputeDevice* device, UINT width, UINT height)
    : texture_(device, width, height, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS),
      width_(width),
      height_(height),
      stride_(width * 3) {
  const D3D11_BUFFER_DESC desc{stride_ * height,
                               D3D11_USAGE_DYNAMIC,
                               D3D11_BIND_SHADER_RESOURCE,
                               D3D11_CPU_ACCESS_WRITE,
                               D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS,
                               4};
  check(device->CreateBuffer(&desc, nullptr, bytes_.ReleaseAndGetAddressOf()));
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_R32_TYPELESS;
  view.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
  // The count is in 32-bit elements, width × 3 × height / 4, which is 96 for a 16 × 8 frame.
  view.BufferEx = {0, stride_ * height / 4, D3D11_BUFFEREX_SRV_FLAG_RAW};
  check(device->CreateShaderResourceView(bytes_.Get(), &view, bytes_view_.ReleaseAndGetAddressOf()));
  const auto code = unpack_bytecode();
  check(device->CreateComputeShader(code.data(), code.size(), nullptr, unpack_.ReleaseAndGetAddressOf()));
}

void upload_stage::upload(ID3D11ComputeContext* context, const uint8_t* in) {
  copy_in(context, in);
  unpack(context);
}

void upload_stage::copy_in(ID3D11ComputeContext* context, const uint8_t* in) {
  copy_rows_in(context, in, 0, height_);
}

void upload_stage::copy_rows_in(ID3D11ComputeContext* context, const uint8_t* in, UINT first, UINT rows) {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // WRITE_DISCARD returns memory whose old contents are undefined. Each call therefore fills the
  // start of the buffer again, and only the rows copied by that call are valid.
  check(context->Map(bytes_.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped));
  std::memcpy(mapped.pData, in + static_cast<size_t>(stride_) * first, static_cast<size_t>(stride_) * rows);
  context->Unmap(bytes_.Get(), 0);
}

void upload_stage::unpack(ID3D11ComputeContext* context) {
  ID3D11ShaderResourceView* const views[1] = {bytes_view_.Get()};
  ID3D11UnorderedAccessView* const uavs[1] = {texture_.uav.Get()};
  context->CSSetShaderResources(0, 1, views);
  context->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
  context->CSSetShader(unpack_.Get(), nullptr, 0);
  // Sized the same way as the pack: width / 4 groups by height / 16 groups, rounded up.
  context->Dispatch(width_ / 4, (height_ + 15) / 16, 1);
}

}  // namespace directx_filters
