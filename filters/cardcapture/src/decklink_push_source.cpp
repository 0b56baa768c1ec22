#include "decklink_push_source.h"

#include <cstring>
#include <new>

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
  if (!current_ || current_->Modes().empty()) return E_NOTIMPL;
  const ModeRecord& mode = current_->Modes().front();
  video_pin_->SetCaptureFrameRate(mode.frameRate);
  video_pin_->SetFormatFromMode(mode);
  return S_OK;
}

void CDecklinkPushSource::ResetPins() {
  video_pin_->ResetCounters();
  audio_pin_->ResetCounters();
}

STDMETHODIMP CDecklinkPushSource::Stop() {
  CAutoLock lock(&lock_);
  if (current_) current_->RequestStop();
  ResetPins();
  video_pin_->EndCapture();
  audio_pin_->EndCapture();
  const HRESULT hr = CBaseFilter::Stop();
  // The delivery threads drain into decommitted allocators and end.
  video_pin_->JoinDelivery();
  audio_pin_->JoinDelivery();
  return hr;
}

STDMETHODIMP CDecklinkPushSource::Pause() {
  CAutoLock lock(&lock_);
  if (m_State == State_Running) {
    if (current_) current_->SetPauseMark(1);
  } else if (m_State == State_Stopped) {
    ResetPins();
    video_pin_->BeginCapture();
    audio_pin_->BeginCapture();
    if (current_ && !current_->Modes().empty()) current_->StartCapture(current_->Modes().front());
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CDecklinkPushSource::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&lock_);
  if (!current_) return E_NOTIMPL;
  current_->ChangePauseMark(1, 2);
  return CBaseFilter::Run(tStart);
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
  wsprintfW(buffer, u"%ls", device->DisplayName() ? device->DisplayName() : u"");
  return 0;
}

int CDecklinkPushSource::GetModeCount(unsigned index, int* count) {
  if (index >= devices_.size() || !devices_[index]) return -3;
  if (!count) return -2;
  devices_[index]->ProbeModes();
  *count = int(devices_[index]->Modes().size());
  return 0;
}

int CDecklinkPushSource::GetModeInfo(unsigned device, int mode, DecklinkModeInfo* info) {
  if (device >= devices_.size() || !devices_[device]) return -3;
  const auto& modes = devices_[device]->Modes();
  if (mode < 0 || size_t(mode) >= modes.size()) return 0;
  if (!info) return -2;
  const ModeRecord& record = modes[size_t(mode)];
  info->name = SysAllocString(record.name);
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
  if (device->Modes().empty()) return E_NOTIMPL;
  return S_OK;
}

int CDecklinkPushSource::Reserved(void* /*first*/, void* /*second*/) {
  return S_OK;
}

}  // namespace cardcapture
