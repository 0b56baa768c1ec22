// One effect: its compute shader and the values it puts into the constant block before each run.
#pragma once

#include <d3d11.h>

#include <cstdint>

#include "com/com_ptr.h"
#include "effect_spans.h"
#include "pipeline_state.h"

namespace directx_filters {

// Where a pass puts the record's parameters in the constant block.
enum class parameter_layout { none, one, two, three_a, three_b };

parameter_layout layout_of(uint32_t type);

class effect_pass {
 public:
  effect_pass(ID3D11ComputeDevice* device, uint32_t type);
  void set_size(float width, float height) {
    width_ = width;
    height_ = height;
  }
  void set_parameters(float p0, float p1, float p2) {
    params_[0] = p0;
    params_[1] = p1;
    params_[2] = p2;
  }
  void run(ID3D11ShaderResourceView* source, ID3D11UnorderedAccessView* target,
           const pipeline_state& state) const;
  // Point effects, sharpen and blur only: the same pass from the upload's packed bytes straight into the
  // readback's, for a frame of one size in and out, with the bytes that unpack, run and pack give; the band
  // says which rows each buffer holds from its start.
  bool fuses() const { return fused_ != nullptr; }
  void run_fused(ID3D11ShaderResourceView* bytes_in, ID3D11UnorderedAccessView* bytes_out,
                 const fused_band& band, const pipeline_state& state) const;

 private:
  void dispatch(ID3D11ComputeShader* shader, ID3D11ShaderResourceView* source,
                ID3D11UnorderedAccessView* target, const pipeline_state& state,
                const fused_band* band = nullptr) const;

  com::ComPtr<ID3D11ComputeShader> shader_;
  com::ComPtr<ID3D11ComputeShader> fused_;
  parameter_layout layout_;
  float width_ = 1, height_ = 1;
  float params_[3] = {};
};

}  // namespace directx_filters
