// CChannelMapperFilter: a transform filter that builds each of up to 16 output channels of interleaved PCM or
// float audio from one chosen input channel with a gain of its own. Rate and sample width pass
// through; the output has the set channel count (by default the input's).
#pragma once

#include <streams.h>

#include <array>
#include <cstdint>

#include "kq_audio_channel_mapper.h"

namespace chanroute {

// {D6FBF5D0-876A-4FAF-8913-FD2E8E8E43B2}
DEFINE_GUID(CLSID_ChannelMapper, 0xD6FBF5D0, 0x876A, 0x4FAF, 0x89, 0x13, 0xFD, 0x2E, 0x8E, 0x8E, 0x43, 0xB2);

inline constexpr const WCHAR* kFilterName = u"Tarrowmede Audio Channel Mapper";
inline constexpr int kMaxChannels = 16;

class CChannelMapperFilter : public CTransformFilter, public IKQAudioChannelMapper {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  CChannelMapperFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CChannelMapperFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Registration goes through the factory template only.
  LPAMOVIESETUP_FILTER GetSetupData() override { return nullptr; }

  STDMETHODIMP SetOutputChannelCount(int count) override;
  STDMETHODIMP SetChannelRoute(int source, int destination) override;
  STDMETHODIMP SetChannelGain(int destination, float gain) override;

  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pPin) override;

  // The set output channel count (0 until an input connection or a setter gave one).
  int OutputChannelCount();

 private:
  struct Settings {
    uint16_t count = 0;
    std::array<int32_t, kMaxChannels> route{};
    std::array<float, kMaxChannels> gain{};
  };

  // A consistent copy of the settings, so that a setter never lands inside a sample.
  Settings Snapshot();
  // The channel count the output offers and accepts: the set count, or the input's while it is 0.
  WORD EffectiveOutputChannels(const WAVEFORMATEX& input);

  CCritSec m_settingsLock;
  Settings m_settings;
};

}  // namespace chanroute
