/*
 * Implements a DirectShow transform filter that rebuilds interleaved 8-, 16- or 32-bit PCM or
 * 32-bit float audio into a set number of output channels, each taken from one input channel
 * through its own gain. The settings interface writes routes, gains and a channel count under
 * m_settingsLock. CheckInputType fills a count still at 0 from the accepted input, and
 * GetMediaType and SetMediaType offer and hold the output to that count. DecideBufferSize sizes
 * output buffers from both connected types, and Transform copies each sample channel by channel
 * from one snapshot of the settings.
 */
#include "channel_mapper_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include <com/com_ptr.h>

#include "channel_copy.h"

namespace chanroute {
namespace {

constexpr ULONG kExtensibleBytes = sizeof(WAVEFORMATEXTENSIBLE);
// The full extensible header is 40 bytes and WAVEFORMATEX is 18, so cbSize has to announce at
// least 22 extra bytes before the extensible fields are read.
constexpr WORD kExtensibleExtra = kExtensibleBytes - sizeof(WAVEFORMATEX);

// Only the PCM and IEEE float subtypes pass, so every type check built on this refuses any other
// subtype even when it has a wave header.
bool IsCarriedSubtype(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_PCM || subtype == MEDIASUBTYPE_IEEE_FLOAT;
}

// Looks at the type's GUIDs only; the header's contents are checked separately through WaveFormat
// and CheckInputType.
bool IsAudioWaveType(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx &&
         IsCarriedSubtype(mt.subtype);
}

// The wave header of a type, or null when its block is missing or too short to hold one.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX))
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

// The extensible header, when the block really holds one.
const WAVEFORMATEXTENSIBLE* ExtensibleFormat(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wfx = WaveFormat(mt);
  // Both limits are needed: cbSize is what the header claims and cbFormat is what the block really
  // holds, so a header claiming 22 extra bytes in an 18-byte block gives null.
  if (!wfx || wfx->cbSize < kExtensibleExtra || mt.cbFormat < kExtensibleBytes) return nullptr;
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.pbFormat);
}

// How the samples of an accepted input type are read.
SampleKind KindOf(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wfx = WaveFormat(mt);
  if (!wfx) return SampleKind::Unsupported;
  // At 8 and 16 bits the width alone picks the kind; at 32 bits the header decides between float
  // and integer. Any other width gives Unsupported, which Transform answers with E_UNEXPECTED.
  switch (wfx->wBitsPerSample) {
    case 8:
      return SampleKind::Unsigned8;
    case 16:
      return SampleKind::Signed16;
    case 32: {
      // A plain float header needs both the float subtype and the float tag.
      if (mt.subtype == MEDIASUBTYPE_IEEE_FLOAT && wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return SampleKind::Float32;
      const WAVEFORMATEXTENSIBLE* ext = ExtensibleFormat(mt);
      // Reached by an extensible float header, whose tag is WAVE_FORMAT_EXTENSIBLE and so fails
      // the test above.
      if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && ext &&
          ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
        return SampleKind::Float32;
      // Every other 32-bit type, extensible PCM included, is read as signed integers.
      return SampleKind::Signed32;
    }
    default:
      return SampleKind::Unsupported;
  }
}

// Channel indexes run from 0 to 15, which keeps the fixed-size route and gain arrays in Settings
// within bounds.
bool InRange(int value) {
  return value >= 0 && value < kMaxChannels;
}

}  // namespace

CUnknown* WINAPI CChannelMapperFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  // A null phr is pointed at a local, so the store below needs no null check.
  HRESULT ignored = S_OK;
  if (!phr) phr = &ignored;
  // With nothrow, a failed allocation gives null and E_OUTOFMEMORY instead of a thrown exception.
  auto* filter = new (std::nothrow) CChannelMapperFilter(pUnk, phr);
  if (!filter) *phr = E_OUTOFMEMORY;
  return filter;
}

