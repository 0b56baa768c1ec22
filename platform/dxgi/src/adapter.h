// An adapter of the backend, as IDXGIAdapter1; its outputs are those it had when enumerated.
#pragma once

#include "backend.h"
#include "com/com_ptr.h"
#include "com_object.h"
#include "dxgi/dxgi_interfaces.h"
#include "factory.h"

namespace dxgi::detail {

class Adapter final : public IDXGIAdapter1, public RefCount {
 public:
  Adapter(com::ComPtr<Factory> factory, size_t index, AdapterRecord record);
  DXGI_IMPLEMENT_IUNKNOWN
  DXGI_IMPLEMENT_OBJECT(static_cast<IDXGIFactory1*>(factory_.Get()))
  STDMETHODIMP EnumOutputs(UINT index, IDXGIOutput** output) override;
  STDMETHODIMP GetDesc(DXGI_ADAPTER_DESC* desc) override;
  STDMETHODIMP GetDesc1(DXGI_ADAPTER_DESC1* desc) override;

  const std::shared_ptr<Backend>& backend() const { return factory_->backend(); }
  size_t index() const { return index_; }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface({{&IID_IUnknown, static_cast<IDXGIAdapter1*>(this)},
                          {&IID_IDXGIObject, this},
                          {&IID_IDXGIAdapter, this},
                          {&IID_IDXGIAdapter1, this}},
                         riid, ppv);
  }
  com::ComPtr<Factory> factory_;
  size_t index_;
  AdapterRecord record_;
};

// The adapter behind any IDXGIAdapter of ours; null for foreign objects.
Adapter* AdapterOf(IUnknown* object);

}  // namespace dxgi::detail
