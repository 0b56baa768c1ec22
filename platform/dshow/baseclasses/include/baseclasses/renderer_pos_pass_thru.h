// CRendererPosPassThru: the renderer's seeking faces; it also knows the media time of the last
// sample rendered, which answers the current position.
#pragma once

#include <dshow.h>

#include "baseclasses/critical_section.h"
#include "baseclasses/pos_pass_thru.h"

class CRendererPosPassThru : public CPosPassThru {
 public:
  CRendererPosPassThru(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);

  // Takes the sample's media time, or its stream time when it has none.
  HRESULT RegisterMediaTime(IMediaSample* pMediaSample);
  HRESULT RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime);
  // E_FAIL until a time was registered (and after ResetMediaTime).
  HRESULT GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) override;
  HRESULT ResetMediaTime();
  // At end of stream the position is the stop position upstream reports, when it reports one.
  HRESULT EOS();

 private:
  CCritSec m_PositionLock;
  LONGLONG m_StartMedia = 0;
  LONGLONG m_EndMedia = 0;
  BOOL m_bReset = TRUE;
};
