// The pin's private reference clock: the base clock's own time, unaffected by the graph's clock.
#pragma once

#include <streams.h>

namespace deskgrab {

class CInternalClock : public CBaseReferenceClock {
 public:
  CInternalClock(LPUNKNOWN outer, HRESULT* phr) : CBaseReferenceClock("deskgrab pacing clock", outer, phr) {}
  ~CInternalClock() override { ShutdownAdviseThread(); }
};

}  // namespace deskgrab
