// Pin interfaces: connection, media-type enumeration, and the optional ones capture and push
// pins expose (stream configuration, property sets, stream control, latency, buffering).
#pragma once

#include "com/unknown.h"
#include "dshow/forward.h"
#include "dshow/media_types.h"
#include "win32/handle.h"

// Each IID is the identity that QueryInterface matches, so its value must stay exactly as it is
// for pins built elsewhere to be recognized.
DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(IID_IPinConnection, 0x4A9A62D3, 0x27D4, 0x403D, 0x91, 0xE9, 0x89, 0xF5, 0x40, 0xE5, 0x55, 0x34);
DEFINE_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93);
DEFINE_GUID(IID_IAMStreamControl, 0x36B73881, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
DEFINE_GUID(IID_IAMLatency, 0x62EA93BA, 0xEC62, 0x11D2, 0xB7, 0x70, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D);
DEFINE_GUID(IID_IAMPushSource, 0xF185FE76, 0xE64E, 0x11D2, 0xB7, 0x6E, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D);
DEFINE_GUID(IID_IAMBufferNegotiation, 0x56ED71A0, 0xAF5F, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61,
            0xC5);

struct IPin : IUnknown {
  // Called on one pin with the other as pReceivePin. The other side then gets the connection
  // through its ReceiveConnection, and pmt names the type to try.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
  // Fills the caller's AM_MEDIA_TYPE, so its format block and pUnk become the caller's to free.
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
  STDMETHOD(QueryId)(LPWSTR* Id) PURE;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
  STDMETHOD(EndOfStream)() PURE;
  // BeginFlush comes before EndFlush on the same pin. Samples delivered between the two are the
  // ones the flush throws away.
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;

 protected:
  ~IPin() = default;  // released, never deleted
};
COM_DECLARE_IID(IPin, IID_IPin);

struct IEnumPins : IUnknown {
  // Fills up to cPins slots of ppPins and writes the number filled to pcFetched; for example,
  // cPins 4 with 2 pins left gives 2. As with any COM enumerator, each returned pin carries a
  // reference.
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cPins) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;

 protected:
  ~IEnumPins() = default;  // released, never deleted
};
COM_DECLARE_IID(IEnumPins, IID_IEnumPins);

// Each returned type is the caller's: DeleteMediaType frees it.
struct IEnumMediaTypes : IUnknown {
  // Each slot receives a separately allocated type, so a call that fetches 3 types leaves the
  // caller 3 DeleteMediaType calls.
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;

 protected:
  ~IEnumMediaTypes() = default;  // released, never deleted
};
COM_DECLARE_IID(IEnumMediaTypes, IID_IEnumMediaTypes);

struct IPinConnection : IUnknown {
  STDMETHOD(DynamicQueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(NotifyEndOfStream)(HANDLE hNotifyEvent) PURE;
  STDMETHOD(IsEndPin)() PURE;
  STDMETHOD(DynamicDisconnect)() PURE;

 protected:
  ~IPinConnection() = default;  // released, never deleted
};
COM_DECLARE_IID(IPinConnection, IID_IPinConnection);

// pSCC of GetStreamCaps points at a VIDEO_STREAM_CONFIG_CAPS or AUDIO_STREAM_CONFIG_CAPS of the
// size GetNumberOfCapabilities reports.
struct IAMStreamConfig : IUnknown {
  STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) PURE;
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) PURE;
  // piCount limits GetStreamCaps' iIndex to 0 through piCount-1, and piSize is the number of bytes
  // pSCC must hold; with a count of 3, the valid indexes are 0, 1 and 2.
  STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) PURE;
  // The caller supplies the pSCC buffer, and ppmt receives a new type that the caller frees.
  STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) PURE;

 protected:
  ~IAMStreamConfig() = default;  // released, never deleted
};
COM_DECLARE_IID(IAMStreamConfig, IID_IAMStreamConfig);

struct IKsPropertySet : IUnknown {
  STDMETHOD(Set)
  (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
   DWORD cbPropData) PURE;
  STDMETHOD(Get)
  (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
   DWORD cbPropData, DWORD* pcbReturned) PURE;
  // pTypeSupport receives KSPROPERTY_SUPPORT_GET (1) and KSPROPERTY_SUPPORT_SET (2) as bits, so 3
  // means the property can be both read and written.
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;

 protected:
  ~IKsPropertySet() = default;  // released, never deleted
};
COM_DECLARE_IID(IKsPropertySet, IID_IKsPropertySet);

struct IAMStreamControl : IUnknown {
  STDMETHOD(StartAt)(const REFERENCE_TIME* ptStart, DWORD dwCookie) PURE;
  // bSendExtra corresponds to AM_STREAM_INFO_STOP_SEND_EXTRA in what GetInfo later reports, and
  // the cookies given here come back in its dwStartCookie and dwStopCookie.
  STDMETHOD(StopAt)(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) PURE;
  // AM_STREAM_INFO_START_DEFINED and AM_STREAM_INFO_STOP_DEFINED in dwFlags tell whether tStart
  // and tStop hold a time that was set.
  STDMETHOD(GetInfo)(AM_STREAM_INFO* pInfo) PURE;

 protected:
  ~IAMStreamControl() = default;  // released, never deleted
};
COM_DECLARE_IID(IAMStreamControl, IID_IAMStreamControl);

struct IAMLatency : IUnknown {
  STDMETHOD(GetLatency)(REFERENCE_TIME* prtLatency) PURE;

 protected:
  ~IAMLatency() = default;  // released, never deleted
};
COM_DECLARE_IID(IAMLatency, IID_IAMLatency);

// Deriving from IAMLatency puts GetLatency ahead of these six methods in the table, so an
// IAMPushSource pointer can also be used as an IAMLatency.
struct IAMPushSource : IAMLatency {
  // The flags are the AM_PUSHSOURCECAPS_ and AM_PUSHSOURCEREQS_ bits from media_types.h:
  // capabilities sit in the low bits and requirements start at 0x10000.
  STDMETHOD(GetPushSourceFlags)(ULONG* pFlags) PURE;
  STDMETHOD(SetPushSourceFlags)(ULONG Flags) PURE;
  STDMETHOD(SetStreamOffset)(REFERENCE_TIME rtOffset) PURE;
  STDMETHOD(GetStreamOffset)(REFERENCE_TIME* prtOffset) PURE;
  STDMETHOD(GetMaxStreamOffset)(REFERENCE_TIME* prtMaxOffset) PURE;
  STDMETHOD(SetMaxStreamOffset)(REFERENCE_TIME rtMaxOffset) PURE;

 protected:
  ~IAMPushSource() = default;  // released, never deleted
};
COM_DECLARE_IID(IAMPushSource, IID_IAMPushSource);

struct IAMBufferNegotiation : IUnknown {
  STDMETHOD(SuggestAllocatorProperties)(const ALLOCATOR_PROPERTIES* pprop) PURE;
  STDMETHOD(GetAllocatorProperties)(ALLOCATOR_PROPERTIES* pprop) PURE;

 protected:
  ~IAMBufferNegotiation() = default;  // released, never deleted
};
COM_DECLARE_IID(IAMBufferNegotiation, IID_IAMBufferNegotiation);
