// The DXGI factory: the adapters of the backend as they were when it was made.
#pragma once

#include <memory>
#include <vector>

#include "backend.h"
#include "com_object.h"
#include "dxgi/dxgi_interfaces.h"

namespace dxgi::detail {

class Factory final : public IDXGIFactory1, public RefCount {
 public:
  explicit Factory(std::shared_ptr<Backend> backend);
  DXGI_IMPLEMENT_IUNKNOWN
  DXGI_IMPLEMENT_OBJECT(nullptr)
  STDMETHODIMP EnumAdapters(UINT index, IDXGIAdapter** adapter) override;
  STDMETHODIMP EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
  STDMETHODIMP_(BOOL) IsCurrent() override;

  const std::shared_ptr<Backend>& backend() const { return backend_; }

 private:
  // Every DXGI interface maps to the same object; IUnknown goes through IDXGIFactory1 so its
  // pointer comes from one fixed base.
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface({{&IID_IUnknown, static_cast<IDXGIFactory1*>(this)},
                          {&IID_IDXGIObject, this},
                          {&IID_IDXGIFactory, this},
                          {&IID_IDXGIFactory1, this}},
                         riid, ppv);
  }
  std::shared_ptr<Backend> backend_;
  // Backend generation read at construction; IsCurrent turns FALSE as soon as the backend reports
  // another.
  unsigned long long generation_;
  // Adapters as listed when the factory was made and never refreshed, so an adapter index stays
  // tied to this list.
  std::vector<AdapterRecord> adapters_;
};

}  // namespace dxgi::detail
