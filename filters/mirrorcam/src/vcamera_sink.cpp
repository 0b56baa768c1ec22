/*
 * A DirectShow renderer that accepts YUY2 or YUYV video and copies each sample, with its times and
 * flags, into a write slot of a CSharedMemory stream. Connecting publishes a YUY2 type built from
 * the frame size and attaches as the writer. A type change while running reattaches, and
 * disconnecting detaches and stops the retries. When the mapping does not match the format,
 * OpenSharedMemory lets it go, and DoRenderSample drops frames while ReopenIfDue tries again.
 * share_lock_ guards the format fields and attaching, and it is taken inside the filter's
 * interface lock.
 */
#include "vcamera_sink.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "capture_formats.h"
#include "mirrorcam/shared_media_type.h"

namespace mirrorcam {
namespace {

constexpr GUID kSubtypeYUYV = dshow::fourcc_guid(kFourccYUYV);
constexpr UINT kSinkOpenFlags = kOpenCreate | kOpenMayOpenExisting | kOpenWriter;

void FreeSharedType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  CoTaskMemFree(pmt->pbFormat);
  CoTaskMemFree(pmt);
}

// Compares field by field and then byte by byte over the format block; two types with cbFormat 0
// are equal without pbFormat being looked at.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         a.lSampleSize == b.lSampleSize && a.cbFormat == b.cbFormat &&
         (a.cbFormat == 0 ||
          (a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0));
}

}  // namespace

CUnknown* WINAPI CVCameraSink::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  // The constructor reports failure through hr, so an object that was created is deleted again
  // when hr failed.
  auto* sink = new (std::nothrow) CVCameraSink(unk, &hr);
  if (!sink) {
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (FAILED(hr)) {
    delete sink;
    if (phr) *phr = hr;
    return nullptr;
  }
  return sink;
}

CVCameraSink::CVCameraSink(LPUNKNOWN unk, HRESULT* phr)
    : CBaseRenderer(CLSID_VCameraSink, "Tarrowmede Virtual Camera Sink", unk, phr) {
  HRESULT hr = S_OK;
  // If the shared memory object cannot be made, construction fails and CreateInstance deletes the
  // sink.
  shared_ = std::make_unique<CSharedMemory>(&hr);
  if (FAILED(hr) && phr) *phr = hr;
}

CVCameraSink::~CVCameraSink() {
  CloseShared();
}

void CVCameraSink::CloseShared() {
  CAutoLock lock(&share_lock_);
  if (shared_ && shared_->IsOpen()) shared_->Close();
}

HRESULT CVCameraSink::BeginFlush() {
  const HRESULT hr = CBaseRenderer::BeginFlush();
  // After a flush, samples that carry no time start counting again from 0.
  last_stop_ = 0;
  return hr;
}

HRESULT CVCameraSink::BreakConnect() {
  {
    CAutoLock lock(&share_lock_);
    // Cleared before closing, so ReopenIfDue does not attach again while the sink is unconnected.
    want_open_ = false;
    if (shared_->IsOpen()) shared_->Close();
  }
  return CBaseRenderer::BreakConnect();
}

HRESULT CVCameraSink::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (*pmt->Type() != MEDIATYPE_Video || !pmt->Format()) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*pmt->Subtype() != MEDIASUBTYPE_YUY2 && *pmt->Subtype() != kSubtypeYUYV) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*pmt->FormatType() != FORMAT_VideoInfo) return VFW_E_TYPE_NOT_ACCEPTED;
  // The frame size decides the shared slots' size: a short block or an absurd size is refused here.
  const BITMAPINFOHEADER* bih = FindBitmapHeader(*pmt);
  if (!bih || !FrameSizeAllowed(bih->biWidth, bih->biHeight)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVCameraSink::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseRenderer::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  if (!pmt || !pmt->Format()) return VFW_E_INVALIDMEDIATYPE;
  const BITMAPINFOHEADER* bih = FindBitmapHeader(*pmt);
  if (!bih) return VFW_E_INVALIDMEDIATYPE;
  // The header's compression is checked here as well, because a sample's dynamic type reaches this
  // method from DoRenderSample without CheckMediaType.
  if (bih->biCompression != kFourccYUY2 && bih->biCompression != kFourccYUYV) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!FrameSizeAllowed(bih->biWidth, bih->biHeight)) return VFW_E_TYPE_NOT_ACCEPTED;
  CAutoLock lock(&share_lock_);
  width_ = bih->biWidth;
  // A top-down header has a negative height; only its magnitude is stored.
  height_ = std::abs(bih->biHeight);
  const REFERENCE_TIME frame_time = FindAvgTimePerFrame(*pmt);
  // A zero or missing frame interval keeps the previous one.
  if (*pmt->Type() == MEDIATYPE_Video && frame_time > 0) frame_time_ = frame_time;
  // Only while running is the mapping replaced at once, so that its slots carry the new geometry;
  // otherwise the open attachment is kept.
  if (m_State == State_Running) {
    if (shared_->IsOpen()) shared_->Close();
    OpenSharedMemory();
  }
  return S_OK;
}

HRESULT CVCameraSink::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = CBaseRenderer::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  CAutoLock lock(&share_lock_);
  if (shared_->IsOpen()) shared_->Close();
  want_open_ = true;
  const HRESULT open = OpenSharedMemory();
  // A mapping that a reader still holds with another format is no reason to refuse the
  // connection: frames wait until it can be replaced.
  return open == VFW_E_WRONG_STATE ? S_OK : open;
}

