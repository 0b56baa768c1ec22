// Driving the channel mapper without a graph manager: the audio types sources offer, and the
// shared source-filter-sink chain with a sink that accepts audio and a source that asks for
// 64 KiB buffers unless told otherwise.
#pragma once

#include <streams.h>

#include <dshow_testing/pin_chain.h>
#include <dshow_testing/recording_sink.h>
#include <dshow_testing/test_source.h>

#include <cstdlib>

namespace chanroute::harness {

// An audio type as sources offer it: a plain wave header, or an extensible one when subFormat is
// given (with its channel mask).
inline CMediaType MakeAudioType(const GUID& subtype, WORD tag, WORD channels, WORD bits, DWORD rate = 48000,
                                const GUID* subFormat = nullptr, DWORD channelMask = 0) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEXTENSIBLE ext{};
  WAVEFORMATEX& wfx = ext.Format;
  wfx.wFormatTag = subFormat ? WAVE_FORMAT_EXTENSIBLE : tag;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = bits;
  wfx.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wfx.nAvgBytesPerSec = wfx.nBlockAlign * rate;
  if (subFormat) {
    wfx.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    ext.Samples.wValidBitsPerSample = bits;
    ext.dwChannelMask = channelMask;
    ext.SubFormat = *subFormat;
    mt.SetFormat(reinterpret_cast<BYTE*>(&ext), sizeof(ext));
  } else {
    mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof(WAVEFORMATEX));
  }
  mt.SetSampleSize(wfx.nBlockAlign);
  return mt;
}

inline CMediaType MakePcmType(WORD channels, WORD bits, DWORD rate = 48000) {
  return MakeAudioType(MEDIASUBTYPE_PCM, WAVE_FORMAT_PCM, channels, bits, rate);
}

inline CMediaType MakeFloatType(WORD channels, DWORD rate = 48000) {
  return MakeAudioType(MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT, channels, 32, rate);
}

inline const WAVEFORMATEX* WaveOf(const AM_MEDIA_TYPE& mt) {
  return mt.cbFormat >= sizeof(WAVEFORMATEX) ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat) : nullptr;
}

using Buffer = dshow_testing::PlannedSample;
using dshow_testing::Received;

// What the source's pin asks for when given no buffer size.
inline constexpr LONG kDefaultBufferSize = 65536;

class TestSource : public dshow_testing::TestSource {
 public:
  TestSource() : dshow_testing::TestSource(kDefaultBufferSize) {}
};

class RecordingSink : public dshow_testing::RecordingSink {
 public:
  RecordingSink() : dshow_testing::RecordingSink(MEDIATYPE_Audio) {}
};

class Chain : public dshow_testing::PinChain {
 public:
  explicit Chain(CTransformFilter* filter) : PinChain(filter, MEDIATYPE_Audio, kDefaultBufferSize) {}
};

}  // namespace chanroute::harness
