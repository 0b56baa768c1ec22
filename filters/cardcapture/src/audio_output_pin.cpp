/*
 * The audio output pin offers one PCM type built from the format given to SetAudioFormat. It sizes
 * allocator buffers to at least one second of that audio, and hands packets from the capture side
 * to the bounded queue of CaptureOutputPin. The format, the running time and the first audio time
 * are kept under pin_lock_, so the capture side can set them while the graph reads them. The pin
 * answers IAMPushSource, IAMLatency and IAMStreamConfig itself, with a single capability that
 * mirrors the stored format.
 */
#include "audio_output_pin.h"

#include <algorithm>
#include <cstring>

namespace cardcapture {

CAudioOutputPin::CAudioOutputPin(CBaseFilter* filter, CCritSec* filter_lock, HRESULT* phr)
    : CaptureOutputPin(u"Audio out", MEDIATYPE_Audio, filter, filter_lock, phr, 512) {}

CAudioOutputPin::~CAudioOutputPin() {
  // The thread is ended and joined here, while this class still exists, because the delivery
  // thread calls PrepareRecord, which this class overrides.
  EndCapture();
  JoinDelivery();
}

STDMETHODIMP CAudioOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IAMPushSource derives from IAMLatency, so the one cast serves both interface IDs.
  if (riid == IID_IAMPushSource || riid == IID_IAMLatency) {
    return GetInterface(static_cast<IAMPushSource*>(this), ppv);
  }
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAudioOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // Only PCM with a WAVEFORMATEX block passes; channels, rate and bits are not compared with
  // format_.
  if (pmt->majortype == MEDIATYPE_Audio && pmt->subtype == MEDIASUBTYPE_PCM &&
      pmt->formattype == FORMAT_WaveFormatEx) {
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT CAudioOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CAutoLock lock(&pin_lock_);
  if (iPosition < 0) return E_INVALIDARG;
  // Position 0 is the only type offered.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(pMediaType->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wfx) return E_OUTOFMEMORY;
  // Only the fixed WAVEFORMATEX is copied, so no extra bytes that cbSize might announce are
  // carried.
  std::memcpy(wfx, &format_, sizeof(WAVEFORMATEX));
  pMediaType->SetType(&MEDIATYPE_Audio);
  pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
  pMediaType->SetTemporalCompression(FALSE);
  pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
  // The sample size is one block; for example, 2 channels of 16 bits give nBlockAlign 4.
  pMediaType->SetSampleSize(format_.nBlockAlign);
  return S_OK;
}

HRESULT CAudioOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(&pin_lock_);
  if (!pAlloc || !pRequest) return E_POINTER;
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (!m_mt.pbFormat || m_mt.cbFormat < sizeof(WAVEFORMATEX)) return E_UNEXPECTED;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, m_mt.pbFormat, sizeof(wfx));
  // This is one second of audio, taking the largest of three estimates in case one field is zero
  // or they disagree. For example, 48000 Hz, 2 channels and 16 bits give 192000 from each:
  // nAvgBytesPerSec, 4 × 48000, and 16 × 2 × 48000 / 8.
  const LONG second =
      std::max({LONG(wfx.nAvgBytesPerSec), LONG(wfx.nBlockAlign) * LONG(wfx.nSamplesPerSec),
                LONG(wfx.wBitsPerSample) * LONG(wfx.nChannels) * LONG(wfx.nSamplesPerSec) / 8});
  pRequest->cbBuffer = std::max(pRequest->cbBuffer, second);
  // There are at least three buffers, and the downstream request can raise both the count and the
  // size.
  pRequest->cBuffers = std::max(pRequest->cBuffers, LONG(3));
  pRequest->cbAlign = std::max(pRequest->cbAlign, LONG(1));
  pRequest->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // An allocator that grants less than a second per buffer fails the connection rather than
  // truncating packets.
  if (actual.cbBuffer < pRequest->cbBuffer) return E_FAIL;
  return S_OK;
}

STDMETHODIMP CAudioOutputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
  return S_OK;
}

// PushBounded takes ownership and either queues or frees the record; the result is S_OK either
// way.
HRESULT CAudioOutputPin::PushAudioPacket(FrameRecord* record) {
  PushBounded(record);
  return S_OK;
}

void CAudioOutputPin::SetAudioFormat(const WAVEFORMATEX& format) {
  CAutoLock lock(&pin_lock_);
  format_ = format;
}

WAVEFORMATEX CAudioOutputPin::AudioFormat() {
  CAutoLock lock(&pin_lock_);
  return format_;
}

void CAudioOutputPin::ResetCounters() {
  ResetDroppedRecords();
  CAutoLock lock(&pin_lock_);
  running_time_ = 0;
}

void CAudioOutputPin::SetFirstAudioTime(int64_t time) {
  CAutoLock lock(&pin_lock_);
  first_audio_time_ = time;
}

int64_t CAudioOutputPin::FirstAudioTime() {
  CAutoLock lock(&pin_lock_);
  return first_audio_time_;
}

HRESULT CAudioOutputPin::PrepareRecord(const FrameRecord& record, REFERENCE_TIME& start,
                                       REFERENCE_TIME& stop) {
  // A record with both times zero counts as untimed and gets running_time_ as its start and stop.
  // Other records keep the times DeliverRecord already put in start and stop.
  if (record.start == 0 && record.stop == 0) {
    CAutoLock lock(&pin_lock_);
    start = running_time_;
    stop = running_time_;
  }
  return S_OK;
}

STDMETHODIMP CAudioOutputPin::GetLatency(REFERENCE_TIME* prtLatency) {
  if (!prtLatency) return E_POINTER;
  *prtLatency = 0;
  return S_OK;
}
STDMETHODIMP CAudioOutputPin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  if (!piCount && !piSize) return E_INVALIDARG;
  // m_mt is refreshed from the stored format only while it holds an audio type.
  if (m_mt.majortype == MEDIATYPE_Audio) RebuildCurrentType();
  if (piCount) *piCount = 1;
  if (piSize) *piSize = sizeof(AUDIO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CAudioOutputPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  if (!ppmt) return E_POINTER;
  if (iIndex != 0) return E_INVALIDARG;
  RebuildCurrentType();
  *ppmt = CreateMediaType(&m_mt);
  if (!*ppmt) return E_OUTOFMEMORY;
  if (pSCC) {
    AUDIO_STREAM_CONFIG_CAPS caps{};
    const WAVEFORMATEX wfx = AudioFormat();
    caps.guid = m_mt.formattype;
    // The minimum and maximum are equal, so the only capability is exactly the stored format, with
    // no range.
    caps.MinimumChannels = caps.MaximumChannels = wfx.nChannels;
    caps.MinimumBitsPerSample = caps.MaximumBitsPerSample = wfx.wBitsPerSample;
    caps.MinimumSampleFrequency = caps.MaximumSampleFrequency = wfx.nSamplesPerSec;
    std::memcpy(pSCC, &caps, sizeof(caps));
  }
  return S_OK;
}

}  // namespace cardcapture
