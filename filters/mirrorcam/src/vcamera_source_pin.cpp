/*
 * Implements the virtual camera's capture pin: it paces and timestamps samples whose pictures come
 * from the filter's FillFromSource, negotiates formats, and answers the stream-config,
 * stream-control, push-source, property-set and buffer-negotiation interfaces. Active takes the
 * filter's own clock and a semaphore, and FillBuffer then waits on periodic ticks of that clock,
 * stamps each sample from the gap between ticks, shifts it by the stream offset and drops or ends
 * it against the StartAt/StopAt window. stored_ is the pin's chosen type, guarded by the filter's
 * state lock; SetFormat locks the format so that a reconnect offers only that type. Stream-control
 * fields sit under control_lock_ and clock fields under time_lock_, which is taken inside the
 * state lock when both are held.
 */
#include "vcamera_source_pin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "capture_formats.h"
#include "vcamera_source.h"

namespace mirrorcam {
namespace {

// IKsPropertySet answers for sets and ids it does not know.
constexpr HRESULT kPropSetUnsupported = static_cast<HRESULT>(0x80070492);
constexpr HRESULT kPropIdUnsupported = static_cast<HRESULT>(0x80070490);
constexpr REFERENCE_TIME kFallbackFrameTime = 333333;
constexpr REFERENCE_TIME kNoTime = -1;

// The height's magnitude, since a top-down bitmap carries a negative biHeight; widening to
// LONGLONG first keeps the negation from overflowing.
LONGLONG AbsHeight(const BITMAPINFOHEADER& bih) {
  return std::abs(static_cast<LONGLONG>(bih.biHeight));
}

}  // namespace

CVCameraSourcePin::CVCameraSourcePin(HRESULT* phr, CVCameraSource* filter)
    : CSourceStream("Capture", phr, filter, u"Capture"), filter_(filter) {}

// The clock reference and semaphore are normally already released by Inactive; this covers a pin
// destroyed while still holding them.
CVCameraSourcePin::~CVCameraSourcePin() {
  if (semaphore_) CloseHandle(semaphore_);
  if (clock_) clock_->Release();
}

STDMETHODIMP CVCameraSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
  if (riid == IID_IAMPushSource || riid == IID_IAMLatency)
    return GetInterface(static_cast<IAMPushSource*>(this), ppv);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMBufferNegotiation) return GetInterface(static_cast<IAMBufferNegotiation*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVCameraSourcePin::Notify(IBaseFilter*, Quality) {
  return S_OK;
}

// ---- streaming

HRESULT CVCameraSourcePin::Active() {
  {
    // Each activation starts running time at zero and lets the started and stopped events fire
    // once more.
    CAutoLock lock(&control_lock_);
    running_time_ = 0;
    started_notified_ = 0;
    stopped_notified_ = 0;
  }
  {
    // The state lock is taken before time_lock_, the same order SetFormat and the format methods
    // use, so this cannot deadlock against them.
    CAutoLock state(filter_->pStateLock());
    CAutoLock lock(&time_lock_);
    if (clock_) clock_->Release();
    clock_ = nullptr;
    // advised_ false makes the first FillBuffer set up a fresh periodic advise, because the old
    // cookie belonged to the released clock.
    advised_ = false;
    advise_cookie_ = 0;
    if (filter_->Clock() &&
        SUCCEEDED(filter_->Clock()->NonDelegatingQueryInterface(IID_IReferenceClock,
                                                                reinterpret_cast<void**>(&clock_))) &&
        clock_) {
      if (semaphore_) CloseHandle(semaphore_);
      // A fresh semaphore with a count of zero, so no tick left over from an earlier run can
      // release the first wait.
      semaphore_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    }
  }
  return CSourceStream::Active();
}

HRESULT CVCameraSourcePin::Inactive() {
  // The base class stops the streaming thread first, so FillBuffer cannot be using the clock or
  // semaphore once they are released below.
  const HRESULT hr = CSourceStream::Inactive();
  CAutoLock lock(&time_lock_);
  if (clock_) {
    if (advise_cookie_) clock_->Unadvise(advise_cookie_);
    advise_cookie_ = 0;
    advised_ = false;
    clock_->Release();
    clock_ = nullptr;
    if (semaphore_) CloseHandle(semaphore_);
    semaphore_ = nullptr;
  }
  return hr;
}

// Takes any pending command off the request queue; true when there was one, which FillBuffer
// treats as a reason to stop.
bool CVCameraSourcePin::StopRequested() {
  Command command;
  return CheckRequest(&command);
}

// True only when the clock's periodic advise released the semaphore; a command arriving on the
// request handle returns false so that FillBuffer can give up.
bool CVCameraSourcePin::WaitForTick() {
  const HANDLE handles[2] = {semaphore_, GetRequestHandle()};
  return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

HRESULT CVCameraSourcePin::FillBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  AM_MEDIA_TYPE* changed = nullptr;
  // A downstream filter may attach a new type to a sample; it is applied before filling, and a
  // type the pin refuses aborts the graph with an error event.
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    CMediaType type(*changed);
    DeleteMediaType(changed);
    if (FAILED(SetMediaType(&type))) {
      sample->SetMediaType(nullptr);
      filter_->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
  }

  for (;;) {
    REFERENCE_TIME frame = 0;
    // The frame time comes from the filter through GetLatency; a non-positive value falls back to
    // the constant.
    if (FAILED(GetLatency(&frame)) || frame <= 0) frame = kFallbackFrameTime;

    bool have_clock;
    {
      CAutoLock lock(&time_lock_);
      have_clock = clock_ != nullptr;
    }
    if (have_clock) {
      if (advised_) {
        // Once advised, each pass blocks until the next tick of the periodic advise, which is what
        // paces samples to one per frame time.
        if (!WaitForTick()) return kNoSampleYet;
      } else {
        CAutoLock lock(&time_lock_);
        clock_->GetTime(&last_clock_);
        // On the first pass the advise starts one frame after the current clock time, and this
        // sample goes out at once without waiting.
        if (SUCCEEDED(clock_->AdvisePeriodic(last_clock_ + frame, frame,
                                             reinterpret_cast<HSEMAPHORE>(semaphore_), &advise_cookie_)))
          advised_ = true;
      }
    } else if (StopRequested()) {
      return kNoSampleYet;
    }

    REFERENCE_TIME running;
    {
      CAutoLock lock(&control_lock_);
      running = running_time_;
    }
    // A provisional one-unit span so FillFromSource sees the start time; the real stop is set once
    // the clock gap is known.
    REFERENCE_TIME start = running, stop = running + 1;
    sample->SetTime(&start, &stop);
    const HRESULT filled = filter_->FillFromSource(sample);
    // A failure or S_FALSE from the filter goes straight back to the streaming loop unchanged.
    if (FAILED(filled) || filled == S_FALSE) return filled;

    REFERENCE_TIME last, current;
    {
      CAutoLock lock(&time_lock_);
      if (clock_) {
        clock_->GetTime(&current_clock_);
      } else {
        // Without a clock every sample spans exactly one frame time.
        last_clock_ = running;
        current_clock_ = running + frame;
      }
      last = last_clock_;
      current = current_clock_;
    }
    // The sample spans the measured clock gap unless the filter is paused or the gap exceeds two
    // frames; e.g. with a frame time of 500000 a gap of 400000 gives a span of 400000, while a gap
    // of 1200000 is clamped to 500000.
    if (filter_->State() == State_Paused || current - last > 2 * frame)
      stop = start + frame;
    else
      stop = start + (current - last);
    {
      CAutoLock lock(&control_lock_);
      // Running time advances by the span before the offset is applied, so the offset shifts the
      // stamps without altering the pacing.
      running_time_ = stop;
      start -= offset_;
      stop -= offset_;
    }
    sample->SetTime(&start, &stop);
    {
      CAutoLock lock(&time_lock_);
      last_clock_ = current;
    }

    // A sample pulled below zero by the offset is thrown away and the loop fills another one on
    // the next tick.
    if (start < 0 || stop < 0) {
      if (StopRequested()) return kNoSampleYet;
      continue;
    }

    CAutoLock lock(&control_lock_);
    if (start_at_ != kNoTime) {
      // Samples before the StartAt time are discarded in the same way, and the started event is
      // sent only once per activation, on the first sample that reaches it.
      if (start < start_at_) {
        if (StopRequested()) return kNoSampleYet;
        continue;
      }
      if (start_cookie_ && !started_notified_) {
        started_notified_ = 1;
        const HRESULT hr = filter_->NotifyEvent(
            EC_STREAM_CONTROL_STARTED, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(this)), start_cookie_);
        if (FAILED(hr)) return hr;
      }
    }
    // Past the StopAt time the first sample sends the stopped event and goes out only when
    // send_extra was asked for; later calls return S_FALSE, which ends the base class's streaming
    // loop.
    if (stop_at_ != kNoTime && start > stop_at_) {
      if (stopped_notified_) return S_FALSE;
      stopped_notified_ = 1;
      if (stop_cookie_)
        filter_->NotifyEvent(EC_STREAM_CONTROL_STOPPED, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(this)),
                             stop_cookie_);
      return send_extra_ ? S_OK : S_FALSE;
    }
    return S_OK;
  }
}

