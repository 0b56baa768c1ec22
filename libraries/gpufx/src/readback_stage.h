// Output side of a frame: the final RGBA texture packed into bytes and read back. The compute device
// shares the processor's memory, so the byte buffer the pack writes is mapped for reading itself (a
// default buffer with CPU read access, as Direct3D 11.3 allows where the device maps default buffers):
// no staging copy.
#pragma once

#include <d3d11.h>

#include <cstdint>

#include "com/com_ptr.h"

namespace directx_filters {

class readback_stage {
 public:
  readback_stage(ID3D11ComputeDevice* device, UINT width, UINT height);
  // pack then copy_out.
  void read_back(ID3D11ComputeContext* context, ID3D11ShaderResourceView* source, uint8_t* out);
  // The RGBA texture into the byte buffer.
  void pack(ID3D11ComputeContext* context, ID3D11ShaderResourceView* source);
  // The byte buffer into the caller's bytes.
  void copy_out(ID3D11ComputeContext* context, uint8_t* out);
  // The start of the byte buffer into rows first .. first + rows − 1 of the caller's frame.
  void copy_rows_out(ID3D11ComputeContext* context, uint8_t* out, UINT first, UINT rows);
  ID3D11UnorderedAccessView* bytes_view() const { return bytes_view_.Get(); }

 private:
  com::ComPtr<ID3D11Buffer> bytes_;
  com::ComPtr<ID3D11UnorderedAccessView> bytes_view_;
  com::ComPtr<ID3D11ComputeShader> pack_;
  UINT width_, height_, stride_;
};

}  // namespace directx_filters
