/*
 * Input pin of the RTSP sink filter: on connection it clones the first filter prototype that
 * accepts and takes the media type as its payload handler, and each received sample is turned into
 * a MediaSampleInfo and handed to that handler. After queueing, the upstream thread is held on the
 * graph clock until the sample is no more than the server's clock lead ahead, so streams are paced
 * in real time. Flush, end of stream and state changes are passed on to the handler and the
 * server, and position queries go through a renderer pass-through object.
 */
#include "rtsp_input_pin.h"

#include <cstring>
#include <limits>

#include "rtsp_sink_filter.h"

namespace castpoint {
namespace {

MediaFormat ToMediaFormat(AM_MEDIA_TYPE const& mt) {
  // The byte copies below rely on both GUID types having the same size.
  static_assert(sizeof(Guid) == sizeof(GUID));
  MediaFormat format;
  std::memcpy(&format.majortype, &mt.majortype, sizeof(Guid));
  std::memcpy(&format.subtype, &mt.subtype, sizeof(Guid));
  std::memcpy(&format.formattype, &mt.formattype, sizeof(Guid));
  format.sampleSize = mt.lSampleSize;
  // The format block stays empty when there is no pointer or a zero length.
  if (mt.pbFormat && mt.cbFormat) format.format.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
  return format;
}

}  // namespace

CRTSPInputPin::CRTSPInputPin(int streamIndex, LPCWSTR name, CRTSPSinkFilter* filter, CCritSec* lock,
                             HRESULT* phr)
    : CBaseInputPin("RTSP sink input", filter, lock, phr, name), CRTSPStream(streamIndex) {
  fClockEvent.Set();
  HRESULT hr = S_OK;
  fPosition = new CRendererPosPassThru(nullptr, filter->GetOwner(), &hr, static_cast<IPin*>(this));
  // A failure is reported only if the caller's result still shows success, so an earlier error is
  // not overwritten.
  if (FAILED(hr) && phr && SUCCEEDED(*phr)) *phr = hr;
}

CRTSPInputPin::~CRTSPInputPin() {
  ReplaceHandler(nullptr);
  delete fPosition;
}

CRTSPSinkFilter* CRTSPInputPin::Filter() const {
  return static_cast<CRTSPSinkFilter*>(m_pFilter);
}

void CRTSPInputPin::ReplaceHandler(CPayloadHandler* replacement) {
  CPayloadHandler* previous = handler;
  handler = replacement;
  live::Medium::close(previous);
}

HRESULT CRTSPInputPin::PositionQueryInterface(REFIID riid, void** ppv) {
  return fPosition->NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CRTSPInputPin::CheckMediaType(const CMediaType* pmt) {
  // While the graph runs no new connection is offered; type changes in flight come through
  // SetMediaType instead.
  if (Filter()->IsRunningOrPaused()) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!pmt) return E_POINTER;
  MediaFormat const format = ToMediaFormat(*pmt);
  for (CPayloadHandler* prototype : Filter()->Prototypes())
    if (prototype->CheckMediaType(format)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CRTSPInputPin::SetMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  MediaFormat const format = ToMediaFormat(*pmt);
  if (Filter()->IsRunningOrPaused()) {
    // The sink keeps pulling from the handler while streaming: only a type of the same kind is
    // taken, in place.
    if (!handler || !handler->CheckMediaType(format) || !handler->SetMediaType(format)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return CBaseInputPin::SetMediaType(pmt);
  }
  if (HRESULT hr = CBaseInputPin::SetMediaType(pmt); FAILED(hr)) return hr;
  // Prototypes are tried in order: the first whose clone takes the type becomes the handler, and
  // rejected clones are closed.
  for (CPayloadHandler* prototype : Filter()->Prototypes()) {
    if (!prototype->CheckMediaType(format)) continue;
    CPayloadHandler* candidate = prototype->Clone();
    if (candidate->SetMediaType(format)) {
      ReplaceHandler(candidate);
      return S_OK;
    }
    live::Medium::close(candidate);
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CRTSPInputPin::CompleteConnect(IPin* pReceivePin) {
  if (HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin); FAILED(hr)) return hr;
  CRTSPSinkFilter* filter = Filter();
  std::vector<CRTSPInputPin*> const pins = filter->Pins();
  // With SingleVideo set, a pin may not connect video while another connected pin already carries
  // it.
  if (filter->SingleVideo() && m_mt.majortype == MEDIATYPE_Video) {
    for (CRTSPInputPin* other : pins) {
      if (other != this && other->IsConnected() && other->m_mt.majortype == m_mt.majortype) {
        return VFW_E_TYPE_NOT_ACCEPTED;
      }
    }
  }
  bool othersConnected = true;
  for (CRTSPInputPin* other : pins)
    othersConnected = othersConnected && (other == this || other->IsConnected());
  // Once every pin is connected a spare one is added, up to MaxPins; e.g. with two connected pins
  // and a limit of four, a third appears.
  if (othersConnected && static_cast<int>(pins.size()) < filter->MaxPins()) filter->AddInputPin();
  return S_OK;
}

HRESULT CRTSPInputPin::BreakConnect() {
  HRESULT const hr = CBaseInputPin::BreakConnect();
  ReplaceHandler(nullptr);
  Filter()->ClearSeekingPin(this);
  return hr;
}

HRESULT CRTSPInputPin::Active() {
  fPosition->ResetMediaTime();
  // An unconnected pin counts as ended, so untimed samples on other pins do not wait for its
  // stream time.
  fEndOfStream = !IsConnected();
  fLastStop = 0;
  if (IsConnected()) {
    CAutoLock lock(&fReceiveLock);
    IReferenceClock* clock = nullptr;
    // The reference GetSyncSource added is kept and released in Inactive.
    if (m_pFilter->GetSyncSource(&clock) == S_OK) fClock = clock;  // keeps GetSyncSource's reference
  }
  return CBaseInputPin::Active();
}

HRESULT CRTSPInputPin::Inactive() {
  HRESULT const hr = CBaseInputPin::Inactive();
  fClockEvent.Set();  // before the lock: a Receive at the gate holds it
  CAutoLock lock(&fReceiveLock);
  // Set again under the lock in case a Receive reset the event after the first set.
  fClockEvent.Set();
  fEndOfStream = true;
  if (fClock) {
    fClock->Release();
    fClock = nullptr;
  }
  return hr;
}

bool CRTSPInputPin::WaitForClock(REFERENCE_TIME time) {
  REFERENCE_TIME const lead = Filter()->Server().ClockLead();
  // No clock, no lead, or a time within the lead lets the sample through at once; otherwise the
  // wait ends at stream time minus the lead, e.g. time 1000 with lead 300 wakes at 700.
  if (!fClock || lead <= 0 || time <= lead) return true;
  fClockEvent.Reset();
  // A flush or Stop that came before the reset must still end the wait.
  if (IsFlushing() || WaitForSingleObject(Filter()->StopEvent(), 0) == WAIT_OBJECT_0) return true;
  DWORD_PTR cookie = 0;
  bool stopped = false;
  // When AdviseTime fails the sample goes on without waiting.
  if (SUCCEEDED(fClock->AdviseTime(Filter()->StartTime(), time - lead,
                                   reinterpret_cast<HEVENT>(fClockEvent.GetHandle()), &cookie))) {
    HANDLE const events[] = {fClockEvent, Filter()->StopEvent()};
    WaitForMultipleObjects(2, events, FALSE, INFINITE);
    fClock->Unadvise(cookie);
    // Inactive sets the clock event after Stop set its own: either may be seen first.
    stopped = WaitForSingleObject(Filter()->StopEvent(), 0) == WAIT_OBJECT_0;
  }
  return !stopped;
}

STDMETHODIMP CRTSPInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  // After the end, and while inactive, samples are dropped quietly.
  if (fEndOfStream) return S_OK;
  if (HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  CAutoLock lock(&fReceiveLock);

  AM_MEDIA_TYPE* type = nullptr;
  // A type attached to the sample is a dynamic change; a refusal aborts the graph with the error.
  if (pSample->GetMediaType(&type) == S_OK && type) {
    CMediaType const newType(*type);
    DeleteMediaType(type);
    HRESULT const hr = SetMediaType(&newType);
    if (FAILED(hr)) {
      m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
  }
  if (!handler) return E_UNEXPECTED;

  MediaSampleInfo info;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  info.data = data;
  info.length = static_cast<size_t>(std::max<LONG>(pSample->GetActualDataLength(), 0));
  info.syncPoint = pSample->IsSyncPoint() == S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT const timeResult = pSample->GetTime(&start, &stop);
  if (SUCCEEDED(timeResult)) {
    info.times = timeResult == VFW_S_NO_STOP_TIME ? SampleTimes::StartOnly : SampleTimes::StartStop;
    info.start = start;
    info.stop = timeResult == VFW_S_NO_STOP_TIME ? start : stop;
  }
  handler->QueueSample(info);

  REFERENCE_TIME time;
  if (SUCCEEDED(timeResult)) {
    time = start;
    fLastStop = info.stop > start ? info.stop : start;
    fPosition->RegisterMediaTime(pSample);
  } else {
    // An untimed sample waits for the slowest other stream.
    time = std::numeric_limits<REFERENCE_TIME>::max();
    // The target is the smallest last stop among the other pins that have a handler and have not
    // ended.
    for (CRTSPInputPin* other : Filter()->Pins()) {
      if (other != this && other->handler && !other->ReachedEndOfStream()) {
        time = std::min(time, other->LastStopTime());
      }
    }
    // Already behind the slowest stream, or with no other stream, the sample gets time 0 and does
    // not wait; e.g. others at 400 and 700 with this pin at 500 wait for 400.
    if (fLastStop < time) time = 0;
  }
  // S_FALSE tells upstream to stop delivering once the filter's stop event has fired.
  return WaitForClock(time) ? S_OK : S_FALSE;
}

STDMETHODIMP CRTSPInputPin::EndOfStream() {
  if (handler) handler->EndOfStream();
  fPosition->EOS();
  fEndOfStream = true;
  Filter()->NotifyEndOfStream();
  return S_OK;
}

STDMETHODIMP CRTSPInputPin::BeginFlush() {
  HRESULT const hr = CBaseInputPin::BeginFlush();
  Filter()->Server().CancelCompletion();  // a seek: the end comes again later
  fClockEvent.Set();
  // The base BeginFlush has already marked the pin as flushing, so new Receives are refused while
  // the handler releases its producer and empties its cache.
  if (handler) handler->Flush();
  return hr;
}

STDMETHODIMP CRTSPInputPin::EndFlush() {
  fPosition->ResetMediaTime();
  fLastStop = 0;
  // A seek after the end streams again.
  if (handler) handler->ClearEndOfStream();
  // A stopped or unconnected pin stays marked as ended.
  if (IsConnected() && !IsStopped()) fEndOfStream = false;
  Filter()->Server().AlignBaseTimes();
  return CBaseInputPin::EndFlush();
}

}  // namespace castpoint