// ---- types

HRESULT CVCameraSourcePin::CheckMediaType(const CMediaType* pmt) {
  // Whether the filter is stopped is passed on so that the format check can tell a change while
  // stopped apart from one while running.
  return CheckCaptureFormat(pmt, filter_->State() == State_Stopped);
}

HRESULT CVCameraSourcePin::SetMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // A type without a format block carries no picture size to apply.
  if (!pmt->Format()) return VFW_E_INVALIDMEDIATYPE;
  HRESULT hr = CheckMediaType(pmt);
  if (FAILED(hr)) return hr;
  hr = CSourceStream::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  {
    CAutoLock lock(filter_->pStateLock());
    // stored_ is written under the state lock because the IAMStreamConfig methods read it under
    // that lock from other threads.
    stored_ = *pmt;
  }
  return filter_->ApplyOutputFormat(pmt);
}

HRESULT CVCameraSourcePin::GetMediaType(int position, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  CAutoLock lock(filter_->pStateLock());
  // While SetFormat's choice is locked, only that type is offered, at position 0, so that a
  // reconnect cannot negotiate anything else.
  if (filter_->FormatLocked() && *stored_.Type() == MEDIATYPE_Video) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = stored_;
    return pmt->IsValid() ? S_OK : E_OUTOFMEMORY;
  }
  return GetCaptureType(position, stored_, filter_->FrameTime(), pmt);
}

