// Reference clocks and quality-control messages.
#pragma once

#include "com/unknown.h"
#include "dshow/forward.h"
#include "dshow/media_types.h"

// The GUIDs are fixed values that other components compare against, so they must not change; each
// COM_DECLARE_IID below ties an interface type to its GUID, which is what lets typed helpers such
// as IID_PPV_ARGS find the right IID from a pointer type.
DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IReferenceClockTimerControl, 0xEBEC459C, 0x2ECA, 0x4D42, 0xA8, 0xAF, 0x30, 0xDF, 0x55, 0x76,
            0x14, 0xB8);
DEFINE_GUID(IID_IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// AdviseTime signals an event once at baseTime + streamTime; AdvisePeriodic releases a
// semaphore at startTime and every periodTime after.
struct IReferenceClock : IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
  // The DWORD_PTR written to pdwAdviseCookie identifies this request; it is the value Unadvise
  // expects later.
  STDMETHOD(AdviseTime)
  (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) PURE;
  STDMETHOD(AdvisePeriodic)
  (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
   DWORD_PTR* pdwAdviseCookie) PURE;
  // Takes a cookie produced by either AdviseTime or AdvisePeriodic.
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;

 protected:
  // Protected and non-virtual, so a delete through an interface pointer does not compile; only
  // Release ends the object's life.
  ~IReferenceClock() = default;  // released, never deleted
};
COM_DECLARE_IID(IReferenceClock, IID_IReferenceClock);

struct IReferenceClockTimerControl : IUnknown {
  STDMETHOD(SetDefaultTimerResolution)(REFERENCE_TIME timerResolution) PURE;
  STDMETHOD(GetDefaultTimerResolution)(REFERENCE_TIME* pTimerResolution) PURE;

 protected:
  ~IReferenceClockTimerControl() = default;  // released, never deleted
};
COM_DECLARE_IID(IReferenceClockTimerControl, IID_IReferenceClockTimerControl);

struct IQualityControl : IUnknown {
  // pSelf names the filter the message concerns; the Quality record is passed by value.
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl* piqc) PURE;

 protected:
  ~IQualityControl() = default;  // released, never deleted
};
COM_DECLARE_IID(IQualityControl, IID_IQualityControl);
