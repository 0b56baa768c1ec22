// Media samples, the allocators that own them, the transport that pushes them downstream
// (IMemInputPin) and the one that pulls them from a reader (IAsyncReader).
#pragma once

#include "com/unknown.h"
#include "dshow/forward.h"
#include "dshow/media_types.h"

DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaSample2, 0x36B73884, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemAllocatorCallbackTemp, 0x379A0CF0, 0xC1DE, 0x11D2, 0xAB, 0xF5, 0x00, 0xA0, 0xC9, 0x05,
            0xF3, 0x75);
DEFINE_GUID(IID_IMemAllocatorNotifyCallbackTemp, 0x92980B30, 0xC1DE, 0x11D2, 0xAB, 0xF5, 0x00, 0xA0, 0xC9,
            0x05, 0xF3, 0x75);
DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IAsyncReader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IMediaSample : IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
  // GetSize is the buffer's capacity, while GetActualDataLength is how many of those bytes hold
  // data. A length larger than GetSize does not fit the buffer.
  STDMETHOD_(LONG, GetSize)() PURE;
  // Times are REFERENCE_TIME values counted in 100-nanosecond units, so one second is 10,000,000.
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
  STDMETHOD_(LONG, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(LONG lLen) PURE;
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;

 protected:
  ~IMediaSample() = default;  // released, never deleted
};
COM_DECLARE_IID(IMediaSample, IID_IMediaSample);

struct IMediaSample2 : IMediaSample {
  // cbProperties says how many leading bytes of an AM_SAMPLE2_PROPERTIES pbProperties holds. By
  // the layout checks in media_types.h, 32 bytes reach through tStop and stop just before
  // dwStreamId.
  STDMETHOD(GetProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
  STDMETHOD(SetProperties)(DWORD cbProperties, const BYTE* pbProperties) PURE;

 protected:
  ~IMediaSample2() = default;  // released, never deleted
};
COM_DECLARE_IID(IMediaSample2, IID_IMediaSample2);

struct IMemAllocator : IUnknown {
  // pRequest is what the caller asks for and pActual is what the allocator settled on. The two can
  // differ, so callers read pActual.
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
  // Commit is needed before GetBuffer hands out samples, and Decommit undoes it.
  STDMETHOD(Commit)() PURE;
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)
  (IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) PURE;
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;

 protected:
  ~IMemAllocator() = default;  // released, never deleted
};
COM_DECLARE_IID(IMemAllocator, IID_IMemAllocator);

struct IMemAllocatorNotifyCallbackTemp : IUnknown {
  STDMETHOD(NotifyRelease)() PURE;

 protected:
  ~IMemAllocatorNotifyCallbackTemp() = default;  // released, never deleted
};
COM_DECLARE_IID(IMemAllocatorNotifyCallbackTemp, IID_IMemAllocatorNotifyCallbackTemp);

struct IMemAllocatorCallbackTemp : IMemAllocator {
  // pNotify's NotifyRelease is the hook the allocator calls when a sample comes back, so a waiter
  // can pair it with GetFreeCount.
  STDMETHOD(SetNotify)(IMemAllocatorNotifyCallbackTemp* pNotify) PURE;
  STDMETHOD(GetFreeCount)(LONG* plBuffersFree) PURE;

 protected:
  ~IMemAllocatorCallbackTemp() = default;  // released, never deleted
};
COM_DECLARE_IID(IMemAllocatorCallbackTemp, IID_IMemAllocatorCallbackTemp);

struct IMemInputPin : IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
  // Tells the input pin which allocator the connection uses, and bReadOnly says whether the pin
  // may write into those samples.
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
  STDMETHOD(Receive)(IMediaSample* pSample) PURE;
  // nSamplesProcessed reports how many of the nSamples were taken, which can be fewer than
  // nSamples.
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;

 protected:
  ~IMemInputPin() = default;  // released, never deleted
};
COM_DECLARE_IID(IMemInputPin, IID_IMemInputPin);

struct IAsyncReader : IUnknown {
  STDMETHOD(RequestAllocator)
  (IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) PURE;
  STDMETHOD(Request)(IMediaSample* pSample, DWORD_PTR dwUser) PURE;
  // Returns a sample queued earlier by Request together with the dwUser given there, so the caller
  // can match each completion to its request. dwTimeout is in milliseconds.
  STDMETHOD(WaitForNext)(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) PURE;
  STDMETHOD(SyncReadAligned)(IMediaSample* pSample) PURE;
  // Reads lLength bytes starting at byte llPosition straight into pBuffer, with no sample
  // involved.
  STDMETHOD(SyncRead)(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) PURE;
  // pAvailable can be below pTotal while the source is still arriving.
  STDMETHOD(Length)(LONGLONG* pTotal, LONGLONG* pAvailable) PURE;
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;

 protected:
  ~IAsyncReader() = default;  // released, never deleted
};
COM_DECLARE_IID(IAsyncReader, IID_IAsyncReader);