CChannelMapperFilter::CChannelMapperFilter(LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CTransformFilter("Tarrowmede Audio Channel Mapper", pUnk, CLSID_ChannelMapper) {
  // The defaults are the identity map at unity gain, so output channel i carries input channel i;
  // count stays 0 so that the first accepted input sets it.
  for (int i = 0; i < kMaxChannels; ++i) {
    m_settings.route[i] = i;
    m_settings.gain[i] = 1.0f;
  }
}

CChannelMapperFilter::~CChannelMapperFilter() = default;

STDMETHODIMP CChannelMapperFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Only the settings interface is answered here; every other interface goes to the base transform
  // filter.
  if (riid == IID_IKQAudioChannelMapper) return GetInterface(static_cast<IKQAudioChannelMapper*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CChannelMapperFilter::SetOutputChannelCount(int count) {
  // Counts from 0 to 16 are taken, and 0 means the next accepted input's count is used. A new
  // count reaches the output only at the next type negotiation.
  if (count < 0 || count > kMaxChannels) return E_FAIL;
  CAutoLock lock(&m_settingsLock);
  m_settings.count = static_cast<uint16_t>(count);
  return S_OK;
}

STDMETHODIMP CChannelMapperFilter::SetChannelRoute(int source, int destination) {
  if (!InRange(source) || !InRange(destination)) return E_FAIL;
  CAutoLock lock(&m_settingsLock);
  // route is indexed by the output channel and holds the input channel it reads, so the two
  // arguments are stored in the reverse of their call order.
  m_settings.route[destination] = source;
  return S_OK;
}

STDMETHODIMP CChannelMapperFilter::SetChannelGain(int destination, float gain) {
  // A gain of infinity or NaN has no sample it could produce.
  if (!InRange(destination) || !std::isfinite(gain)) return E_FAIL;
  CAutoLock lock(&m_settingsLock);
  m_settings.gain[destination] = gain;
  return S_OK;
}

int CChannelMapperFilter::OutputChannelCount() {
  CAutoLock lock(&m_settingsLock);
  return m_settings.count;
}

// Returned by value under the lock, so Transform works on one coherent set of routes and gains for
// a whole sample.
CChannelMapperFilter::Settings CChannelMapperFilter::Snapshot() {
  CAutoLock lock(&m_settingsLock);
  return m_settings;
}

WORD CChannelMapperFilter::EffectiveOutputChannels(const WAVEFORMATEX& input) {
  CAutoLock lock(&m_settingsLock);
  // A set count wins; otherwise the input's count is used, capped at 16, so a 6-channel input with
  // count 0 gives 6.
  if (m_settings.count != 0) return m_settings.count;
  return static_cast<WORD>(std::min<int>(input.nChannels, kMaxChannels));
}

HRESULT CChannelMapperFilter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn) return E_POINTER;
  if (!IsAudioWaveType(*mtIn)) return E_INVALIDARG;
  const WAVEFORMATEX* wfx = WaveFormat(*mtIn);
  // Transform divides by the channel count, so a header with zero channels is refused here.
  if (!wfx || wfx->nChannels == 0 || wfx->nSamplesPerSec == 0) return E_INVALIDARG;
  const WORD bits = wfx->wBitsPerSample;
  // PCM may be 8, 16 or 32 bits, and float must be 32. A width such as 24 is refused, so KindOf
  // never sees an accepted type it would call Unsupported.
  const bool widthOk =
      mtIn->subtype == MEDIASUBTYPE_PCM ? (bits == 8 || bits == 16 || bits == 32) : (bits == 32);
  if (!widthOk) return E_INVALIDARG;
  // Routes and outputs reach only the first 16 channels: a wider stream would lose the rest unheard.
  if (wfx->nChannels > kMaxChannels) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "Tarrowmede Audio Channel Mapper: refused an input of %u channels (at most %d)\n",
                  static_cast<unsigned>(wfx->nChannels), kMaxChannels);
    OutputDebugStringA(line);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Only a type that is taken may set the default count: a refused offer says nothing of the stream.
  CAutoLock lock(&m_settingsLock);
  // Once set, the count outlives a disconnection, so a later input with fewer channels keeps the
  // old count.
  if (m_settings.count == 0) m_settings.count = wfx->nChannels;
  return S_OK;
}

HRESULT CChannelMapperFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut) return E_POINTER;
  // Only the input type is examined here; the output's channels, rate, width and subtype are held
  // by SetMediaType.
  return IsAudioWaveType(*mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CChannelMapperFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  // The output type is derived from the input's, so none is offered before the input is connected.
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (iPosition < 0) return E_INVALIDARG;
  // Exactly one type is offered, at position 0.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  if (!pMediaType) return E_POINTER;
  const CMediaType& input = m_pInput->CurrentMediaType();
  const WAVEFORMATEX* inWfx = WaveFormat(input);
  if (!inWfx) return E_UNEXPECTED;

  // The extensible header (and its channel mask) is kept when the input has a whole one; any
  // further bytes of the input's are not.
  const WAVEFORMATEXTENSIBLE* inExt = ExtensibleFormat(input);
  // Copying length bytes stays in bounds, because ExtensibleFormat has checked cbFormat for 40
  // bytes and WaveFormat for 18.
  const ULONG length = inExt ? kExtensibleBytes : sizeof(WAVEFORMATEX);
  BYTE* block = pMediaType->AllocFormatBuffer(length);
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, input.pbFormat, length);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  // cbSize is rewritten to match the copied length, so extra bytes the input claimed are not
  // announced.
  wfx->cbSize = inExt ? kExtensibleExtra : 0;
  // Only the channel count changes; the tag, rate, width and any extensible fields come from the
  // input.
  wfx->nChannels = EffectiveOutputChannels(*inWfx);
  // These values are derived from the new count: 6 channels of 16 bits at 48000 Hz give 12-byte
  // blocks and 576000 bytes per second.
  wfx->nBlockAlign = static_cast<WORD>(wfx->nChannels * wfx->wBitsPerSample / 8);
  wfx->nAvgBytesPerSec = wfx->nBlockAlign * wfx->nSamplesPerSec;

  pMediaType->SetType(&MEDIATYPE_Audio);
  pMediaType->SetSubtype(&input.subtype);
  pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
  pMediaType->SetTemporalCompression(FALSE);
  pMediaType->SetSampleSize(wfx->nBlockAlign);
  return S_OK;
}

