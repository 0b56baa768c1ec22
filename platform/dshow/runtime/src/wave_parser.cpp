/*
 * A parser with one pull input and one push output. CheckConnect keeps the upstream IAsyncReader
 * on the filter, and CompleteConnect reads the WAVE header through it into header_, setting
 * have_header_; the output pin offers and accepts only that format. Pause from Stopped starts a
 * thread running stream(), which reads whole frames a tenth of a second at a time, stamps and
 * delivers them, then sends end-of-stream. Stop and the destructor set stopping_ and join that
 * thread; BreakConnect drops the reader and header.
 */
#include "wave_parser.h"

#include <algorithm>
#include <cstring>

namespace dshow::runtime {
namespace {

// REFERENCE_TIME units (100 ns) per second.
constexpr REFERENCE_TIME kUnits = 10'000'000;
constexpr LONG kBuffers = 4;

}  // namespace

// ---- input pin

WaveInputPin::WaveInputPin(WaveParser* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("wave input", filter, lock, phr, u"input pin", PINDIR_INPUT), parser_(filter) {}

// Only a byte stream whose subtype is unset or WAVE is taken.
HRESULT WaveInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (*pmt->Type() != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  return *pmt->Subtype() == GUID_NULL || *pmt->Subtype() == MEDIASUBTYPE_WAVE ? S_OK
                                                                              : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT WaveInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  com::ComPtr<IAsyncReader> reader;
  hr = pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(reader.GetAddressOf()));
  if (FAILED(hr)) return hr;
  if (!reader) return E_NOINTERFACE;
  // The reader is kept on the filter for CompleteConnect and the streaming thread; a pin without
  // IAsyncReader is refused with the query's error.
  parser_->reader_ = std::move(reader);
  return S_OK;
}

HRESULT WaveInputPin::CompleteConnect(IPin* pin) {
  IAsyncReader* reader = parser_->reader_.Get();
  if (!reader) return E_UNEXPECTED;
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  // The reader's SyncRead says only whether a read came whole; the header needs no more.
  auto read = [reader, total](LONGLONG position, LONG length, BYTE* buffer, LONG* got) -> HRESULT {
    // Reads are clipped to the file's end: with total 100, position 90 and length 16, 10 bytes are
    // read and S_FALSE returned. A SyncRead that was not whole reports 0 bytes, which the header
    // parser treats as a cut-short file.
    const LONG want = static_cast<LONG>(std::clamp<LONGLONG>(total - position, 0, length));
    *got = 0;
    if (want == 0) return S_FALSE;
    const HRESULT hr = reader->SyncRead(position, want, buffer);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) *got = want;
    return want == length ? hr : S_FALSE;
  };
  WaveHeader header;
  // A file that does not parse refuses the connection.
  hr = parse_wave_header(read, total, &header);
  if (FAILED(hr)) return hr;
  parser_->header_ = std::move(header);
  // have_header_ is set only after a successful parse; the output pin tests it before offering or
  // accepting anything.
  parser_->have_header_ = true;
  return CBasePin::CompleteConnect(pin);
}

HRESULT WaveInputPin::BreakConnect() {
  parser_->reader_.Reset();
  parser_->have_header_ = false;
  return CBasePin::BreakConnect();
}

// ---- output pin

WaveOutputPin::WaveOutputPin(WaveParser* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("wave output", filter, lock, phr, u"output"), parser_(filter) {}

HRESULT WaveOutputPin::CheckConnect(IPin* pin) {
  // The output cannot connect before the input has a header.
  if (!parser_->have_header_) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT WaveOutputPin::GetMediaType(int position, CMediaType* pmt) {
  if (position < 0) return E_INVALIDARG;
  // Exactly one type, at position 0.
  if (position > 0 || !parser_->have_header_) return VFW_S_NO_MORE_ITEMS;
  const WaveHeader& h = parser_->header_;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&h.subtype);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  if (!pmt->SetFormat(const_cast<BYTE*>(h.format.data()), static_cast<ULONG>(h.format.size())))
    return E_OUTOFMEMORY;
  pmt->SetTemporalCompression(FALSE);
  // The sample size is one frame, nBlockAlign bytes.
  pmt->SetSampleSize(h.wave().nBlockAlign);
  return S_OK;
}

HRESULT WaveOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (!parser_->have_header_) return VFW_E_NOT_CONNECTED;
  const WaveHeader& h = parser_->header_;
  if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != h.subtype ||
      *pmt->FormatType() != FORMAT_WaveFormatEx)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // The samples are what the file holds: only its own format describes them.
  if (pmt->FormatLength() < sizeof(WAVEFORMATEX) || pmt->FormatLength() > h.format.size() ||
      std::memcmp(pmt->Format(), h.format.data(), pmt->FormatLength()) != 0)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT WaveOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  if (!parser_->have_header_) return VFW_E_NOT_CONNECTED;
  const WAVEFORMATEX& w = parser_->header_.wave();
  // A tenth of a second of frames: 44100 Hz 16-bit stereo gives 4410 × 4 = 17640 bytes.
  const LONG bytes = WaveParser::frames_per_sample(w) * w.nBlockAlign;
  request->cbBuffer = std::max(request->cbBuffer, bytes);
  request->cBuffers = std::max(request->cBuffers, kBuffers);
  if (request->cbAlign < 1) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // A buffer smaller than asked but at least one frame is used; stream() fills it with whole
  // frames.
  return actual.cbBuffer < w.nBlockAlign ? E_FAIL : S_OK;
}