HRESULT CVCameraSink::OpenSharedMemory() {
  CAutoLock lock(&share_lock_);
  want_open_ = true;
  // Stamped on every try, failed or not, so that ReopenIfDue spaces the retries.
  last_open_try_ = GetTickCount();
  // Two bytes per YUY2 pixel: 1024 x 768 gives 1,572,864 bytes per slot.
  const LONGLONG frame_bytes = static_cast<LONGLONG>(width_) * height_ * 2;
  CMediaType published;
  HRESULT hr = BuildCaptureType(kFourccYUY2, 16, width_, height_, frame_time_, &published);
  if (FAILED(hr)) return hr;
  // These flags are part of the published type, and SameType later compares the mapping's type
  // against exactly this one.
  published.bFixedSizeSamples = FALSE;
  published.bTemporalCompression = FALSE;
  hr = shared_->SetSharedType(&published);
  if (FAILED(hr)) return hr;
  hr = shared_->Open(kDefaultStreamName, frame_bytes, kSinkSlotCount, kSinkOpenFlags);
  if (FAILED(hr)) return hr;
  hr = shared_->SetMultiReader(1);
  if (FAILED(hr)) return hr;
  // An existing mapping keeps its own geometry and type; frames of this format would be cut or
  // mislabelled in it.
  AM_MEDIA_TYPE* actual = nullptr;
  bool matches = shared_->GetSlotSize() == frame_bytes && SUCCEEDED(shared_->GetSharedType(&actual)) &&
                 actual && SameType(*actual, published);
  FreeSharedType(actual);
  if (!matches) {
    shared_->Close();
    return VFW_E_WRONG_STATE;
  }
  // A writer that attaches while paused or running clears the stop mark at once; when stopped,
  // Pause clears it.
  if (m_State != State_Stopped) shared_->ClearStop();
  return S_OK;
}

void CVCameraSink::ReopenIfDue() {
  CAutoLock lock(&share_lock_);
  if (!want_open_ || shared_->IsOpen()) return;
  // Unsigned subtraction stays correct across the tick counter's wrap.
  if (GetTickCount() - last_open_try_ < kReopenIntervalMs) return;
  OpenSharedMemory();
}

STDMETHODIMP CVCameraSink::Stop() {
  // The stop mark is set only after the base class has stopped, so readers see it once no more
  // samples are being written.
  const HRESULT hr = CBaseRenderer::Stop();
  CAutoLock lock(&share_lock_);
  if (shared_->IsOpen()) shared_->SignalStop();
  return hr;
}

STDMETHODIMP CVCameraSink::Pause() {
  {
    CAutoLock filter_lock(&m_InterfaceLock);
    // Only the change from Stopped resets the running time and clears the stop mark; the lock
    // order is the interface lock, then share_lock_.
    if (m_State == State_Stopped) {
      last_stop_ = 0;
      CAutoLock lock(&share_lock_);
      if (m_pInputPin && m_pInputPin->IsConnected() && shared_->IsOpen()) shared_->ClearStop();
    }
  }
  return CBaseRenderer::Pause();
}

HRESULT CVCameraSink::DoRenderSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    CMediaType type(*changed);
    DeleteMediaType(changed);
    // A type change that SetMediaType refuses removes the type from the sample and aborts the
    // graph.
    if (FAILED(SetMediaType(&type))) {
      sample->SetMediaType(nullptr);
      NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
  }

  REFERENCE_TIME frame_time;
  {
    CAutoLock lock(&share_lock_);
    frame_time = frame_time_;
  }
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT times = sample->GetTime(&start, &stop);
  // Untimed samples continue from the previous stop: at a frame_time of 333333 they get 0 to
  // 333333, then 333333 to 666666.
  if (times == VFW_S_NO_STOP_TIME) {
    stop = start + frame_time;
  } else if (times != S_OK) {
    start = last_stop_;
    stop = start + frame_time;
  }
  last_stop_ = stop;

  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  WORD flags = 0;
  // The flag bits are 4 for a discontinuity, 2 for preroll and 1 for a sync point.
  if (sample->IsDiscontinuity() == S_OK) flags |= 4;
  if (sample->IsPreroll() == S_OK) flags |= 2;
  if (sample->IsSyncPoint() == S_OK) flags |= 1;
  const LONG size = sample->GetSize();
  LONG length = sample->GetActualDataLength();
  // An actual length that is out of range falls back to the whole buffer size.
  if (length < 1 || length > size) length = size;
  if (length < 1) return S_OK;

  ReopenIfDue();
  CSharedStream* slot = nullptr;
  // A missing slot drops the frame but still returns S_OK, so streaming goes on.
  if (FAILED(shared_->GetWriteSlot(&slot, kSlotOverwrite)) || !slot) return S_OK;  // dropped
  UINT written = 0;
  // The flags are set only when both the data and the times went in.
  if (SUCCEEDED(slot->Write(data, static_cast<UINT>(length), &written)) &&
      SUCCEEDED(slot->SetTime(start, stop)))
    slot->SetFlags(flags);
  slot->Release();
  return S_OK;
}

}  // namespace mirrorcam
