// The filter graph manager's interfaces: building (IFilterGraph, IGraphBuilder, IFilterGraph2),
// running (IMediaControl) and events (IMediaEvent, IMediaEventEx, and IMediaEventSink for filters).
// The automation interfaces here leave out their IDispatch slots: methods follow IUnknown directly.
#pragma once

#include "com/unknown.h"
#include "dshow/forward.h"
#include "dshow/media_types.h"

// As elsewhere, each interface's slot order follows its declaration order, and derived interfaces
// append their slots after their base's.
DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IFilterGraph2, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IFilterGraph : IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
  // The media type is read through a const pointer; ppinOut is the output side and ppinIn the
  // input side.
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Reconnect)(IPin* ppin) PURE;
  STDMETHOD(Disconnect)(IPin* ppin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;

 protected:
  ~IFilterGraph() = default;  // released, never deleted
};
COM_DECLARE_IID(IFilterGraph, IID_IFilterGraph);

// IFilterGraph fills slots 3 through 10 after IUnknown's three, so Connect takes slot 11 and these
// seven run through slot 17.
struct IGraphBuilder : IFilterGraph {
  STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
  STDMETHOD(Render)(IPin* ppinOut) PURE;
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
  STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
  // The log target is passed as a DWORD_PTR, not as a typed handle.
  STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
  STDMETHOD(Abort)() PURE;
  STDMETHOD(ShouldOperationContinue)() PURE;

 protected:
  ~IGraphBuilder() = default;  // released, never deleted
};
COM_DECLARE_IID(IGraphBuilder, IID_IGraphBuilder);

// Extends IGraphBuilder, so the chain is 3 + 8 + 7 = 18 slots, and AddSourceFilterForMoniker is
// slot 18.
struct IFilterGraph2 : IGraphBuilder {
  // Builds a source filter from a device moniker and returns it through ppFilter; pCtx is the
  // opaque IBindCtx declared with the device interfaces.
  STDMETHOD(AddSourceFilterForMoniker)
  (IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
  STDMETHOD(ReconnectEx)(IPin* ppin, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(RenderEx)(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) PURE;

 protected:
  ~IFilterGraph2() = default;  // released, never deleted
};
COM_DECLARE_IID(IFilterGraph2, IID_IFilterGraph2);

// Run therefore takes slot 3, right after IUnknown's, and the strings are BSTRs.
struct IMediaControl : IUnknown {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Stop)() PURE;
  // The state comes back as an OAFilterState through pfs, with msTimeout bounding the wait.
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
  STDMETHOD(RenderFile)(BSTR strFilename) PURE;
  // The added filter is returned as an IDispatch, not as an IBaseFilter.
  STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
  STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
  STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
  STDMETHOD(StopWhenReady)() PURE;

 protected:
  ~IMediaControl() = default;  // released, never deleted
};
COM_DECLARE_IID(IMediaControl, IID_IMediaControl);

struct IMediaEvent : IUnknown {
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
  // Fills the code and two parameters in one call; msTimeout bounds how long it waits for an
  // event.
  STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) PURE;
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
  STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
  // Takes back the exact code and parameters that GetEvent returned, so event parameters that
  // carry resources can be freed.
  STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;

 protected:
  ~IMediaEvent() = default;  // released, never deleted
};
COM_DECLARE_IID(IMediaEvent, IID_IMediaEvent);

// Extends IMediaEvent, so its three methods follow IMediaEvent's six.
struct IMediaEventEx : IMediaEvent {
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) PURE;
  // AM_MEDIAEVENT_NONOTIFY is the flag this takes to stop window notifications.
  STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) PURE;
  STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) PURE;

 protected:
  ~IMediaEventEx() = default;  // released, never deleted
};
COM_DECLARE_IID(IMediaEventEx, IID_IMediaEventEx);

// What a filter gets from QueryInterface on its graph to raise EC_* events.
struct IMediaEventSink : IUnknown {
  // EventCode is one of the EC_* values; each code's two LONG_PTR parameters carry whatever that
  // code defines.
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

 protected:
  ~IMediaEventSink() = default;  // released, never deleted
};
COM_DECLARE_IID(IMediaEventSink, IID_IMediaEventSink);
