/*
 * Creates a raw byte buffer the CPU can read, a view onto it and a pack shader, all sized once at
 * construction. read_back dispatches the pack from an RGBA texture into the buffer, then copies
 * the whole buffer out through a single Map. pack and copy_rows_out can also be called separately,
 * and each copy_rows_out reads from the start of the buffer.
 */
#include "readback_stage.h"

#include <cstring>

#include "effect_kernels.h"
#include "exception.h"

namespace directx_filters {

readback_stage::readback_stage(ID3D11ComputeDevice* device, UINT width, UINT height)
    : width_(width), height_(height), stride_(width * 3) {
  const UINT size = stride_ * height;
  const D3D11_BUFFER_DESC desc{size,
                               D3D11_USAGE_DEFAULT,
                               D3D11_BIND_UNORDERED_ACCESS,
                               D3D11_CPU_ACCESS_READ,
                               D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS,
                               4};
  check(device->CreateBuffer(&desc, nullptr, bytes_.ReleaseAndGetAddressOf()));
  D3D11_UNORDERED_ACCESS_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_R32_TYPELESS;
  view.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  // Raw views count 32-bit elements, so the byte size is divided by 4. A 16 × 8 frame has a stride
  // of 48, a size of 384 bytes and 96 elements.
  view.Buffer = {0, size / 4, D3D11_BUFFER_UAV_FLAG_RAW};
  check(device->CreateUnorderedAccessView(bytes_.Get(), &view, bytes_view_.ReleaseAndGetAddressOf()));
  const auto code = pack_bytecode();
  check(device->CreateComputeShader(code.data(), code.size(), nullptr, pack_.ReleaseAndGetAddressOf()));
}

void readback_stage::read_back(ID3D11ComputeContext* context, ID3D11ShaderResourceView* source,
                               uint8_t* out) {
  pack(context, source);
  copy_out(context, out);
}

void readback_stage::pack(ID3D11ComputeContext* context, ID3D11ShaderResourceView* source) {
  ID3D11ShaderResourceView* const views[1] = {source};
  ID3D11UnorderedAccessView* const uavs[1] = {bytes_view_.Get()};
  context->CSSetShaderResources(0, 1, views);
  context->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
  context->CSSetShader(pack_.Get(), nullptr, 0);
  // There is one group along x per 4 columns, which divides exactly only when the width is a
  // multiple of 4, and one along y per 16 rows, rounded up. A 16 × 8 frame gives 4 × 1 groups.
  context->Dispatch(width_ / 4, (height_ + 15) / 16, 1);
}

void readback_stage::copy_out(ID3D11ComputeContext* context, uint8_t* out) {
  copy_rows_out(context, out, 0, height_);
}

void readback_stage::copy_rows_out(ID3D11ComputeContext* context, uint8_t* out, UINT first, UINT rows) {
  D3D11_MAPPED_SUBRESOURCE mapped{};
  check(context->Map(bytes_.Get(), 0, D3D11_MAP_READ, 0, &mapped));
  // Writes from byte stride × first of the caller's frame, but reads from the start of the mapped
  // buffer. A failed Map reaches check before any byte is copied.
  std::memcpy(out + static_cast<size_t>(stride_) * first, mapped.pData, static_cast<size_t>(stride_) * rows);
  context->Unmap(bytes_.Get(), 0);
}

}  // namespace directx_filters
