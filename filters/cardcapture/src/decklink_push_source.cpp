#include "decklink_push_source.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <win32/unicode.h>

namespace cardcapture {

CUnknown* WINAPI CDecklinkPushSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* filter = new (std::nothrow) CDecklinkPushSource(pUnk, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CDecklinkPushSource::CDecklinkPushSource(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter("Tarrowmede Decklink Source", pUnk, &lock_, CLSID_DecklinkSource) {
  HRESULT hr = S_OK;
  try {
    video_pin_ = std::make_unique<CVideoOutputPin>(this, &lock_, &hr);
    audio_pin_ = std::make_unique<CAudioOutputPin>(this, &lock_, &hr);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (phr && FAILED(hr)) *phr = hr;
  if (!video_pin_ || !audio_pin_) return;
  devices_ = EnumerateDevices(video_pin_.get(), this, audio_pin_.get());
  if (!devices_.empty()) {
    devices_[0]->ProbeModes();
    current_ = devices_[0].Get();
  }
  ApplyDefaults();
}

CDecklinkPushSource::~CDecklinkPushSource() {
  // No callback may reach the pins once they are gone, and the driver's reference on each device
  // goes with its callback.
  for (auto& device : devices_) device->Shutdown();
  video_pin_.reset();
  audio_pin_.reset();
  devices_.clear();
}

STDMETHODIMP CDecklinkPushSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMPushSource && video_pin_) {
    return GetInterface(static_cast<IAMPushSource*>(video_pin_.get()), ppv);
  }
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  if (riid == IID_IKQDecklinkSource) return GetInterface(static_cast<IKQDecklinkSource*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CDecklinkPushSource::GetPinCount() {
  CAutoLock lock(&lock_);
  return 2;
}

CBasePin* CDecklinkPushSource::GetPin(int n) {
  CAutoLock lock(&lock_);
  if (n == 0) return video_pin_.get();
  if (n == 1) return audio_pin_.get();
  return nullptr;
}

HRESULT CDecklinkPushSource::ApplyDefaults() {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 48000;
  wfx.nAvgBytesPerSec = 192000;
  wfx.nBlockAlign = 4;
  wfx.wBitsPerSample = 16;
  wfx.cbSize = 0;
  audio_pin_->SetAudioFormat(wfx);
  ModeRecord mode;
  if (!current_ || !current_->CopyMode(0, mode)) return E_NOTIMPL;
  video_pin_->SetCaptureFrameRate(mode.frameRate);
  video_pin_->SetFormatFromMode(mode);
  return S_OK;
}

void CDecklinkPushSource::ResetPins() {
  video_pin_->ResetCounters();
  audio_pin_->ResetCounters();
}

STDMETHODIMP CDecklinkPushSource::Stop() {
  std::lock_guard changing(state_change_);
  DeckLinkDevice* device = nullptr;
  {
    CAutoLock lock(&lock_);
    device = current_;
    // Records the card still hands over from here on are refused.
    video_pin_->EndCapture();
    audio_pin_->EndCapture();
  }
  // The card's streams end now, not at a next callback that a silent card never makes: StopStreams
  // returns once the driver's callback thread is out of the device, and that callback may be
  // waiting for the device lock, so neither the filter lock nor the device lock is held here.
  if (device) device->Shutdown();
  HRESULT hr = S_OK;
  {
    CAutoLock lock(&lock_);
    ResetPins();
    hr = CBaseFilter::Stop();
    state_copy_.store(m_State);
  }
  // The delivery threads drain into decommitted allocators and end; a Deliver in progress may call
  // into this filter, so they are joined without its lock.
  video_pin_->JoinDelivery();
  audio_pin_->JoinDelivery();
  return hr;
}

STDMETHODIMP CDecklinkPushSource::Pause() {
  std::lock_guard changing(state_change_);
  CAutoLock lock(&lock_);
  if (m_State == State_Running) {
    if (current_) current_->SetPauseMark(1);
  } else if (m_State == State_Stopped) {
    ResetPins();
    video_pin_->BeginCapture();
    audio_pin_->BeginCapture();
    ModeRecord mode;
    if (current_ && current_->CopyMode(0, mode)) {
      current_->StartCapture(mode);
    } else {
      CheckCaptureReady();
    }
  }
  const HRESULT hr = CBaseFilter::Pause();
  state_copy_.store(m_State);
  return hr;
}

STDMETHODIMP CDecklinkPushSource::Run(REFERENCE_TIME tStart) {
  std::lock_guard changing(state_change_);
  CAutoLock lock(&lock_);
  if (!current_) {
    CheckCaptureReady();
    return E_NOTIMPL;
  }
  current_->ChangePauseMark(1, 2);
  const HRESULT hr = CBaseFilter::Run(tStart);
  state_copy_.store(m_State);
  return hr;
}

STDMETHODIMP CDecklinkPushSource::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = state_copy_.load();
  return S_OK;
}

HRESULT CDecklinkPushSource::CheckCaptureReady() {
  const char* cause = nullptr;
  std::string name;
  if (devices_.empty()) {
    cause = "no capture card";
  } else if (current_ && current_->ModeCount() == 0) {
    cause = current_->NoSignal() ? "no signal on the card's input"
                                 : "no display mode detected on the card's input";
    if (BSTR display = current_->DisplayName()) name = win32::to_utf8(display);
  }
  if (!cause) return S_OK;
  if (!unready_reported_.exchange(true)) {
    if (name.empty()) {
      std::fprintf(stderr, "Tarrowmede Decklink Source: %s\n", cause);
    } else {
      std::fprintf(stderr, "Tarrowmede Decklink Source: %s \"%s\"\n", cause, name.c_str());
    }
  }
  return VFW_E_NO_CAPTURE_HARDWARE;
}

int CDecklinkPushSource::GetDeviceCount(int* count) {
  if (!count) return -2;
  *count = int(devices_.size());
  return 0;
}

int CDecklinkPushSource::GetDeviceName(int index, WCHAR* buffer) {
  if (index < 0 || size_t(index) >= devices_.size()) return -1;
  if (!buffer) return -2;
  DeckLinkDevice* device = devices_[size_t(index)].Get();
  if (!device) return -3;
  std::memset(buffer, 0, 255);
  // The caller's buffer holds kDeviceNameLength characters and the terminator: a longer name is
  // cut, never written past it.
  const WCHAR* name = device->DisplayName() ? device->DisplayName() : u"";
  size_t length = 0;
  while (length < kDeviceNameLength && name[length]) ++length;
  std::memcpy(buffer, name, length * sizeof(WCHAR));
  buffer[length] = 0;
  return 0;
}

int CDecklinkPushSource::GetModeCount(unsigned index, int* count) {
  if (index >= devices_.size() || !devices_[index]) return -3;
  if (!count) return -2;
  devices_[index]->ProbeModes();
  *count = int(devices_[index]->ModeCount());
  return 0;
}

int CDecklinkPushSource::GetModeInfo(unsigned device, int mode, DecklinkModeInfo* info) {
  if (device >= devices_.size() || !devices_[device]) return -3;
  if (mode < 0) return 0;
  ModeRecord record;
  if (!devices_[device]->CopyMode(size_t(mode), record)) return 0;
  if (!info) return -2;
  info->name = record.name;  // the copy's name goes to the caller
  record.name = nullptr;
  info->width = record.width;
  info->height = record.height;
  info->frameRate = record.frameRate;
  info->displayMode = record.displayMode;
  info->pixelFormat = record.pixelFormat;
  return 0;
}

int CDecklinkPushSource::SelectDevice(unsigned index) {
  if (index >= devices_.size() || !devices_[index]) return E_NOTIMPL;
  DeckLinkDevice* device = devices_[index].Get();
  device->ProbeModes();
  current_ = device;
  ApplyDefaults();
  if (device->ModeCount() == 0) return E_NOTIMPL;
  return S_OK;
}

int CDecklinkPushSource::Reserved(void* /*first*/, void* /*second*/) {
  return S_OK;
}

}  // namespace cardcapture
