// Input side of a frame: the caller's packed bytes into a dynamic buffer, unpacked into an RGBA texture.
#pragma once

#include <d3d11.h>

#include <cstdint>

#include "com/com_ptr.h"
#include "pipeline_state.h"
#include "texture_pair.h"

namespace directx_filters {

class upload_stage {
 public:
  upload_stage(ID3D11ComputeDevice* device, UINT width, UINT height);
  // copy_in then unpack.
  void upload(ID3D11ComputeContext* context, const uint8_t* in);
  // The caller's bytes into the byte buffer.
  void copy_in(ID3D11ComputeContext* context, const uint8_t* in);
  // Rows first .. first + rows − 1 of the caller's frame into the start of the byte buffer.
  void copy_rows_in(ID3D11ComputeContext* context, const uint8_t* in, UINT first, UINT rows);
  // The byte buffer into the RGBA texture.
  void unpack(ID3D11ComputeContext* context);
  ID3D11ShaderResourceView* view() const { return texture_.srv.Get(); }
  ID3D11ShaderResourceView* bytes_view() const { return bytes_view_.Get(); }

 private:
  texture_pair texture_;
  com::ComPtr<ID3D11Buffer> bytes_;
  com::ComPtr<ID3D11ShaderResourceView> bytes_view_;
  com::ComPtr<ID3D11ComputeShader> unpack_;
  UINT width_, height_, stride_;
};

}  // namespace directx_filters
