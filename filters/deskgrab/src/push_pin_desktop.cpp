/*
 * Implements the output pin. It offers one bottom-up RGB24 video type sized from the filter's
 * capture rectangle and accepts any 24-bit RGB type at least that big. Through SetFrameFormat it
 * tells the filter the connected size, so the capture thread builds frames to match. Active picks
 * a pacing clock (the filter's, else a private CInternalClock, else the graph's sync source) and a
 * period semaphore; the first FillBuffer of a run starts a periodic advise, and each later one
 * waits for a period before stamping times and copying the filter's latest frame. Inactive sets
 * stopping_ first so that a waiting streaming thread returns.
 */
#include "push_pin_desktop.h"

#include <algorithm>
#include <cstring>

#include "internal_clock.h"
#include "push_source_desktop.h"

namespace deskgrab {

// The two header families keep the bitmap header at different offsets, and the block must reach
// past the whole header, so a short format block from a peer is never read beyond its end.
const BITMAPINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& type) {
  if (!type.pbFormat) return nullptr;
  size_t offset = 0, minimum = 0;
  if (type.formattype == FORMAT_VideoInfo || type.formattype == FORMAT_MPEGVideo) {
    offset = offsetof(VIDEOINFOHEADER, bmiHeader);
  } else if (type.formattype == FORMAT_VideoInfo2 || type.formattype == FORMAT_MPEG2Video) {
    offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
  } else {
    return nullptr;
  }
  minimum = offset + sizeof(BITMAPINFOHEADER);
  if (type.cbFormat < minimum) return nullptr;
  return reinterpret_cast<const BITMAPINFOHEADER*>(type.pbFormat + offset);
}

CPushPinDesktop::CPushPinDesktop(HRESULT* phr, CPushSourceDesktop* filter)
    : CSourceStream("Out", phr, filter, u"Out"), desktop_(filter) {
  // Manual-reset, so one SetEvent is seen by every later wait until Active resets it.
  stopping_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopping_ && phr) *phr = E_OUTOFMEMORY;
}

CPushPinDesktop::~CPushPinDesktop() {
  // The base destructor ends a thread still streaming; it must not wait for a period first.
  if (stopping_) SetEvent(stopping_);
  if (ThreadExists()) {
    CBaseOutputPin::Inactive();
    Stop();
    Exit();
    Close();
  }
  // The advise goes before the clock reference and the semaphore, since the clock would otherwise
  // go on releasing a semaphore closed just below.
  if (clock_) {
    if (cookie_) clock_->Unadvise(cookie_);
    clock_->Release();
  }
  if (period_) CloseHandle(period_);
  if (stopping_) CloseHandle(stopping_);
}

// --- media types --------------------------------------------------------------------------------

HRESULT CPushPinDesktop::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  // Only position 0 exists; it reflects the capture rectangle and frame rate at the time of the
  // call.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
  const SIZE size = desktop_->OutputSize();
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = size.cx;
  vih->bmiHeader.biHeight = size.cy;  // positive: bottom-up
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = BI_RGB;
  // Rows are padded to four bytes: 1366 x 768 gives rows of 4100 bytes (1366 * 3 = 4098 rounded
  // up) and 3,148,800 bytes in all.
  vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
  vih->bmiHeader.biClrImportant = 0;
  vih->AvgTimePerFrame = desktop_->FrameTime();
  pMediaType->SetType(&MEDIATYPE_Video);
  pMediaType->SetFormatType(&FORMAT_VideoInfo);
  pMediaType->SetTemporalCompression(FALSE);
  const GUID subtype = GetBitmapSubtype(&vih->bmiHeader);
  pMediaType->SetSubtype(&subtype);
  pMediaType->SetSampleSize(vih->bmiHeader.biSizeImage);
  return S_OK;
}

