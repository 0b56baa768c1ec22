// "Video out": frames of the current card's mode, in the card's own pixel format.
#pragma once

#include "capture_output_pin.h"
#include "mode_record.h"

namespace cardcapture {

class CVideoOutputPin : public CaptureOutputPin {
 public:
  CVideoOutputPin(CBaseFilter* filter, CCritSec* filter_lock, HRESULT* phr);
  ~CVideoOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CBaseOutputPin
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // Quality messages do not change the card's frame rate.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  // Own operations.
  virtual HRESULT PushFrame(FrameRecord* record);
  virtual HRESULT SetCaptureFrameRate(double fps);
  virtual HRESULT SetVideoHeader(const BITMAPINFOHEADER& header);
  virtual HRESULT FillStreamCaps(int index, VIDEO_STREAM_CONFIG_CAPS** caps);
  HRESULT SetFormatFromMode(const ModeRecord& mode);

  // From Pause after Stop and from Stop: running time and dropped-frame count back to 0.
  void ResetCounters();
  BITMAPINFOHEADER Header();
  REFERENCE_TIME FrameDuration();
  int64_t DroppedFrames();

  // IAMLatency
  STDMETHODIMP GetLatency(REFERENCE_TIME* prtLatency) override;

  // IAMStreamConfig
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  static constexpr size_t kMaxQueuedFrames = kMaxQueuedRecords;

 protected:
  HRESULT PrepareRecord(const FrameRecord& record, REFERENCE_TIME& start, REFERENCE_TIME& stop) override;

 private:
  GUID SubtypeLocked() const;

  BITMAPINFOHEADER header_{};
  float frame_rate_ = 0;
  REFERENCE_TIME frame_duration_ = 0;
  REFERENCE_TIME running_time_ = 0;
};

}  // namespace cardcapture
