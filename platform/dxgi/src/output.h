// An output of an adapter, as IDXGIOutput1.
#pragma once

#include "adapter.h"
#include "backend.h"
#include "com/com_ptr.h"
#include "com_object.h"
#include "device.h"
#include "duplication.h"
#include "dxgi/dxgi1_2_interfaces.h"

namespace dxgi::detail {

// Stands for one output by adapter index and position. It keeps the record seen at creation and a
// pointer to the adapter that owns it.
class Output final : public IDXGIOutput1, public RefCount {
 public:
  Output(com::ComPtr<Adapter> adapter, size_t index, OutputRecord record)
      : adapter_(std::move(adapter)), index_(index), record_(std::move(record)) {}
  DXGI_IMPLEMENT_IUNKNOWN
  DXGI_IMPLEMENT_OBJECT(static_cast<IDXGIAdapter1*>(adapter_.Get()))

  STDMETHODIMP GetDesc(DXGI_OUTPUT_DESC* desc) override {
    if (!desc) return E_INVALIDARG;
    // The snapshot is the fallback when the output is gone or its position now holds another
    // monitor.
    OutputRecord now = record_;
    // The display as it is now, when it is still the one this object stands for.
    const auto adapters = adapter_->backend()->Adapters();
    if (adapter_->index() < adapters.size() && index_ < adapters[adapter_->index()].outputs.size()) {
      const auto& current = adapters[adapter_->index()].outputs[index_];
      // A matching monitor handle is taken to mean the same display is still in that slot.
      if (current.monitor == record_.monitor) now = current;
    }
    CopyName(desc->DeviceName, now.name);
    desc->DesktopCoordinates = now.desktop;
    desc->AttachedToDesktop = now.attached ? TRUE : FALSE;
    desc->Rotation = now.rotation;
    desc->Monitor = now.monitor;
    return S_OK;
  }
  STDMETHODIMP DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override {
    if (!duplication) return E_INVALIDARG;
    *duplication = nullptr;
    com::ComPtr<ID3D11Device> d3d;
    // Any object that yields ID3D11Device is accepted at first, but it must also be this library's
    // Device, else E_INVALIDARG.
    if (!device || FAILED(device->QueryInterface(IID_ID3D11Device,
                                                 reinterpret_cast<void**>(d3d.ReleaseAndGetAddressOf()))))
      return E_INVALIDARG;
    auto* ours = dynamic_cast<Device*>(d3d.Get());
    if (!ours) return E_INVALIDARG;
    // Attachment is judged from the creation snapshot, not from the current state.
    if (!record_.attached) return DXGI_ERROR_UNSUPPORTED;
    std::unique_ptr<DuplicationSource> source;
    // The backend picks the display by the adapter's index and this output's position, and any
    // failure it reports is returned unchanged.
    const HRESULT hr = adapter_->backend()->Duplicate(adapter_->index(), index_, &source);
    if (FAILED(hr)) return hr;
    *duplication =
        new Duplication(com::ComPtr<IDXGIOutput1>(this), com::ComPtr<Device>(ours), std::move(source));
    return S_OK;
  }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface({{&IID_IUnknown, this},
                          {&IID_IDXGIObject, this},
                          {&IID_IDXGIOutput, this},
                          {&IID_IDXGIOutput1, this}},
                         riid, ppv);
  }
  com::ComPtr<Adapter> adapter_;
  // Position among the adapter's outputs, used both to refresh GetDesc and to request duplication.
  size_t index_;
  OutputRecord record_;
};

}  // namespace dxgi::detail
