// One capture card for the filter: binding, probing the input's display mode, starting and
// stopping capture, and the driver's callback that turns frames and packets into records.
#pragma once

#include <atomic>
#include <vector>

#include <com/com_ptr.h>
#include <decklink/decklink_api.h>
#include <streams.h>

#include "mode_record.h"

namespace cardcapture {

class CVideoOutputPin;
class CAudioOutputPin;

class DeckLinkDevice : public IDeckLinkInputCallback {
 public:
  explicit DeckLinkDevice(IDeckLink* card);

  bool BindDevice(CVideoOutputPin* video_pin, IBaseFilter* filter, CAudioOutputPin* audio_pin);
  bool ProbeModes();
  bool StartCapture(const ModeRecord& mode);
  void StopCapture();
  // Stops the streams, disables the input and takes the callback back, from outside the callback
  // and without the device lock: no callback runs after it returns.
  void Shutdown();

  // The filter's pause requests, taken by the next callback.
  void SetPauseMark(int mark) { pause_mark_.store(mark); }
  // Changes the pause mark from `from` to `to`; other values stay.
  void ChangePauseMark(int from, int to) { pause_mark_.compare_exchange_strong(from, to); }
  int PauseMark() const { return pause_mark_.load(); }
  bool Capturing() const { return capturing_.load(); }

  BSTR DisplayName() const { return name_; }
  bool HasInput() const { return input_ != nullptr; }
  // The detected modes change while a probe runs: callers get copies, taken under the list's lock.
  size_t ModeCount();
  bool CopyMode(size_t index, ModeRecord& out);
  // The last probe saw frames flagged as having no input source and no mode.
  bool NoSignal() const { return no_signal_.load(); }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IDeckLinkInputCallback
  STDMETHODIMP VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                       BMDDetectedVideoInputFormatFlags flags) override;
  STDMETHODIMP VideoInputFrameArrived(IDeckLinkVideoInputFrame* video,
                                      IDeckLinkAudioInputPacket* audio) override;

  // How long the probe waits for a mode and for audio.
  static constexpr DWORD kProbeLimitMs = 5000;
  // Frames in a row flagged "no input source", with no mode detected, after which the probe stops
  // waiting: the card has no signal.
  static constexpr int kNoSignalFrames = 10;

 protected:
  virtual ~DeckLinkDevice();

 private:
  void ProbeFrameArrived(IDeckLinkVideoInputFrame* video, IDeckLinkAudioInputPacket* audio);
  void AddProbedMode();
  void HandleFrame(IDeckLinkVideoInputFrame* video, IDeckLinkAudioInputPacket* audio);
  void HandleVideo(IDeckLinkVideoInputFrame* video);
  void HandleAudio(IDeckLinkAudioInputPacket* audio);

  std::atomic<LONG> refs_{1};
  BSTR name_ = nullptr;
  com::ComPtr<IDeckLink> card_;
  com::ComPtr<IDeckLinkInput> input_;
  bool format_detection_ = false;
  std::atomic<bool> mode_detected_{false};
  std::atomic<bool> audio_seen_{false};
  std::atomic<bool> probing_{false};
  std::atomic<bool> capturing_{false};
  std::atomic<bool> probe_mode_{false};
  std::atomic<bool> no_signal_{false};
  int no_signal_frames_ = 0;  // under lock_
  CVideoOutputPin* video_pin_ = nullptr;
  IBaseFilter* filter_ = nullptr;
  CAudioOutputPin* audio_pin_ = nullptr;
  CCritSec lock_;  // the callbacks' lock
  int64_t video_running_time_ = -1;
  int64_t last_audio_time_ = -1;
  int64_t first_probe_audio_time_ = -2;
  std::vector<uint8_t> conversion_;
  std::atomic<int> pause_mark_{0};
  std::vector<ModeRecord> modes_;
  CCritSec modes_lock_;  // the probe's callback appends while the filter reads
  std::atomic<bool> stop_request_{false};
};

// Lists the cards of the machine; prints why when the driver is missing.
std::vector<com::ComPtr<DeckLinkDevice>> EnumerateDevices(CVideoOutputPin* video_pin, IBaseFilter* filter,
                                                          CAudioOutputPin* audio_pin);

}  // namespace cardcapture