void CVCameraSourcePin::FillStoredType() {
  // Until a video type has been chosen, stored_ takes the first offered type, so that the format
  // queries always describe a real type.
  if (*stored_.Type() == MEDIATYPE_Video) return;
  CMediaType first;
  if (GetMediaType(0, &first) == S_OK) stored_ = first;
}

// ---- IAMStreamConfig

HRESULT CVCameraSourcePin::Reconnect(const AM_MEDIA_TYPE* pmt) {
  IFilterGraph* graph = filter_->GetFilterGraph();
  if (!graph) return VFW_E_NOT_IN_GRAPH;
  IFilterGraph2* graph2 = nullptr;
  // ReconnectEx passes the new type on to the reconnect; if it is unavailable or fails, the plain
  // Reconnect without a type is used instead.
  if (SUCCEEDED(graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2))) && graph2) {
    const HRESULT hr = graph2->ReconnectEx(static_cast<IPin*>(this), pmt);
    graph2->Release();
    if (SUCCEEDED(hr)) return hr;
  }
  return graph->Reconnect(static_cast<IPin*>(this));
}

STDMETHODIMP CVCameraSourcePin::SetFormat(AM_MEDIA_TYPE* pmt) {
  CAutoLock lock(filter_->pStateLock());
  FillStoredType();
  if (!pmt) return E_POINTER;
  if (!pmt->pbFormat || pmt->cbFormat == 0) return VFW_E_INVALIDMEDIATYPE;
  // Formats may change only while stopped.
  if (filter_->State() != State_Stopped) return VFW_E_WRONG_STATE;

  CMediaType copy(*pmt);
  if (!copy.IsValid()) return E_OUTOFMEMORY;
  if (*copy.Type() == MEDIATYPE_Video) {
    BITMAPINFOHEADER* bih = FindBitmapHeader(static_cast<AM_MEDIA_TYPE&>(copy));
    if (!bih || !FrameSizeAllowed(bih->biWidth, bih->biHeight)) return VFW_E_INVALIDMEDIATYPE;
    const GUID& subtype = *copy.Subtype();
    // The header is made to agree with the subtype; e.g. 640 by 480 YUY2 gets a compression code
    // and 16 bits, so its image size is 480 * 16 * 640 / 8 = 614400 bytes.
    if (subtype == MEDIASUBTYPE_RGB24) {
      bih->biCompression = BI_RGB;
      bih->biBitCount = 24;
    } else if (subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32) {
      bih->biCompression = BI_RGB;
      bih->biBitCount = 32;
    } else if (subtype == MEDIASUBTYPE_YUY2 || subtype == dshow::fourcc_guid(kFourccYUYV)) {
      bih->biCompression = kFourccYUY2;
      bih->biBitCount = 16;
    } else if (subtype == MEDIASUBTYPE_YV12) {
      bih->biCompression = kFourccYV12;
      bih->biBitCount = 12;
    }
    const LONG width = bih->biWidth;
    const LONG height = static_cast<LONG>(AbsHeight(*bih));
    const LONGLONG image = static_cast<LONGLONG>(height) * bih->biBitCount * width / 8;
    bih->biSizeImage = static_cast<DWORD>(image);
    copy.lSampleSize = static_cast<ULONG>(image);
    copy.bFixedSizeSamples = TRUE;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(copy.Format());  // rcSource, rcTarget and the frame time
    if (vih->AvgTimePerFrame <= 0) GetLatency(&vih->AvgTimePerFrame);
    // rcSource is clipped into the frame and copied to rcTarget; if exactly one of its dimensions
    // is empty, the whole rectangle is zeroed.
    RECT& r = vih->rcSource;
    if (r.right > width) r.right = width;
    if (r.bottom > height) r.bottom = height;
    if (r.left < 0 || r.left > r.right) r.left = 0;
    if (r.top < 0 || r.top > r.bottom) r.top = 0;
    if ((r.right - r.left == 0) != (r.bottom - r.top == 0)) r = RECT{0, 0, 0, 0};
    vih->rcTarget = r;
  }
  HRESULT hr = CheckMediaType(&copy);
  if (FAILED(hr)) return hr;

  CMediaType previous = stored_;
  if (IsConnected()) {
    // QueryAccept answers S_FALSE for a refusal.
    hr = GetConnected()->QueryAccept(&copy);
    // S_FALSE from QueryAccept is a refusal, so it is turned into VFW_E_TYPE_NOT_ACCEPTED instead
    // of being passed on as a success.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    // The lock is set before Reconnect so that GetMediaType offers only the new type during the
    // renegotiation.
    filter_->SetFormatLocked(true);
    stored_ = copy;
    hr = Reconnect(&copy);
    // A failed reconnect restores the previous type and unlocks the format.
    if (FAILED(hr)) {
      stored_ = previous;
      filter_->SetFormatLocked(false);
      return hr;
    }
    hr = filter_->ApplyOutputFormat(&stored_);
    filter_->SetFormatLocked(SUCCEEDED(hr));
    if (FAILED(hr)) {
      // When the filter refuses the new output format after the reconnect, the previous type is
      // restored and the pin reconnects with it; the original error is still returned.
      stored_ = previous;
      Reconnect(&stored_);
    }
    return hr;
  }
  stored_ = copy;
  hr = filter_->ApplyOutputFormat(&stored_);
  if (FAILED(hr)) stored_ = previous;
  filter_->SetFormatLocked(SUCCEEDED(hr));
  return hr;
}

