/*
 * Makes the base classes' system clock and hands back its IReferenceClock. *clock is nulled first;
 * a failed creation or interface query deletes the object and returns the error.
 */
#include "system_clock.h"

#include <streams.h>

#include "baseclasses/system_clock.h"

namespace dshow::runtime {

HRESULT create_system_clock(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = nullptr;
  HRESULT hr = S_OK;
  CUnknown* object = CSystemClock::CreateInstance(nullptr, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  hr = object->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(clock));
  if (FAILED(hr)) delete object;
  return hr;
}

}  // namespace dshow::runtime
