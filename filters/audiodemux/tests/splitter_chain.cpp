/*
 * Builds a three-filter test chain: a runtime FileSource reading a file or an in-memory byte
 * source, the CMP3Splitter, and a RecordingSink whose single input pin records every sample it
 * takes. The pin copies each sample's times, discontinuity flag, any new format block and payload
 * into `samples` under its mutex, counts end-of-stream and flush calls, and signals `changed` so
 * tests can block in WaitFor. SplitterChain connects source to splitter and then splitter to sink,
 * drives state changes downstream first, and on destruction stops the filters, releases held
 * samples and disconnects each pin.
 */
#include "splitter_chain.h"

#include <win32/unicode.h>

namespace audiodemux::testing {

// The type both constructors give the source, so the splitter sees an MPEG-1 audio byte stream.
CMediaType Mp3StreamType() {
  CMediaType type;
  type.SetType(&MEDIATYPE_Stream);
  type.SetSubtype(&MEDIASUBTYPE_MPEG1Audio);
  return type;
}

RecordingPin::RecordingPin(RecordingSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("recording pin", sink, lock, phr, u"In") {}

HRESULT RecordingPin::CheckMediaType(const CMediaType* type) {
  // With no `accepts` callback every type passes, even a null pointer; with one, a null type is
  // refused.
  return !accepts || (type && accepts(*type)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT RecordingPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  // Enumerates `offered` in order: with two offered types, position 2 ends the list.
  if (position >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
  *type = offered[position];
  return S_OK;
}

STDMETHODIMP RecordingPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Any result from the base check other than S_OK returns at once, so nothing is recorded for
  // that sample.
  if (hr != S_OK) return hr;
  Received r;
  sample->GetTime(&r.start, &r.stop);
  sample->GetMediaTime(&r.media_start, &r.media_stop);
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  AM_MEDIA_TYPE* type = nullptr;
  // Only a sample carrying a new media type fills new_format; the returned copy belongs to the
  // caller and is freed here.
  if (sample->GetMediaType(&type) == S_OK && type) {
    r.new_format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    DeleteMediaType(type);
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  r.bytes.assign(data, data + sample->GetActualDataLength());
  // The payload is copied before the lock is taken, and only the actual data length, not the whole
  // buffer.
  std::lock_guard<std::mutex> lock(mutex);
  samples.push_back(std::move(r));
  // The extra reference keeps the sample out of circulation until ReleaseHeld, which is how the
  // upstream buffers run dry.
  if (hold_samples) {
    sample->AddRef();
    held_.push_back(sample);
  }
  changed.notify_all();
  // The sample is recorded even when receive_result is a failure code.
  return receive_result;
}

STDMETHODIMP RecordingPin::EndOfStream() {
  std::lock_guard<std::mutex> lock(mutex);
  ++end_of_streams;
  changed.notify_all();
  return S_OK;
}

STDMETHODIMP RecordingPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  // Each flush gives back the held samples, so the upstream side can get buffers again.
  ReleaseHeld();
  std::lock_guard<std::mutex> lock(mutex);
  ++begin_flushes;
  changed.notify_all();
  return S_OK;
}

STDMETHODIMP RecordingPin::EndFlush() {
  CBaseInputPin::EndFlush();
  std::lock_guard<std::mutex> lock(mutex);
  ++end_flushes;
  changed.notify_all();
  return S_OK;
}

void RecordingPin::ReleaseHeld() {
  std::vector<IMediaSample*> held;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The list is taken under the mutex and released outside it, so no Release call runs with the
    // lock held.
    held.swap(held_);
  }
  for (IMediaSample* sample : held) sample->Release();
}

void RecordingPin::Clear() {
  std::lock_guard<std::mutex> lock(mutex);
  // Held samples and the configuration fields are left as they are.
  samples.clear();
  end_of_streams = begin_flushes = end_flushes = 0;
}

bool RecordingPin::WaitFor(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is checked before waiting and on each wake; after 10 s this returns its last
  // value, false.
  return changed.wait_for(lock, std::chrono::seconds(10), done);
}

RecordingSink::RecordingSink(HRESULT* phr) : CBaseFilter("recording sink", nullptr, &lock_, GUID_NULL, phr) {
  pin_ = new RecordingPin(this, &lock_, phr);
}

SplitterChain::SplitterChain(const std::filesystem::path& file) {
  HRESULT hr = S_OK;
  source = new dshow::runtime::FileSource(nullptr, &hr);
  source_ref_ = source;
  const CMediaType type = Mp3StreamType();
  // The path goes through string() and then to UTF-16.
  source->Load(win32::to_utf16(file.string()).c_str(), &type);
  MakeRest();
}

SplitterChain::SplitterChain(std::vector<uint8_t> bytes) {
  HRESULT hr = S_OK;
  auto owned = std::make_unique<dshow::runtime::MemoryByteSource>(std::move(bytes));
  // `memory` stays a non-owning pointer into the byte source that the FileSource now owns.
  memory = owned.get();
  source = new dshow::runtime::FileSource(std::move(owned), Mp3StreamType(), &hr);
  source_ref_ = source;
  MakeRest();
}

void SplitterChain::MakeRest() {
  HRESULT hr = S_OK;
  splitter = new CMP3Splitter(nullptr, &hr);
  splitter_ref_ = splitter;
  sink = new RecordingSink(&hr);
  sink_ref_ = sink;
  pin = sink->Pin();
}

SplitterChain::~SplitterChain() {
  Stop();
  // Filters stop first, then held samples are released, then the pins disconnect.
  pin->ReleaseHeld();
  // IPin::Disconnect breaks only the side it is called on, so both pins of each connection are
  // disconnected.
  SplitterOut()->Disconnect();
  SinkIn()->Disconnect();
  SourceOut()->Disconnect();
  SplitterIn()->Disconnect();
}

HRESULT SplitterChain::ConnectInput() {
  return SourceOut()->Connect(SplitterIn(), nullptr);
}

HRESULT SplitterChain::ConnectOutput() {
  return SplitterOut()->Connect(SinkIn(), nullptr);
}

HRESULT SplitterChain::ConnectAll() {
  const HRESULT hr = ConnectInput();
  // The output side is connected only after the input side succeeds; otherwise the input's error
  // is returned.
  return FAILED(hr) ? hr : ConnectOutput();
}

// Downstream first, as the graph manager does.
HRESULT SplitterChain::Pause() {
  HRESULT hr = sink->Pause();
  // The first failure stops the sequence, leaving upstream filters in their earlier state.
  if (SUCCEEDED(hr)) hr = splitter->Pause();
  if (SUCCEEDED(hr)) hr = source->Pause();
  return hr;
}

HRESULT SplitterChain::Run() {
  // A start time of 0 with no clock attached.
  HRESULT hr = sink->Run(0);
  if (SUCCEEDED(hr)) hr = splitter->Run(0);
  if (SUCCEEDED(hr)) hr = source->Run(0);
  return hr;
}

HRESULT SplitterChain::Stop() {
  // All three filters are stopped whatever fails; the sink's error wins, then the splitter's, and
  // the source's result is dropped.
  HRESULT hr = sink->Stop();
  const HRESULT splitter_hr = splitter->Stop();
  source->Stop();
  return FAILED(hr) ? hr : splitter_hr;
}

HRESULT SplitterChain::SeekTo(REFERENCE_TIME time) {
  com::ComPtr<IMediaSeeking> seeking;
  HRESULT hr =
      SplitterOut()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.GetAddressOf()));
  if (FAILED(hr)) return hr;
  // Only the start position moves; AM_SEEKING_NoPositioning leaves the stop position unchanged.
  return seeking->SetPositions(&time, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

std::vector<uint8_t> SplitterChain::DeliveredBytes() {
  std::lock_guard<std::mutex> lock(pin->mutex);
  std::vector<uint8_t> all;
  // Payloads are joined in arrival order while the pin's mutex is held.
  for (const Received& r : pin->samples) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

bool SplitterChain::WaitForEndOfStream() {
  // Satisfied by the first EndOfStream since construction or the last Clear.
  return pin->WaitFor([this] { return pin->end_of_streams > 0; });
}

}  // namespace audiodemux::testing