// ---- filter

WaveParser::WaveParser(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter("Wave Parser", outer, &lock_, CLSID_WAVEParser, phr) {
  // The filter owns both pins and deletes them in its destructor.
  input_ = new WaveInputPin(this, &lock_, phr);
  output_ = new WaveOutputPin(this, &lock_, phr);
}

WaveParser::~WaveParser() {
  // stopping_ is set before the join, so a running stream() leaves at its next check.
  stopping_ = true;
  join_stream();
  delete output_;
  delete input_;
}

CUnknown* WINAPI WaveParser::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new WaveParser(outer, phr);
}

CBasePin* WaveParser::GetPin(int n) {
  return n == 0 ? static_cast<CBasePin*>(input_) : n == 1 ? static_cast<CBasePin*>(output_) : nullptr;
}

LONG WaveParser::frames_per_sample(const WAVEFORMATEX& wave) {
  // Example: 8000 Hz gives 800 frames per sample; any rate below 10 gives 1.
  return std::max<LONG>(1, static_cast<LONG>(wave.nSamplesPerSec / 10));
}

STDMETHODIMP WaveParser::Pause() {
  CAutoLock lock(&lock_);
  // A thread starts only on leaving Stopped with both pins connected; going from Paused to Running
  // starts none.
  const bool starting = m_State == State_Stopped;
  const HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr) || !starting || !input_->IsConnected() || !output_->IsConnected()) return hr;
  std::lock_guard<std::mutex> threads(thread_lock_);
  // Assigning to a std::thread that is still joinable would call std::terminate.
  join_stream();  // one that ended by itself
  stopping_ = false;
  thread_ = std::thread([this] { stream(); });
  return hr;
}

STDMETHODIMP WaveParser::Stop() {
  // stopping_ is set before the base Stop, so the thread sees it once its buffer wait ends.
  stopping_ = true;
  // Decommitting the output's allocator ends a wait for a buffer; downstream, stopped first,
  // has let go of a sample it held.
  const HRESULT hr = CBaseFilter::Stop();
  // Not under the filter lock: downstream may call back into the output pin while it takes a
  // sample.
  std::lock_guard<std::mutex> threads(thread_lock_);
  join_stream();
  return hr;
}

void WaveParser::join_stream() {
  if (thread_.joinable()) thread_.join();
}

void WaveParser::stream() {
  const WaveHeader& h = header_;
  const WAVEFORMATEX& w = h.wave();
  const LONG block = w.nBlockAlign;
  const LONGLONG frames_each = frames_per_sample(w);
  LONGLONG position = 0;  // bytes into the data
  LONGLONG frame = 0;
  // Stays true unless downstream refused a sample, so a read that ends early still ends the
  // stream.
  bool ended = true;
  while (position < h.data_length) {
    if (stopping_) return;
    IMediaSample* sample = nullptr;
    // Fails once Stop has decommitted the allocator; the thread then returns without
    // end-of-stream.
    if (FAILED(output_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return;  // stopping
    // Whole frames that fit both a tenth of a second and the buffer: block 4 and a 17642-byte
    // buffer give 17640.
    const LONGLONG room = std::min<LONGLONG>(frames_each * block, sample->GetSize()) / block * block;
    const LONG length = static_cast<LONG>(std::min<LONGLONG>(room, h.data_length - position));
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // A read that is not whole, or a buffer smaller than one frame, ends the data here and still
    // sends end-of-stream.
    if (length <= 0 || !buffer || reader_->SyncRead(h.data_offset + position, length, buffer) != S_OK) {
      // What cannot be read whole is where the file ends for us.
      sample->Release();
      break;
    }
    const LONGLONG frames = length / block;
    // Times come from the frame count rather than being summed, so rounding never drifts: at 44100
    // Hz, frame 4410 starts at 1,000,000.
    REFERENCE_TIME start = frame * kUnits / w.nSamplesPerSec;
    REFERENCE_TIME stop = (frame + frames) * kUnits / w.nSamplesPerSec;
    sample->SetTime(&start, &stop);
    // Media times count frames.
    LONGLONG media_start = frame, media_stop = frame + frames;
    sample->SetMediaTime(&media_start, &media_stop);
    sample->SetActualDataLength(length);
    sample->SetSyncPoint(TRUE);
    // Only the first sample of a run is marked as a discontinuity.
    sample->SetDiscontinuity(frame == 0 ? TRUE : FALSE);
    const HRESULT hr = output_->Deliver(sample);
    sample->Release();
    if (hr != S_OK) {
      // Downstream wants no more (S_FALSE) or failed and says so itself.
      ended = false;
      break;
    }
    position += length;
    frame += frames;
  }
  // No end-of-stream after a stop or a refused delivery.
  if (ended && !stopping_) output_->DeliverEndOfStream();
}

}  // namespace dshow::runtime
