// The virtual camera's one output pin: a capture pin with a fixed list of YUY2 formats, the
// interfaces capture applications ask a camera pin for, and samples paced by the filter's clock.
#pragma once

#include <memory>

#include <streams.h>

namespace mirrorcam {

// Only a pointer to the owning filter is kept, so a forward declaration is enough here.
class CVCameraSource;

// As a CSourceStream, the pin's worker thread calls FillBuffer once for each sample. The five
// interface bases are what capture applications query a camera pin for, and
// NonDelegatingQueryInterface hands them out. DECLARE_IUNKNOWN sends their AddRef, Release and
// QueryInterface through the pin's owner.
class CVCameraSourcePin : public CSourceStream,
                          public IAMStreamConfig,
                          public IKsPropertySet,
                          public IAMStreamControl,
                          public IAMPushSource,
                          public IAMBufferNegotiation {
 public:
  CVCameraSourcePin(HRESULT* phr, CVCameraSource* filter);
  ~CVCameraSourcePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

  // In the base classes, Active runs when the filter leaves the stopped state and Inactive when it
  // returns to it, so any per-run setup and teardown sits between these two.
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // The base classes enumerate connection types by position: 0, 1, 2 and so on until a result
  // other than S_OK.
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  // Called while connecting, with request holding the downstream pin's proposal; the outcome is
  // set on allocator.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  // In IAMStreamConfig, size is the byte size of the caps block that GetStreamCaps writes for each
  // index below count.
  STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
  STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) override;

  // IKsPropertySet
  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instance_size, LPVOID data,
                   DWORD data_size) override;
  // On a capture pin, applications use this interface to read the pin category.
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instance_size, LPVOID data, DWORD data_size,
                   DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  // IAMStreamControl
  STDMETHODIMP StartAt(const REFERENCE_TIME* start, DWORD cookie) override;
  // The cookies passed to StartAt and StopAt are the ones returned with the stream-control started
  // and stopped events, so they are stored apart in start_cookie_ and stop_cookie_.
  STDMETHODIMP StopAt(const REFERENCE_TIME* stop, BOOL send_extra, DWORD cookie) override;
  STDMETHODIMP GetInfo(AM_STREAM_INFO* info) override;

  // IAMLatency, IAMPushSource
  STDMETHODIMP GetLatency(REFERENCE_TIME* latency) override;
  STDMETHODIMP GetPushSourceFlags(ULONG* flags) override;
  STDMETHODIMP SetPushSourceFlags(ULONG flags) override;
  STDMETHODIMP SetStreamOffset(REFERENCE_TIME offset) override;
  STDMETHODIMP GetStreamOffset(REFERENCE_TIME* offset) override;
  STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME* max_offset) override;
  STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME max_offset) override;

  // IAMBufferNegotiation
  STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override;

 private:
  // The stored type, filled with position 0 while it is not video.
  void FillStoredType();
  ALLOCATOR_PROPERTIES DefaultAllocatorProperties();
  // Waits for the next clock tick; false when a stop or another request came first.
  bool WaitForTick();
  bool StopRequested();
  HRESULT Reconnect(const AM_MEDIA_TYPE* pmt);

  CVCameraSource* filter_;
  CMediaType stored_;

  CCritSec control_lock_;
  REFERENCE_TIME running_time_ = 0;
  REFERENCE_TIME offset_ = 0;
  REFERENCE_TIME max_offset_ = -1;
  REFERENCE_TIME start_at_ = -1;
  REFERENCE_TIME stop_at_ = -1;
  // Cookie values echoed back in the stream-control notifications.
  DWORD start_cookie_ = 0;
  DWORD stop_cookie_ = 0;
  DWORD send_extra_ = 0;
  int started_notified_ = 0;
  int stopped_notified_ = 0;

  CCritSec time_lock_;
  IReferenceClock* clock_ = nullptr;
  // clock_, advise_cookie_ and semaphore_ match IReferenceClock::AdvisePeriodic, which releases a
  // semaphore once per period and returns a cookie used to unadvise.
  DWORD_PTR advise_cookie_ = 0;
  bool advised_ = false;
  HANDLE semaphore_ = nullptr;
  REFERENCE_TIME last_clock_ = 0;
  REFERENCE_TIME current_clock_ = 0;

  // Starts null.
  std::unique_ptr<ALLOCATOR_PROPERTIES> suggested_;
};

}  // namespace mirrorcam
