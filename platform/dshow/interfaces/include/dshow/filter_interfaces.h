// Filter-level interfaces: identity, state, pins, graph membership, and the optional ones a
// filter exposes for files, setup and classification.
#pragma once

#include "com/class_factory.h"  // IPersist
#include "com/unknown.h"
#include "dshow/forward.h"
#include "dshow/media_types.h"

// Each struct's STDMETHOD list fixes its vtable slot order, so adding, removing or reordering a
// method breaks every binary built against the old layout.
DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3,
            0x75);
DEFINE_GUID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20);
DEFINE_GUID(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);

// Derives from IPersist, so after IUnknown's three slots comes IPersist's method, and these six
// follow it.
struct IMediaFilter : IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
  // The state is written through State; dwMilliSecsTimeout bounds how long the call may wait.
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;

 protected:
  ~IMediaFilter() = default;  // released, never deleted
};
COM_DECLARE_IID(IMediaFilter, IID_IMediaFilter);

// Because it extends IMediaFilter, an IBaseFilter pointer works wherever an IMediaFilter is
// expected, and its five methods take the slots after IMediaFilter's.
struct IBaseFilter : IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
  // The pin is looked up by its string Id and returned through ppPin.
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
  // The vendor text comes back through an LPWSTR* out-parameter.
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;

 protected:
  ~IBaseFilter() = default;  // released, never deleted
};
COM_DECLARE_IID(IBaseFilter, IID_IBaseFilter);

// The usual enumerator shape: Next asks for up to cFilters entries and reports the count actually
// fetched through pcFetched.
struct IEnumFilters : IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cFilters) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;

 protected:
  ~IEnumFilters() = default;  // released, never deleted
};
COM_DECLARE_IID(IEnumFilters, IID_IEnumFilters);

struct IAMFilterMiscFlags : IUnknown {
  // Returns the flags as its value rather than an HRESULT, so it has no failure code.
  STDMETHOD_(ULONG, GetMiscFlags)() PURE;

 protected:
  ~IAMFilterMiscFlags() = default;  // released, never deleted
};
COM_DECLARE_IID(IAMFilterMiscFlags, IID_IAMFilterMiscFlags);

struct IAMovieSetup : IUnknown {
  STDMETHOD(Register)() PURE;
  STDMETHOD(Unregister)() PURE;

 protected:
  ~IAMovieSetup() = default;  // released, never deleted
};
COM_DECLARE_IID(IAMovieSetup, IID_IAMovieSetup);

struct IFileSourceFilter : IUnknown {
  // The media type is passed by const pointer and is only read.
  STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
  // Fills a caller-supplied AM_MEDIA_TYPE and hands the file name back through ppszFileName.
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

 protected:
  ~IFileSourceFilter() = default;  // released, never deleted
};
COM_DECLARE_IID(IFileSourceFilter, IID_IFileSourceFilter);

struct IFileSinkFilter : IUnknown {
  // Takes the same arguments as IFileSourceFilter::Load: a file name and a const media type
  // pointer.
  STDMETHOD(SetFileName)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

 protected:
  ~IFileSinkFilter() = default;  // released, never deleted
};
COM_DECLARE_IID(IFileSinkFilter, IID_IFileSinkFilter);
