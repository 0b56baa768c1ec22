// What the video and audio output pins share: the queue the capture callback fills, the
// delivery thread that empties it into samples from the downstream allocator, so that the card's
// callback never waits for the graph, and the push-source and stream-config answers that do not
// depend on the pin's format.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <streams.h>

#include "frame_queue.h"

namespace cardcapture {

inline constexpr char kObjectName[] = "Tarrowmede Decklink Source";

class CaptureOutputPin : public CBaseOutputPin, public IAMPushSource, public IAMStreamConfig {
 public:
  ~CaptureOutputPin() override;

  // From Stopped to Paused, under the filter lock: records are accepted from now on.
  void BeginCapture();
  // From the filter's Stop, under the filter lock: refuse new records and let the delivery thread
  // drain what is queued and end.
  void EndCapture();
  // Waits for that drain; the filter calls it after its pins became inactive, so the drain only
  // meets a decommitted allocator.
  void JoinDelivery();

  bool DeliveryRunning() const { return running_.load(); }
  // Records that wait for delivery at most; a stalled downstream costs this many records.
  static constexpr size_t kMaxQueuedRecords = 20;
  size_t QueuedRecords() const { return queue_.size(); }
  // Records dropped since the last Stop because kMaxQueuedRecords were waiting.
  int64_t DroppedRecords();

  // IAMPushSource (the latency stays with each pin)
  STDMETHODIMP GetPushSourceFlags(ULONG* pFlags) override;
  STDMETHODIMP SetPushSourceFlags(ULONG Flags) override;
  STDMETHODIMP SetStreamOffset(REFERENCE_TIME rtOffset) override;
  STDMETHODIMP GetStreamOffset(REFERENCE_TIME* prtOffset) override;
  STDMETHODIMP GetMaxStreamOffset(REFERENCE_TIME* prtMaxOffset) override;
  STDMETHODIMP SetMaxStreamOffset(REFERENCE_TIME rtMaxOffset) override;

  // IAMStreamConfig (the capabilities stay with each pin)
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;

 protected:
  // `major_type`: the major type of every type the pin offers.
  CaptureOutputPin(const WCHAR* name, const GUID& major_type, CBaseFilter* filter, CCritSec* filter_lock,
                   HRESULT* phr, size_t queue_capacity);

  // Producer side, from the capture callback. `accept` decides under the thread lock whether the
  // record goes in (false: it is freed). Starts the delivery thread when none runs.
  template <class Accept>
  void Push(FrameRecord* record, Accept accept) {
    std::lock_guard lock(thread_mutex_);
    if (!accepting_ || !accept()) {
      delete record;
      return;
    }
    if (!queue_.enqueue(record)) delete record;
    StartDeliveryLocked();
  }
  size_t QueueSizeLocked() const { return queue_.size(); }
  // Push with the queue bounded at kMaxQueuedRecords: beyond it the record is dropped, counted
  // and reported, rather than the card's callback waiting or memory growing without end.
  void PushBounded(FrameRecord* record);
  void ResetDroppedRecords();

  // Fills in the times of a record that carries none, and refuses a record the pin cannot carry.
  virtual HRESULT PrepareRecord(const FrameRecord& record, REFERENCE_TIME& start, REFERENCE_TIME& stop) = 0;
  HRESULT DeliverRecord(const FrameRecord& record);
  // Makes the pin's current type the first one it offers.
  void RebuildCurrentType();

  CCritSec pin_lock_;  // the pin's own fields; taken after the filter lock

 private:
  void StartDeliveryLocked();
  void DeliveryLoop();

  const GUID major_type_;
  int64_t dropped_records_ = 0;  // under pin_lock_
  FrameQueue queue_;
  std::mutex thread_mutex_;  // accepting_ and worker_
  bool accepting_ = false;
  std::atomic<bool> running_{false};
  std::thread worker_;
};

}  // namespace cardcapture
