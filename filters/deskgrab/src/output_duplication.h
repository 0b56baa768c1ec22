// One duplicated output and what copying from it needs. Copies share the references; members are
// released in reverse order: duplication, output, context, device, adapter.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <objbase.h>

namespace deskgrab {

struct OutputDuplication {
  com::ComPtr<IDXGIAdapter1> adapter;
  com::ComPtr<ID3D11Device> device;  // one per adapter, shared by its outputs
  com::ComPtr<ID3D11DeviceContext> context;
  com::ComPtr<IDXGIOutput1> output;
  com::ComPtr<IDXGIOutputDuplication> duplication;
};

}  // namespace deskgrab
