// Small queries on pins and filters that the graph manager and the tools repeat.
#pragma once

#include <string>
#include <vector>

#include <dshow.h>

namespace dshow::runtime {

std::vector<com::ComPtr<IPin>> filter_pins(IBaseFilter* filter);
PIN_DIRECTION pin_direction(IPin* pin);
com::ComPtr<IBaseFilter> pin_filter(IPin* pin);
com::ComPtr<IPin> connected_peer(IPin* pin);
// A filter that ends streams: it says so through IAMFilterMiscFlags, or it has input pins and no
// output pins.
bool is_renderer(IBaseFilter* filter);
bool has_connected_input(IBaseFilter* filter);
// The (major, subtype) pairs a pin offers, at most `limit` of them.
std::vector<std::pair<GUID, GUID>> offered_types(IPin* pin, size_t limit = 32);

}  // namespace dshow::runtime