HRESULT CPushPinDesktop::CheckMediaType(const CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  if (!pMediaType->Format() || pMediaType->FormatLength() == 0) return VFW_E_INVALIDMEDIATYPE;
  if (*pMediaType->Type() != MEDIATYPE_Video) return VFW_E_INVALIDMEDIATYPE;
  const BITMAPINFOHEADER* header = VideoHeader(*pMediaType);
  if (!header) return VFW_E_INVALIDMEDIATYPE;
  if (header->biCompression != BI_RGB) return VFW_E_TYPE_NOT_ACCEPTED;
  // A frame too big to describe in 32 bits cannot be delivered either.
  if (header->biBitCount != 24 || header->biHeight <= 0 || header->biWidth <= 0 || GetBitmapSize(header) == 0)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const SIZE size = desktop_->OutputSize();
  // Any size at least as big as the capture rectangle is accepted; SetMediaType then tells the
  // filter the size to build frames at.
  if (header->biWidth < size.cx || header->biHeight < size.cy) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CPushPinDesktop::SetMediaType(const CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  // Kept so that a refused or unusable type leaves m_mt as it was.
  CMediaType previous(m_mt);
  HRESULT hr = CSourceStream::SetMediaType(pMediaType);
  const BITMAPINFOHEADER* header = SUCCEEDED(hr) ? VideoHeader(*pMediaType) : nullptr;
  // The base only stores the type, so the header is checked here; this matters when FillBuffer
  // applies a type attached to a sample.
  if (SUCCEEDED(hr) && (!header || header->biWidth <= 0 || header->biHeight <= 0 || header->biBitCount != 24))
    hr = VFW_E_INVALIDMEDIATYPE;
  if (FAILED(hr)) {
    m_mt = previous;
    return hr;
  }
  // From here the capture thread builds frames of this size; until it does, samples are black.
  desktop_->SetFrameFormat({header->biWidth, header->biHeight});
  return S_OK;
}

HRESULT CPushPinDesktop::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  if (!pAlloc || !pProperties) return E_POINTER;
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  const BITMAPINFOHEADER* header = VideoHeader(m_mt);
  DWORD size = m_mt.lSampleSize;
  // The largest of the three, so a type that understates its image still gets buffers that hold a
  // whole frame.
  if (header) size = std::max({size, header->biSizeImage, GetBitmapSize(header)});
  // The size goes into a LONG below; anything beyond that range is refused rather than turned
  // negative.
  if (size > 0x7FFFFFFF) return E_OUTOFMEMORY;
  pProperties->cbBuffer = std::max(pProperties->cbBuffer, static_cast<LONG>(size));
  pProperties->cBuffers = std::max(pProperties->cBuffers, LONG{1});
  pProperties->cbAlign = std::max(pProperties->cbAlign, LONG{1});
  pProperties->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pProperties, &actual);
  if (FAILED(hr)) return hr;
  // A smaller buffer than asked is refused, since every sample is sent at its full size.
  if (actual.cbBuffer < pProperties->cbBuffer) return E_FAIL;
  return S_OK;
}

// --- streaming ----------------------------------------------------------------------------------

HRESULT CPushPinDesktop::Active() {
  {
    CAutoLock lock(&pin_lock_);
    // Clears a previous run's stop signal and times, so the new run's first sample starts at 0.
    ResetEvent(stopping_);
    cookie_ = 0;
    last_stop_ = 0;
    last_clock_ = 0;
    if (period_) CloseHandle(period_);
    period_ = nullptr;
    if (clock_) clock_->Release();
    // Clock order: the one given with SetPacingClock, else a private CInternalClock, else the
    // graph's sync source; with none, samples are not paced.
    clock_ = desktop_->AddRefPacingClock();
    if (!clock_) {
      HRESULT hr = S_OK;
      auto* clock = new (std::nothrow) CInternalClock(nullptr, &hr);
      if (clock && SUCCEEDED(hr)) {
        // Base-class objects start with no references, so the query's AddRef is the one clock_
        // owns; if it fails, the object is deleted directly.
        clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock_));
      }
      if (!clock_) delete clock;
    }
    if (!clock_) desktop_->GetSyncSource(&clock_);
    // Each release counts, so periods that pile up while a sample is slow let later waits through
    // without blocking.
    if (clock_) period_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  }
  return CSourceStream::Active();
}

HRESULT CPushPinDesktop::Inactive() {
  // Outside the pin lock: the streaming thread may be waiting for a period, or about to take it.
  SetEvent(stopping_);
  // The base ends the streaming thread before returning, so nothing uses the clock, advise or
  // semaphore released below.
  const HRESULT hr = CSourceStream::Inactive();
  CAutoLock lock(&pin_lock_);
  if (clock_) {
    if (cookie_) clock_->Unadvise(cookie_);
    clock_->Release();
  }
  if (period_) CloseHandle(period_);
  clock_ = nullptr;
  period_ = nullptr;
  cookie_ = 0;
  return hr;
}

