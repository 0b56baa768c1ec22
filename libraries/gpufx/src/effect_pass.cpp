/*
 * Builds one effect's compute shader, plus a fused variant when fused_bytecode returns any bytes,
 * which fuses() then reports. On each run, dispatch fills a zeroed 336-byte constant block with
 * the size, the parameters placed by the type's layout and an optional band. It then binds the
 * shader, source, target, sampler and constants, and dispatches groups over 8-pixel steps of width
 * and rows. set_size and set_parameters must come before run or run_fused, since dispatch reads
 * only the stored values.
 */
#include "effect_pass.h"

#include <cmath>
#include <cstring>

#include "effect_kernels.h"
#include "exception.h"

namespace directx_filters {

// Types not listed, including ones past the effect count, get none, so only width and height reach
// the shader.
parameter_layout layout_of(uint32_t type) {
  switch (type) {
    case 1:
    case 12:
    case 13:
    case 15:
    case 16:
      return parameter_layout::one;
    case 8:
    case 9:
      return parameter_layout::two;
    case 5:
      return parameter_layout::three_a;
    case 2:
      return parameter_layout::three_b;
    default:
      return parameter_layout::none;
  }
}

// Any failing CreateComputeShader throws through check, so no pass exists with a missing shader.
effect_pass::effect_pass(ID3D11ComputeDevice* device, uint32_t type) : layout_(layout_of(type)) {
  const auto code = effect_bytecode(type);
  check(device->CreateComputeShader(code.data(), code.size(), nullptr, shader_.ReleaseAndGetAddressOf()));
  const auto fused = fused_bytecode(type);
  if (!fused.empty())
    check(device->CreateComputeShader(fused.data(), fused.size(), nullptr, fused_.ReleaseAndGetAddressOf()));
}

void effect_pass::run(ID3D11ShaderResourceView* source, ID3D11UnorderedAccessView* target,
                      const pipeline_state& state) const {
  dispatch(shader_.Get(), source, target, state);
}

void effect_pass::run_fused(ID3D11ShaderResourceView* bytes_in, ID3D11UnorderedAccessView* bytes_out,
                            const fused_band& band, const pipeline_state& state) const {
  dispatch(fused_.Get(), bytes_in, bytes_out, state, &band);
}

void effect_pass::dispatch(ID3D11ComputeShader* shader, ID3D11ShaderResourceView* source,
                           ID3D11UnorderedAccessView* target, const pipeline_state& state,
                           const fused_band* band) const {
  // Zeroed so that slots a layout leaves unset read as zero rather than stale values.
  float block[84] = {};  // 21 float4 slots
  static_assert(sizeof(block) == 336);
  block[0] = width_;
  block[1] = height_;
  switch (layout_) {
    case parameter_layout::none:
      break;
    case parameter_layout::one:
      block[2] = params_[0];
      break;
    case parameter_layout::two:
      block[2] = params_[0];
      block[3] = params_[1];
      break;
    // Starts at block[4], the second float4, leaving block[2] and block[3] zero.
    case parameter_layout::three_a:
      block[4] = params_[0];
      block[5] = params_[1];
      block[6] = params_[2];
      break;
    // p0 is dropped: a record with p1 = 0.5, p2 = 2 writes 0.5 to block[2] and 2 to block[4].
    case parameter_layout::three_b:
      block[2] = params_[1];
      block[4] = params_[2];
      break;
  }
  // The band must fit between kFusedBandFloat and the end of the 84 floats.
  if (band) std::memcpy(block + kFusedBandFloat, band, sizeof(*band));
  // A null box updates the whole buffer, which the processor creates at the same 336 bytes.
  state.context->UpdateSubresource(state.constant_buffer, 0, nullptr, block, 0, 0);
  state.context->CSSetShader(shader, nullptr, 0);
  state.context->CSSetShaderResources(0, 1, &source);
  state.context->CSSetUnorderedAccessViews(0, 1, &target, nullptr);
  state.context->CSSetSamplers(0, 1, &state.sampler);
  state.context->CSSetConstantBuffers(0, 1, &state.constant_buffer);
  // Width 1916, height 1080 gives ceil(239.5) = 240 by 135 groups; a band of 50 rows gives
  // ceil(6.25) = 7, so partial groups are covered.
  const float rows = band ? band->out_rows : height_;
  state.context->Dispatch(static_cast<UINT>(std::ceil(width_ / 8)), static_cast<UINT>(std::ceil(rows / 8)),
                          1);
}

}  // namespace directx_filters
