// The bindings every pass shares, and the reset done between the steps of a frame.
#pragma once

#include <d3d11.h>

namespace directx_filters {

struct pipeline_state {
  ID3D11ComputeContext* context;
  ID3D11SamplerState* sampler;
  ID3D11Buffer* constant_buffer;

  // Leaves nothing bound, so that no step sees the resources of the step before.
  void reset() const {
    ID3D11ShaderResourceView* const no_views[4] = {};
    ID3D11UnorderedAccessView* const no_uavs[4] = {};
    context->ClearState();
    context->CSSetShaderResources(0, 4, no_views);
    context->CSSetUnorderedAccessViews(0, 4, no_uavs, nullptr);
  }
};

}  // namespace directx_filters
