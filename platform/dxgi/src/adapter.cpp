/*
 * Implements the backend's adapter object. EnumOutputs wraps each stored output record in an
 * Output tied to this adapter, GetDesc1 and GetDesc fill descriptions from the record held since
 * enumeration, and AdapterOf recovers the concrete Adapter behind any interface pointer.
 */
#include "adapter.h"

#include <algorithm>
#include <cstring>

#include "output.h"

namespace dxgi::detail {

Adapter::Adapter(com::ComPtr<Factory> factory, size_t index, AdapterRecord record)
    : factory_(std::move(factory)), index_(index), record_(std::move(record)) {}

HRESULT Adapter::EnumOutputs(UINT index, IDXGIOutput** output) {
  if (!output) return E_INVALIDARG;
  *output = nullptr;
  if (index >= record_.outputs.size()) return DXGI_ERROR_NOT_FOUND;
  *output = new Output(com::ComPtr<Adapter>(this), index, record_.outputs[index]);
  return S_OK;
}

HRESULT Adapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = {};
  CopyName(desc->Description, record_.description);
  desc->VendorId = 0x1414;
  // The LUID's low part is the enumeration index plus one, so each adapter in a set gets a
  // distinct value and the value is never zero.
  desc->AdapterLuid = {static_cast<DWORD>(index_ + 1), 0};
  desc->SharedSystemMemory = 256u << 20;
  return S_OK;
}

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  DXGI_ADAPTER_DESC1 d1;
  GetDesc1(&d1);
  // Copies the leading bytes of the DESC1 form, which relies on DXGI_ADAPTER_DESC being a prefix
  // of DXGI_ADAPTER_DESC1, as in the Windows layout.
  std::memcpy(desc, &d1, sizeof *desc);
  return S_OK;
}

Adapter* AdapterOf(IUnknown* object) {
  if (!object) return nullptr;
  com::ComPtr<IDXGIAdapter> adapter;
  if (FAILED(object->QueryInterface(IID_IDXGIAdapter,
                                    reinterpret_cast<void**>(adapter.ReleaseAndGetAddressOf()))))
    return nullptr;
  // The reference taken by QueryInterface is dropped when the local pointer goes out of scope, so
  // the raw pointer returned here stays valid only while the caller holds the object.
  return dynamic_cast<Adapter*>(adapter.Get());
}

}  // namespace dxgi::detail
