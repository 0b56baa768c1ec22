/*
 * Creates Direct3D 11 devices and their immediate contexts. D3D11CreateDevice checks its arguments
 * and resolves an adapter, either the caller's or the first one a new factory enumerates. It has
 * that adapter's backend create a device at the adapter's index and only then builds the Device
 * object.
 */
#include "device.h"

#include "device_context.h"

namespace dxgi::detail {

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
  // Each call makes a new Context holding its own reference to this device; a null out pointer
  // gets nothing.
  if (context) *context = new Context(com::ComPtr<Device>(this));
}

}  // namespace dxgi::detail

using dxgi::detail::Adapter;
using dxgi::detail::Device;

HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
                          UINT /*Flags*/, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                          UINT SDKVersion, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                          ID3D11DeviceContext** ppImmediateContext) {
  if (ppDevice) *ppDevice = nullptr;
  if (ppImmediateContext) *ppImmediateContext = nullptr;
  // A software module or a different SDK version is refused before any adapter is looked up.
  if (SDKVersion != D3D11_SDK_VERSION || Software) return E_INVALIDARG;
  // Without an adapter the first one of the backend in use is taken, as a hardware driver would be.
  com::ComPtr<IDXGIAdapter1> own;
  Adapter* adapter = dxgi::detail::AdapterOf(pAdapter);
  if (pAdapter) {
    // A given adapter must resolve to one of ours and come with driver type unknown; without one,
    // only the hardware type is accepted.
    if (!adapter || DriverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
  } else {
    if (DriverType != D3D_DRIVER_TYPE_HARDWARE) return E_INVALIDARG;
    com::ComPtr<IDXGIFactory1> factory;
    HRESULT hr =
        CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr)) hr = factory->EnumAdapters1(0, own.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return DXGI_ERROR_UNSUPPORTED;
    adapter = static_cast<Adapter*>(own.Get());
  }
  if (pFeatureLevels && FeatureLevels) {
    bool any = false;
    // One requested level at or below 11_0 is enough: {11_1, 10_0} passes through 10_0, yet 11_0
    // is what gets reported.
    for (UINT i = 0; i < FeatureLevels; ++i) any = any || pFeatureLevels[i] <= D3D_FEATURE_LEVEL_11_0;
    if (!any) return E_INVALIDARG;
  }
  const HRESULT hr = adapter->backend()->CreateDevice(adapter->index());
  if (FAILED(hr)) return hr;
  if (pFeatureLevel) *pFeatureLevel = D3D_FEATURE_LEVEL_11_0;
  auto* device = new Device(com::ComPtr<Adapter>(adapter));
  if (ppImmediateContext) device->GetImmediateContext(ppImmediateContext);
  // Without a device out pointer the creation reference is dropped, and a context handed out above
  // keeps the device alive through its own reference.
  if (ppDevice)
    *ppDevice = device;
  else
    device->Release();
  return S_OK;
}
