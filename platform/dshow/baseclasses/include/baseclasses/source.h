// CSource: a filter made of CSourceStream output pins. The pins add themselves when constructed
// and remove themselves when destroyed; the filter deletes those still there when it goes.
#pragma once

#include <dshow.h>

#include "baseclasses/base_filter.h"
#include "baseclasses/critical_section.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // The filter lock, shared with the pins.
  CCritSec* pStateLock() { return &m_cStateLock; }

  // E_OUTOFMEMORY when the list cannot grow.
  HRESULT AddPin(CSourceStream* pStream);
  // E_FAIL when the pin is not one of ours.
  HRESULT RemovePin(CSourceStream* pStream);
  // The pin's index, or -1.
  int FindPinNumber(IPin* iPin);

 protected:
  int m_iPins = 0;
  CSourceStream** m_paStreams = nullptr;
  CCritSec m_cStateLock;
};
