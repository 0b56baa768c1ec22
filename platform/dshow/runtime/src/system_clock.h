// The graph's fallback clock: the base classes' system clock.
#pragma once

#include <dshow.h>

namespace dshow::runtime {

HRESULT create_system_clock(IReferenceClock** clock);

}  // namespace dshow::runtime
