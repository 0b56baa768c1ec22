/*
 * Wraps COM calls on filters and pins in helpers that return values and absorb failures: a failed
 * enumeration gives an empty list, and a failed query gives a null pointer or a default. The
 * returned collections hold ComPtrs, so each pin taken from an enumerator keeps the reference that
 * Next handed over.
 */
#include "graph_helpers.h"

namespace dshow::runtime {

std::vector<com::ComPtr<IPin>> filter_pins(IBaseFilter* filter) {
  std::vector<com::ComPtr<IPin>> pins;
  com::ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.GetAddressOf())) || !e) return pins;
  IPin* pin = nullptr;
  while (e->Next(1, &pin, nullptr) == S_OK) {
    com::ComPtr<IPin> p;
    p.Attach(pin);
    pins.push_back(std::move(p));
  }
  return pins;
}

PIN_DIRECTION pin_direction(IPin* pin) {
  // If QueryDirection fails, the pin reads as an input.
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

com::ComPtr<IBaseFilter> pin_filter(IPin* pin) {
  PIN_INFO info{};
  com::ComPtr<IBaseFilter> filter;
  if (SUCCEEDED(pin->QueryPinInfo(&info))) filter.Attach(info.pFilter);
  return filter;
}

com::ComPtr<IPin> connected_peer(IPin* pin) {
  com::ComPtr<IPin> peer;
  pin->ConnectedTo(peer.GetAddressOf());
  return peer;
}

bool is_renderer(IBaseFilter* filter) {
  com::ComPtr<IAMFilterMiscFlags> flags;
  if (SUCCEEDED(
          filter->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(flags.GetAddressOf()))) &&
      flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER))
    return true;
  // Without the flag, a filter counts as a renderer only if it has pins and all of them are
  // inputs; a filter with no pins does not count.
  bool inputs = false;
  for (const auto& pin : filter_pins(filter)) {
    if (pin_direction(pin.Get()) == PINDIR_OUTPUT) return false;
    inputs = true;
  }
  return inputs;
}

bool has_connected_input(IBaseFilter* filter) {
  for (const auto& pin : filter_pins(filter))
    if (pin_direction(pin.Get()) == PINDIR_INPUT && connected_peer(pin.Get())) return true;
  return false;
}

std::vector<std::pair<GUID, GUID>> offered_types(IPin* pin, size_t limit) {
  std::vector<std::pair<GUID, GUID>> types;
  com::ComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.GetAddressOf())) || !e) return types;
  AM_MEDIA_TYPE* mt = nullptr;
  // Each type is freed as soon as its GUIDs are copied, including its format block and pUnk.
  while (types.size() < limit && e->Next(1, &mt, nullptr) == S_OK) {
    types.emplace_back(mt->majortype, mt->subtype);
    if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
  }
  return types;
}

}  // namespace dshow::runtime