STDMETHODIMP CVCameraSourcePin::GetFormat(AM_MEDIA_TYPE** ppmt) {
  if (!ppmt) return E_POINTER;
  CAutoLock lock(filter_->pStateLock());
  FillStoredType();
  *ppmt = CreateMediaType(&stored_);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CVCameraSourcePin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count && !size) return E_INVALIDARG;
  CAutoLock lock(filter_->pStateLock());
  FillStoredType();
  if (count) *count = CaptureTypeCount();
  if (size) *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) {
  if (!ppmt) return E_POINTER;
  CAutoLock lock(filter_->pStateLock());
  FillStoredType();
  if (index < 0) return E_INVALIDARG;
  *ppmt = nullptr;
  CMediaType type;
  const HRESULT hr = GetCaptureType(index, stored_, filter_->FrameTime(), &type);
  // Past the last capability the method answers S_FALSE instead of passing VFW_S_NO_MORE_ITEMS on.
  if (hr == VFW_S_NO_MORE_ITEMS) return S_FALSE;
  if (FAILED(hr)) return hr;
  *ppmt = CreateMediaType(&type);
  if (!*ppmt) return E_OUTOFMEMORY;
  if (caps) {
    // The caps describe the type handed out with them: its table entry, or for position 0 the
    // type's own size.
    CaptureFormatEntry entry{};
    const CaptureFormatEntry* found = nullptr;
    int within = 0;
    // Index 0 is the current type, so table entries start at index 1; the fallback builds an entry
    // from the type's own header, with YUY2 and 16 bits when it has none.
    if (index >= 1 && FindCapability(index - 1, &found, &within)) {
      entry = *found;
    } else {
      const BITMAPINFOHEADER* bih = FindBitmapHeader(type);
      entry = {bih ? bih->biCompression : kFourccYUY2,
               bih ? bih->biBitCount : 16u,
               1.0f,
               60.0f,
               1,
               0,
               bih ? bih->biWidth : 0,
               bih ? static_cast<std::int32_t>(AbsHeight(*bih)) : 0,
               0,
               0};
    }
    VIDEO_STREAM_CONFIG_CAPS filled;
    FillStreamCaps(entry, &filled);
    std::memcpy(caps, &filled, sizeof(filled));
  }
  return S_OK;
}

