/*
 * Implements the DXGI factory over a display backend. CreateDXGIFactory1 first lets the current
 * backend accept or refuse the request. Each factory then hands out adapters from the list it
 * copied when it was made. IsCurrent compares the backend's present generation with the one
 * recorded at that time.
 */
#include "factory.h"

#include "adapter.h"

namespace dxgi::detail {

Factory::Factory(std::shared_ptr<Backend> backend)
    : backend_(std::move(backend)), generation_(backend_->Generation()), adapters_(backend_->Adapters()) {}

HRESULT Factory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = nullptr;
  // Indices are checked against the copied list, so adapters the backend gains later are not found
  // here.
  if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
  *adapter = new Adapter(com::ComPtr<Factory>(this), index, adapters_[index]);
  return S_OK;
}

HRESULT Factory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
  IDXGIAdapter1* a = nullptr;
  // A null out pointer is passed on as null, so EnumAdapters1 rejects it with E_INVALIDARG.
  const HRESULT hr = EnumAdapters1(index, adapter ? &a : nullptr);
  if (adapter) *adapter = a;
  return hr;
}

BOOL Factory::IsCurrent() {
  return backend_->Generation() == generation_ ? TRUE : FALSE;
}

}  // namespace dxgi::detail

using dxgi::detail::CurrentBackend;
using dxgi::detail::Factory;

HRESULT CreateDXGIFactory1(REFIID riid, void** ppFactory) {
  if (!ppFactory) return E_INVALIDARG;
  *ppFactory = nullptr;
  auto backend = CurrentBackend();
  const HRESULT hr = backend->CreateFactory();
  if (FAILED(hr)) return hr;
  auto* factory = new Factory(std::move(backend));
  const HRESULT qi = factory->QueryInterface(riid, ppFactory);
  factory->Release();
  return qi;
}