HRESULT CChannelMapperFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (!IsAudioWaveType(*pmt)) return E_INVALIDARG;
  if (direction == PINDIR_OUTPUT) {
    if (!pmt->pbFormat) return E_OUTOFMEMORY;
    const WAVEFORMATEX* out = WaveFormat(*pmt);
    // The output is compared with the connected input, so an output type can be set only after the
    // input connection.
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    const CMediaType& input = m_pInput->CurrentMediaType();
    const WAVEFORMATEX* in = WaveFormat(input);
    if (!out || !in) return E_INVALIDARG;
    // The samples keep the input's encoding: a float stream labelled PCM (or the reverse) would be
    // misread downstream.
    if (out->nChannels != EffectiveOutputChannels(*in) || out->nSamplesPerSec != in->nSamplesPerSec ||
        out->wBitsPerSample != in->wBitsPerSample || pmt->subtype != input.subtype)
      return E_INVALIDARG;
  }
  return CTransformFilter::SetMediaType(direction, pmt);
}

HRESULT CChannelMapperFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (!pAllocator || !pProperties) return E_POINTER;
  const WAVEFORMATEX* out = WaveFormat(m_pOutput->CurrentMediaType());
  const WAVEFORMATEX* in = WaveFormat(m_pInput->CurrentMediaType());
  if (!out || !in) return E_UNEXPECTED;

  // One second of output, or more when the upstream's buffers carry longer samples, so that every
  // whole input sample fits.
  const int64_t outFrameBytes = static_cast<int64_t>(out->nChannels) * (out->wBitsPerSample / 8);
  // int64_t keeps products such as buffer size times frame bytes from wrapping before the LONG_MAX
  // check.
  const int64_t inFrameBytes = static_cast<int64_t>(in->nChannels) * (in->wBitsPerSample / 8);
  // For example, 2 channels of 16 bits at 48000 Hz make 192000 bytes.
  int64_t bytes = outFrameBytes * out->nSamplesPerSec;
  com::ComPtr<IMemAllocator> upstream;
  ALLOCATOR_PROPERTIES upstreamProps{};
  // When the upstream allocator is known, its buffer is rounded up to whole input frames and then
  // scaled to output frames. A 32000-byte buffer of mono 16-bit audio is 16000 frames, which need
  // 64000 bytes in stereo.
  if (inFrameBytes > 0 && SUCCEEDED(m_pInput->GetAllocator(upstream.GetAddressOf())) && upstream &&
      SUCCEEDED(upstream->GetProperties(&upstreamProps)) && upstreamProps.cbBuffer > 0)
    bytes = std::max(bytes, (upstreamProps.cbBuffer + inFrameBytes - 1) / inFrameBytes * outFrameBytes);
  // A size of zero, or one too big for the allocator's LONG, fails the connection instead of being
  // truncated.
  if (bytes <= 0 || bytes > LONG_MAX) return E_FAIL;

  // A larger size already requested in pProperties is kept.
  pProperties->cbBuffer = std::max(pProperties->cbBuffer, static_cast<LONG>(bytes));
  // A zero alignment or buffer count is replaced by 1.
  if (pProperties->cbAlign == 0) pProperties->cbAlign = 1;
  if (pProperties->cBuffers == 0) pProperties->cBuffers = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(pProperties, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than was asked, and a smaller buffer could not hold a whole
  // converted sample, so the connection fails.
  return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

HRESULT CChannelMapperFilter::CheckConnect(PIN_DIRECTION direction, IPin* pPin) {
  // Only the input pin inspects its peer filter.
  if (direction == PINDIR_INPUT && pPin) {
    PIN_INFO pinInfo{};
    if (SUCCEEDED(pPin->QueryPinInfo(&pinInfo))) {
      com::ComPtr<IBaseFilter> peer;
      // QueryPinInfo hands back the filter with a reference, which Attach takes over so it is
      // released when peer leaves scope.
      peer.Attach(pinInfo.pFilter);
      FILTER_INFO filterInfo{};
      if (peer && SUCCEEDED(peer->QueryFilterInfo(&filterInfo))) {
        // QueryFilterInfo also references the graph, which is not needed here and is released at
        // once.
        if (filterInfo.pGraph) filterInfo.pGraph->Release();
        // achName is a fixed-size array; the view ends at its first null, or at the array's end
        // when there is none.
        const std::u16string_view name(filterInfo.achName, std::find(std::begin(filterInfo.achName),
                                                                     std::end(filterInfo.achName), u'\0') -
                                                               std::begin(filterInfo.achName));
        // Two mappers in a row are refused.
        if (name.find(kFilterName) != std::u16string_view::npos) return E_FAIL;
      }
    }
  }
  return CTransformFilter::CheckConnect(direction, pPin);
}

HRESULT CChannelMapperFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  if (!pIn || !pOut) return E_POINTER;
  REFERENCE_TIME start = 0, stop = 0;
  // Times pass on as the input had them: both, start only, or none for any other result.
  const HRESULT timed = pIn->GetTime(&start, &stop);
  if (timed == S_OK) {
    pOut->SetTime(&start, &stop);
  } else if (timed == VFW_S_NO_STOP_TIME) {
    pOut->SetTime(&start, nullptr);
  }

  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  // Return values go unchecked here; a pointer left null is caught by the test below.
  pIn->GetPointer(&src);
  pOut->GetPointer(&dst);
  const LONG length = pIn->GetActualDataLength();
  const LONG size = pOut->GetSize();
  // Nothing to read or nowhere to write: the sample is dropped rather than sent out unfilled.
  if (!src || !dst || length <= 0 || size <= 0) return S_FALSE;

  // The layout comes from the connected types, not from the settings.
  const WAVEFORMATEX* in = WaveFormat(m_pInput->CurrentMediaType());
  const WAVEFORMATEX* out = WaveFormat(m_pOutput->CurrentMediaType());
  const SampleKind kind = KindOf(m_pInput->CurrentMediaType());
  const size_t sampleBytes = SampleBytes(kind);
  if (!in || !out || sampleBytes == 0 || in->nChannels == 0) return E_UNEXPECTED;

  // The layout is the connection's: a count set since then applies from the next connection, so
  // the samples always match the type downstream agreed to.
  const size_t inChannels = in->nChannels;
  // Capped at 16 because settings.route and settings.gain have that many entries and are indexed
  // by output channel.
  const size_t outChannels = std::min<size_t>(out->nChannels, kMaxChannels);
  // Bytes that do not fill a whole frame are ignored: 10 bytes of 16-bit stereo make 2 frames, and
  // the last 2 bytes are dropped.
  const size_t frames = static_cast<size_t>(length) / sampleBytes / inChannels;
  const size_t outBytes = frames * outChannels * sampleBytes;
  // A sample shorter than one frame is dropped like an empty one.
  if (frames == 0) return S_FALSE;
  if (outBytes > static_cast<size_t>(size)) return VFW_E_BUFFER_OVERFLOW;

  // Taken once, so a setter called during this sample applies from the next one.
  const Settings settings = Snapshot();
  // Runs of frames small enough that the channels of one run stay in cache between passes.
  constexpr size_t kRunFrames = 2048;
  // For example, 5000 frames run as 2048, 2048 and 904.
  for (size_t first = 0; first < frames; first += kRunFrames) {
    const size_t run = std::min(kRunFrames, frames - first);
    // Both pointers advance by whole frames of their own layout, so each run starts on the same
    // frame in input and output.
    const uint8_t* runSrc = src + first * inChannels * sampleBytes;
    uint8_t* runDst = dst + first * outChannels * sampleBytes;
    for (size_t i = 0; i < outChannels; ++i) {
      uint8_t* target = runDst + i * sampleBytes;
      const size_t route = static_cast<size_t>(settings.route[i]);
      // A route past the input's channels has nothing to read: that channel is silent.
      if (route < inChannels) {
        // The source starts at the routed channel and steps by the input's channel count; the
        // destination starts at channel i and steps by the output's.
        CopyChannel(kind, runSrc + route * sampleBytes, inChannels, target, outChannels, run,
                    settings.gain[i]);
      } else {
        SilenceChannel(kind, target, outChannels, run);
      }
    }
  }
  // The actual length covers only the whole frames written, which the check above keeps within
  // size.
  return pOut->SetActualDataLength(static_cast<LONG>(outBytes));
}

}  // namespace chanroute
