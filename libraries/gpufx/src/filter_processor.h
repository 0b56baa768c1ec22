// One Direct3D 11 device and everything a chain of effects needs on it, all made up front; runs a
// chain of records over one packed 24-bit frame at a time.
#pragma once

#include <d3d11.h>

#include <array>
#include <cstdint>
#include <memory>

#include "com/com_ptr.h"
#include "directx_filters_record.h"
#include "effect_pass.h"
#include "pipeline_state.h"
#include "projection_pipeline.h"
#include "readback_stage.h"
#include "texture_pair.h"
#include "upload_stage.h"

namespace directx_filters {

class filter_processor {
 public:
  // Throws exception (E_INVALIDARG for sizes that are zero or widths not a multiple of 4).
  filter_processor(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h);
  filter_processor(const filter_processor&) = delete;
  filter_processor& operator=(const filter_processor&) = delete;

  void run(const filter_description* records, uint32_t count, const uint8_t* in, uint8_t* out);

 private:
  void run_effect(const filter_description& record, ID3D11ShaderResourceView* source,
                  ID3D11UnorderedAccessView* target);
  // A single point effect, sharpen or blur at one size, from the caller's bytes to the caller's bytes.
  void run_fused(const filter_description& record, const uint8_t* in, uint8_t* out);
  void copy_frame(const uint8_t* in, uint8_t* out) const;

  com::ComPtr<ID3D11ComputeDevice> device_;
  com::ComPtr<ID3D11ComputeContext> context_;
  com::ComPtr<ID3D11SamplerState> sampler_;
  com::ComPtr<ID3D11Buffer> constant_buffer_;
  uint32_t in_w_, in_h_, out_w_, out_h_;
  pipeline_state state_{};
  std::unique_ptr<texture_pair> texture_a_, texture_b_;
  std::array<std::unique_ptr<effect_pass>, 17> passes_;
  std::unique_ptr<projection_pipeline> equirectangular_, cube_map_;
  std::unique_ptr<upload_stage> upload_;
  std::unique_ptr<readback_stage> readback_;
};

}  // namespace directx_filters