// Quality messages are ignored; the rate follows the clock only.
STDMETHODIMP CPushPinDesktop::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
  return S_OK;
}

HRESULT CPushPinDesktop::WaitForPeriod() {
  HANDLE period;
  {
    CAutoLock lock(&pin_lock_);
    period = period_;
  }
  // Inactive closes the semaphore only after this thread has ended.
  const HANDLE waits[3] = {period, stopping_, GetRequestHandle()};
  // When several are signalled the lowest index wins, so a period already released is used before
  // a stop or command is noticed.
  switch (WaitForMultipleObjects(3, waits, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
      return S_OK;
    case WAIT_OBJECT_0 + 1:
    case WAIT_OBJECT_0 + 2:
      return kNoSampleYet;
    default:
      return S_FALSE;
  }
}

HRESULT CPushPinDesktop::FillBuffer(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  AM_MEDIA_TYPE* changed = nullptr;
  // A downstream filter may attach a new type to the sample; it is applied before the copy, and a
  // type this pin cannot use aborts the graph.
  if (pSample->GetMediaType(&changed) == S_OK && changed) {
    const CMediaType type(*changed);
    DeleteMediaType(changed);
    const HRESULT hr = SetMediaType(&type);
    if (FAILED(hr)) {
      desktop_->NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
  }
  // The connected type changes only here or while stopped, so this thread reads it unlocked (the
  // filter's state lock is held by Stop while it waits for this thread).
  // Every video format block keeps AvgTimePerFrame where VIDEOINFOHEADER does.
  static_assert(offsetof(VIDEOINFOHEADER2, AvgTimePerFrame) == offsetof(VIDEOINFOHEADER, AvgTimePerFrame));
  // The frame time comes from the connected type when it has one (333333 gives 30 frames a
  // second), else from the filter.
  REFERENCE_TIME ft = 0;
  if (VideoHeader(m_mt))
    std::memcpy(&ft, m_mt.pbFormat + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), sizeof ft);
  if (ft <= 0) ft = desktop_->FrameTime();

  bool advised, clocked;
  {
    CAutoLock lock(&pin_lock_);
    advised = cookie_ != 0;
    clocked = clock_ != nullptr;
    // The first sample of a run only starts the advise and goes out at once; each later sample
    // waits for one period.
    if (clocked && !advised) {
      clock_->GetTime(&last_clock_);
      // Without the periodic advise nothing would pace the samples: end the stream instead.
      const HRESULT hr =
          clock_->AdvisePeriodic(last_clock_ + ft, ft, reinterpret_cast<HSEMAPHORE>(period_), &cookie_);
      if (FAILED(hr)) {
        cookie_ = 0;
        return hr;
      }
    }
  }
  if (clocked && advised) {
    const HRESULT hr = WaitForPeriod();
    if (hr != S_OK) return hr;
  }

  REFERENCE_TIME start, stop;
  {
    CAutoLock lock(&pin_lock_);
    // Samples are contiguous, each starting where the last stopped. While running, a sample lasts
    // the clock time since the last one: 520000 units since then gives stop = start + 520000,
    // while 1600000 (over 3 * ft) gives start + 500000.
    start = last_stop_;
    stop = start + ft;
    REFERENCE_TIME now = 0;
    if (clock_ && clock_->GetTime(&now) == S_OK) {
      FILTER_STATE state = State_Stopped;
      desktop_->GetState(0, &state);
      if (state == State_Running) stop = start + (now - last_clock_);
      // After a long gap (a busy machine, a debugger) the stream goes on from one frame time.
      if (now - last_clock_ > 3 * ft) stop = start + ft;
      last_clock_ = now;
    }
    last_stop_ = stop;
  }
  pSample->SetTime(&start, &stop);
  // The whole buffer is sent; CopyFrameToSample writes every byte of it.
  pSample->SetActualDataLength(pSample->GetSize());
  return desktop_->CopyFrameToSample(pSample);
}

}  // namespace deskgrab