// ---- IKsPropertySet

STDMETHODIMP CVCameraSourcePin::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
  return E_NOTIMPL;
}

STDMETHODIMP CVCameraSourcePin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD data_size,
                                    DWORD* returned) {
  if (set != AMPROPSETID_Pin) return kPropSetUnsupported;
  if (id != AMPROPERTY_PIN_CATEGORY) return kPropIdUnsupported;
  // With no buffer the caller is only asking for the size needed, a GUID.
  if (!data) {
    if (!returned) return E_POINTER;
    *returned = sizeof(GUID);
    return S_OK;
  }
  if (data_size < sizeof(GUID)) return E_UNEXPECTED;
  *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
  if (returned) *returned = sizeof(GUID);
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return kPropSetUnsupported;
  if (id != AMPROPERTY_PIN_CATEGORY) return kPropIdUnsupported;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// ---- IAMStreamControl

STDMETHODIMP CVCameraSourcePin::StartAt(const REFERENCE_TIME* start, DWORD cookie) {
  CAutoLock lock(&control_lock_);
  // A null pointer or MAX_TIME cancels the start, so no samples are discarded and no started event
  // is sent.
  if (!start || *start == MAX_TIME) {
    start_at_ = kNoTime;
    start_cookie_ = 0;
  } else {
    start_at_ = *start;
    start_cookie_ = cookie;
  }
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::StopAt(const REFERENCE_TIME* stop, BOOL send_extra, DWORD cookie) {
  CAutoLock lock(&control_lock_);
  // Cancelling the stop also clears send_extra, so a later stop does not inherit it.
  if (!stop || *stop == MAX_TIME) {
    stop_at_ = kNoTime;
    stop_cookie_ = 0;
    send_extra_ = 0;
  } else {
    stop_at_ = *stop;
    stop_cookie_ = cookie;
    send_extra_ = send_extra ? 1 : 0;
  }
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::GetInfo(AM_STREAM_INFO* info) {
  if (!info) return E_POINTER;
  CAutoLock lock(&control_lock_);
  std::memset(info, 0, sizeof(*info));
  // Discarding is reported while running time has not yet reached the StartAt time.
  if (start_at_ != kNoTime && running_time_ < start_at_) info->dwFlags |= AM_STREAM_INFO_DISCARDING;
  if (start_at_ != kNoTime) {
    info->dwFlags |= AM_STREAM_INFO_START_DEFINED;
    info->tStart = start_at_;
    info->dwStartCookie = start_cookie_;
  }
  if (stop_at_ != kNoTime) {
    info->dwFlags |= AM_STREAM_INFO_STOP_DEFINED;
    info->tStop = stop_at_;
    info->dwStopCookie = stop_cookie_;
  }
  if (send_extra_) info->dwFlags |= AM_STREAM_INFO_STOP_SEND_EXTRA;
  return S_OK;
}

// ---- IAMLatency, IAMPushSource

STDMETHODIMP CVCameraSourcePin::GetLatency(REFERENCE_TIME* latency) {
  if (!latency) return E_POINTER;
  *latency = filter_->FrameTime();
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::GetPushSourceFlags(ULONG* flags) {
  if (!flags) return E_POINTER;
  CAutoLock lock(filter_->pStateLock());
  *flags = 0;
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::SetPushSourceFlags(ULONG) {
  return E_NOTIMPL;
}

STDMETHODIMP CVCameraSourcePin::SetStreamOffset(REFERENCE_TIME offset) {
  CAutoLock lock(&control_lock_);
  offset_ = offset;
  // The maximum only grows with the offsets set here, never shrinking below any of them.
  if (offset > max_offset_) max_offset_ = offset;
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::GetStreamOffset(REFERENCE_TIME* offset) {
  if (!offset) return E_POINTER;
  CAutoLock lock(&control_lock_);
  *offset = offset_;
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::GetMaxStreamOffset(REFERENCE_TIME* max_offset) {
  if (!max_offset) return E_POINTER;
  CAutoLock lock(&control_lock_);
  // -1 marks a maximum never set: it is taken from the latency, raised to the current offset if
  // that is larger, and kept.
  if (max_offset_ == -1) {
    const HRESULT hr = GetLatency(&max_offset_);
    if (FAILED(hr)) return hr;
    if (offset_ > max_offset_) max_offset_ = offset_;
  }
  *max_offset = max_offset_;
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::SetMaxStreamOffset(REFERENCE_TIME max_offset) {
  CAutoLock lock(&control_lock_);
  // A maximum below the current offset is refused.
  if (max_offset < offset_) return E_INVALIDARG;
  max_offset_ = max_offset;
  return S_OK;
}

// ---- IAMBufferNegotiation

ALLOCATOR_PROPERTIES CVCameraSourcePin::DefaultAllocatorProperties() {
  // One buffer, alignment 1, no prefix; the size is filled in only when stored_ is video with a
  // bitmap header.
  ALLOCATOR_PROPERTIES props{1, 0, 1, 0};
  const BITMAPINFOHEADER* bih = FindBitmapHeader(stored_);
  if (*stored_.Type() == MEDIATYPE_Video && bih) {
    const LONGLONG picture = AbsHeight(*bih) * bih->biBitCount * static_cast<LONGLONG>(bih->biWidth) / 8;
    // The largest of the sample size, the header's image size and the size computed from the
    // picture, capped at LONG's maximum.
    const LONGLONG size = std::max(
        {static_cast<LONGLONG>(stored_.lSampleSize), static_cast<LONGLONG>(bih->biSizeImage), picture});
    props.cbBuffer = static_cast<LONG>(std::min<LONGLONG>(size, std::numeric_limits<LONG>::max()));
  }
  return props;
}

STDMETHODIMP CVCameraSourcePin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  CAutoLock lock(filter_->pStateLock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  const ALLOCATOR_PROPERTIES defaults = DefaultAllocatorProperties();
  // A field of -1 keeps the default; a buffer smaller than the default, a different alignment or
  // prefix, or a non-positive count rejects the suggestion and discards any earlier one.
  if ((props->cbBuffer != -1 && props->cbBuffer < defaults.cbBuffer) ||
      (props->cbAlign != -1 && props->cbAlign != defaults.cbAlign) ||
      (props->cbPrefix != -1 && props->cbPrefix != defaults.cbPrefix) ||
      (props->cBuffers != -1 && props->cBuffers <= 0)) {
    suggested_.reset();
    return E_FAIL;
  }
  if (!suggested_) suggested_ = std::make_unique<ALLOCATOR_PROPERTIES>(defaults);
  if (props->cBuffers != -1) suggested_->cBuffers = props->cBuffers;
  if (props->cbBuffer != -1) suggested_->cbBuffer = props->cbBuffer;
  if (props->cbAlign != -1) suggested_->cbAlign = props->cbAlign;
  if (props->cbPrefix != -1) suggested_->cbPrefix = props->cbPrefix;
  return S_OK;
}

STDMETHODIMP CVCameraSourcePin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  CAutoLock lock(filter_->pStateLock());
  // A stored suggestion comes first, then the connected allocator's actual properties if they are
  // usable, and the defaults otherwise.
  if (suggested_) {
    *props = *suggested_;
    return S_OK;
  }
  if (IsConnected() && m_pAllocator) {
    ALLOCATOR_PROPERTIES actual{};
    if (SUCCEEDED(m_pAllocator->GetProperties(&actual)) && actual.cBuffers > 0 && actual.cbBuffer > 0) {
      *props = actual;
      return S_OK;
    }
  }
  *props = DefaultAllocatorProperties();
  return S_OK;
}

HRESULT CVCameraSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  ALLOCATOR_PROPERTIES actual{};
  {
    CAutoLock lock(filter_->pStateLock());
    if (suggested_) {
      const ALLOCATOR_PROPERTIES& s = *suggested_;
      // The suggestion is used only when the request is at least as large in count and buffer size
      // and has the same alignment; the sizing below may still override it.
      if (request->cBuffers >= s.cBuffers && request->cbBuffer >= s.cbBuffer &&
          request->cbAlign == s.cbAlign) {
        ALLOCATOR_PROPERTIES wanted = s;
        if (SUCCEEDED(allocator->SetProperties(&wanted, &actual))) *request = actual;
      }
    }
  }
  CAutoLock lock(filter_->pStateLock());
  const BITMAPINFOHEADER* bih = FindBitmapHeader(stored_);
  if (!bih) return E_UNEXPECTED;
  // Bit counts that are not whole bytes are padded, e.g. 12 becomes 16, while 16, 24 and 32 stay
  // as they are.
  const LONGLONG b = bih->biBitCount + (bih->biBitCount & 7);
  const LONGLONG height = AbsHeight(*bih);
  const LONGLONG width = bih->biWidth;
  const LONGLONG row_pixels = width;
  LONGLONG size = std::max<LONGLONG>(request->cbBuffer, stored_.lSampleSize);
  size = std::max<LONGLONG>(size, bih->biSizeImage);
  size = std::max(size, width * b * height / 8);
  size = std::max(size, row_pixels * b * height / 8);
  // Both dimensions are rounded up to multiples of 16, e.g. 1366 by 768 at 16 bits gives 768 *
  // 1376 * 16 / 8 = 2113536 bytes.
  size = std::max(size, ((height + 15) / 16 * 16) * ((width + 15) / 16 * 16) * b / 8);
  if (size > std::numeric_limits<LONG>::max()) return E_FAIL;
  request->cbBuffer = static_cast<LONG>(size);
  request->cBuffers = std::max<LONG>(request->cBuffers, 1);
  request->cbAlign = std::max<LONG>(request->cbAlign, 1);
  request->cbPrefix = 0;
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator that grants less than the computed size fails the connection instead of leaving
  // samples too small for a frame.
  if (actual.cbBuffer < request->cbBuffer) return E_FAIL;
  return S_OK;
}

}  // namespace mirrorcam
