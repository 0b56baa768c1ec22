// "Audio out": the card's embedded audio as 16-bit PCM.
#pragma once

#include "capture_output_pin.h"

namespace cardcapture {

// The audio pin gives the shared capture pin a queue of 512 records, but it pushes through
// PushBounded, which stops at kMaxQueuedRecords.
class CAudioOutputPin : public CaptureOutputPin {
 public:
  CAudioOutputPin(CBaseFilter* filter, CCritSec* filter_lock, HRESULT* phr);
  ~CAudioOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  // This takes ownership of record.
  HRESULT PushAudioPacket(FrameRecord* record);
  void SetAudioFormat(const WAVEFORMATEX& format);
  WAVEFORMATEX AudioFormat();
  void ResetCounters();
  void SetFirstAudioTime(int64_t time);
  int64_t FirstAudioTime();

  // IAMLatency
  STDMETHODIMP GetLatency(REFERENCE_TIME* prtLatency) override;

  // IAMStreamConfig
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

 protected:
  // Untimed records get running_time_; records that carry times pass through unchanged.
  HRESULT PrepareRecord(const FrameRecord& record, REFERENCE_TIME& start, REFERENCE_TIME& stop) override;

 private:
  WAVEFORMATEX format_{};
  // ResetCounters sets this back to 0 along with the dropped count.
  REFERENCE_TIME running_time_ = 0;
  int64_t first_audio_time_ = 0;
};

}  // namespace cardcapture
