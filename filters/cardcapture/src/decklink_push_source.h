// "Tarrowmede Decklink Source": the capture cards of the machine as a DirectShow source with a
// video and an audio output pin, fed by the current card's capture callback.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <streams.h>

#include "audio_output_pin.h"
#include "decklink_device.h"
#include "kq_decklink_source.h"
#include "video_output_pin.h"

namespace cardcapture {

inline constexpr WCHAR kFilterName[] = u"Tarrowmede Decklink Source";

class CDecklinkPushSource : public CBaseFilter, public IAMFilterMiscFlags, public IKQDecklinkSource {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  CDecklinkPushSource(LPUNKNOWN pUnk, HRESULT* phr);
  ~CDecklinkPushSource() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  LPAMOVIESETUP_FILTER GetSetupData() override { return nullptr; }

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  // Answers from a copy of the state, without the filter lock: the card's callback asks while
  // holding its device's lock, which state changes take after the filter lock.
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;

  // IAMFilterMiscFlags
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

  // IKQDecklinkSource
  int STDMETHODCALLTYPE GetDeviceCount(int* count) override;
  int STDMETHODCALLTYPE GetDeviceName(int index, WCHAR* buffer) override;
  int STDMETHODCALLTYPE GetModeCount(unsigned index, int* count) override;
  int STDMETHODCALLTYPE GetModeInfo(unsigned device, int mode, DecklinkModeInfo* info) override;
  int STDMETHODCALLTYPE SelectDevice(unsigned index) override;
  int STDMETHODCALLTYPE Reserved(void* first, void* second) override;

  // S_OK when there is a card with a detected mode; otherwise VFW_E_NO_CAPTURE_HARDWARE, and the
  // cause (no card, no signal) goes to stderr once, so a graph that cannot stream says why.
  HRESULT CheckCaptureReady();

  // For tests in this process.
  CVideoOutputPin* VideoPin() { return video_pin_.get(); }
  CAudioOutputPin* AudioPin() { return audio_pin_.get(); }
  DeckLinkDevice* CurrentDevice() { return current_; }

 private:
  HRESULT ApplyDefaults();
  void ResetPins();

  // Outermost: one state change at a time, so that Stop can stop the card without the filter
  // lock while no Pause starts it again. Recursive: Run from Stopped pauses first.
  std::recursive_mutex state_change_;
  CCritSec lock_;
  std::atomic<FILTER_STATE> state_copy_{State_Stopped};
  std::atomic<bool> unready_reported_{false};
  std::unique_ptr<CVideoOutputPin> video_pin_;
  std::unique_ptr<CAudioOutputPin> audio_pin_;
  std::vector<com::ComPtr<DeckLinkDevice>> devices_;
  DeckLinkDevice* current_ = nullptr;
};

}  // namespace cardcapture
