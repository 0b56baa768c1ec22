// The capture filter's output pin ("Out"): RGB24 frames of the capture rectangle's size, one sample
// per period of a private reference clock, each a copy of the latest captured frame.
#pragma once

#include <streams.h>

namespace deskgrab {

class CPushSourceDesktop;

// The bitmap header of a video format block, or null for another format type or a block too short
// to hold its header.
const BITMAPINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& type);

class CPushPinDesktop : public CSourceStream {
 public:
  CPushPinDesktop(HRESULT* phr, CPushSourceDesktop* filter);
  ~CPushPinDesktop() override;

  using CSourceStream::GetMediaType;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT SetMediaType(const CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

 private:
  // Waits for the clock's next period. S_OK when it came; kNoSampleYet when the pin is stopping
  // or the thread has a command to answer first; S_FALSE when the wait itself failed.
  HRESULT WaitForPeriod();

  CPushSourceDesktop* const desktop_;
  CCritSec pin_lock_;  // the clock, its advise and the sample times
  IReferenceClock* clock_ = nullptr;
  HANDLE period_ = nullptr;  // semaphore the clock releases once a period
  DWORD_PTR cookie_ = 0;
  REFERENCE_TIME last_stop_ = 0;
  REFERENCE_TIME last_clock_ = 0;
  // Set by Inactive before it waits for the streaming thread, so that a thread waiting for the
  // next period never holds up Stop.
  HANDLE stopping_ = nullptr;
};

}  // namespace deskgrab
