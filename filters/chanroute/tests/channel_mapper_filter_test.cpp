// The channel mapper's settings interface and the media type decisions it makes while pins
// connect: input checks, the output type it proposes and accepts, buffer sizes, and the refusal
// of a second mapper upstream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio_harness.h"
#include "channel_mapper_filter.h"

namespace chanroute {
namespace {

using harness::Chain;
using harness::MakeAudioType;
using harness::MakeFloatType;
using harness::MakePcmType;
using harness::WaveOf;

// A new filter held by one reference.
com::ComPtr<IBaseFilter> NewFilter(CChannelMapperFilter** raw) {
  // CreateInstance gets no outer unknown, so the only counted reference is the one
  // NonDelegatingQueryInterface puts into filter; the pointer handed back through raw is not
  // counted and stays valid only while the returned pointer is kept.
  HRESULT hr = S_OK;
  CUnknown* object = CChannelMapperFilter::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  com::ComPtr<IBaseFilter> filter;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
  *raw = static_cast<CChannelMapperFilter*>(object);
  return filter;
}

// mapper_ borrows from filter_, so every test reaches the filter's own methods through mapper_
// only while filter_ holds it.
class MapperSettings : public ::testing::Test {
 protected:
  void SetUp() override { filter_ = NewFilter(&mapper_); }
  CChannelMapperFilter* mapper_ = nullptr;
  com::ComPtr<IBaseFilter> filter_;
};

// The settings interface must be reachable from IBaseFilter and must lead back to the same object,
// and a null out-pointer must be refused rather than written.
TEST_F(MapperSettings, AnswersItsSettingsInterfaceThroughQueryInterface) {
  com::ComPtr<IKQAudioChannelMapper> settings;
  ASSERT_EQ(filter_->QueryInterface(IID_PPV_ARGS(settings.GetAddressOf())), S_OK);
  EXPECT_EQ(settings->SetOutputChannelCount(4), S_OK);
  com::ComPtr<IBaseFilter> back;
  ASSERT_EQ(settings->QueryInterface(IID_PPV_ARGS(back.GetAddressOf())), S_OK);
  EXPECT_EQ(back.Get(), filter_.Get());
  EXPECT_EQ(mapper_->NonDelegatingQueryInterface(IID_IKQAudioChannelMapper, nullptr), E_POINTER);
}

// Accepted ranges shown by the table: output count 0 to 16 inclusive; route source and destination
// indices 0 to 15; gain index 0 to 15 with any finite value, negative ones included; NaN and
// infinity are refused.
TEST_F(MapperSettings, SettersTakeTheirRangesAndRefuseTheRest) {
  struct Case {
    const char* call;
    // Captureless lambdas convert to this plain function pointer, so the whole table can be one
    // const array.
    HRESULT (*invoke)(IKQAudioChannelMapper*);
    HRESULT expected;
  };
  const Case cases[] = {
      {"count 0", [](IKQAudioChannelMapper* m) { return m->SetOutputChannelCount(0); }, S_OK},
      {"count 16", [](IKQAudioChannelMapper* m) { return m->SetOutputChannelCount(16); }, S_OK},
      {"count 17", [](IKQAudioChannelMapper* m) { return m->SetOutputChannelCount(17); }, E_FAIL},
      {"count -1", [](IKQAudioChannelMapper* m) { return m->SetOutputChannelCount(-1); }, E_FAIL},
      {"route 15->0", [](IKQAudioChannelMapper* m) { return m->SetChannelRoute(15, 0); }, S_OK},
      {"route 0->15", [](IKQAudioChannelMapper* m) { return m->SetChannelRoute(0, 15); }, S_OK},
      {"route 16->0", [](IKQAudioChannelMapper* m) { return m->SetChannelRoute(16, 0); }, E_FAIL},
      {"route 0->16", [](IKQAudioChannelMapper* m) { return m->SetChannelRoute(0, 16); }, E_FAIL},
      {"route -1->0", [](IKQAudioChannelMapper* m) { return m->SetChannelRoute(-1, 0); }, E_FAIL},
      {"route 0->-1", [](IKQAudioChannelMapper* m) { return m->SetChannelRoute(0, -1); }, E_FAIL},
      {"gain 15", [](IKQAudioChannelMapper* m) { return m->SetChannelGain(15, -2.5f); }, S_OK},
      {"gain 16", [](IKQAudioChannelMapper* m) { return m->SetChannelGain(16, 1.0f); }, E_FAIL},
      {"gain -1", [](IKQAudioChannelMapper* m) { return m->SetChannelGain(-1, 1.0f); }, E_FAIL},
      {"gain NaN",
       [](IKQAudioChannelMapper* m) { return m->SetChannelGain(0, std::numeric_limits<float>::quiet_NaN()); },
       E_FAIL},
      {"gain inf",
       [](IKQAudioChannelMapper* m) { return m->SetChannelGain(0, std::numeric_limits<float>::infinity()); },
       E_FAIL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.invoke(mapper_), c.expected) << c.call;
}

// A refused count is not applied even in part: 6 stays stored after 17 fails.
TEST_F(MapperSettings, RefusedCountLeavesTheStoredOneAlone) {
  ASSERT_EQ(mapper_->SetOutputChannelCount(6), S_OK);
  EXPECT_EQ(mapper_->SetOutputChannelCount(17), E_FAIL);
  EXPECT_EQ(mapper_->OutputChannelCount(), 6);
}

// Each variant below differs from a valid stereo 16-bit PCM type in one field only, so each case
// tests one rule.
TEST_F(MapperSettings, ChecksTheInputType) {
  CMediaType video = MakePcmType(2, 16);
  video.SetType(&MEDIATYPE_Video);
  CMediaType otherFormat = MakePcmType(2, 16);
  otherFormat.SetFormatType(&FORMAT_VideoInfo);
  CMediaType otherSubtype = MakePcmType(2, 16);
  otherSubtype.SetSubtype(&MEDIASUBTYPE_RGB24);
  CMediaType noBlock = MakePcmType(2, 16);
  noBlock.ResetFormatBuffer();
  CMediaType shortBlock = MakePcmType(2, 16);
  // A 16-byte block is shorter than WAVEFORMATEX, which is 18 bytes.
  shortBlock.ReallocFormatBuffer(16);
  struct Case {
    const char* name;
    const CMediaType* type;
    HRESULT expected;
  };
  // Only 8, 16 and 32-bit PCM and 32-bit float pass; other widths are malformed (E_INVALIDARG),
  // while a well-formed type with too many channels gets VFW_E_TYPE_NOT_ACCEPTED instead.
  const CMediaType pcm8 = MakePcmType(1, 8), pcm16 = MakePcmType(2, 16), pcm24 = MakePcmType(2, 24),
                   pcm32 = MakePcmType(2, 32), float32 = MakeFloatType(2),
                   float64 = MakeAudioType(MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT, 2, 64),
                   float16 = MakeAudioType(MEDIASUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT, 2, 16),
                   noChannels = MakePcmType(0, 16), noRate = MakePcmType(2, 16, 0),
                   sixteen = MakePcmType(16, 16), seventeen = MakePcmType(17, 16),
                   sixtyFourFloat = MakeFloatType(64),
                   extensible =
                       MakeAudioType(MEDIASUBTYPE_PCM, 0, 6, 16, 48000, &KSDATAFORMAT_SUBTYPE_PCM, 0x3F);
  const Case cases[] = {
      {"null", nullptr, E_POINTER},
      {"pcm 8", &pcm8, S_OK},
      {"pcm 16", &pcm16, S_OK},
      {"pcm 32", &pcm32, S_OK},
      {"float 32", &float32, S_OK},
      {"extensible pcm 16", &extensible, S_OK},
      {"pcm 24", &pcm24, E_INVALIDARG},
      {"float 64", &float64, E_INVALIDARG},
      {"float 16", &float16, E_INVALIDARG},
      {"video major type", &video, E_INVALIDARG},
      {"video format type", &otherFormat, E_INVALIDARG},
      {"video subtype", &otherSubtype, E_INVALIDARG},
      {"no format block", &noBlock, E_INVALIDARG},
      {"block shorter than a wave header", &shortBlock, E_INVALIDARG},
      {"no channels", &noChannels, E_INVALIDARG},
      {"no sample rate", &noRate, E_INVALIDARG},
      // Channels past the 16th could go nowhere: the stream would lose them unheard.
      {"16 channels", &sixteen, S_OK},
      {"17 channels", &seventeen, VFW_E_TYPE_NOT_ACCEPTED},
      {"64 float channels", &sixtyFourFloat, VFW_E_TYPE_NOT_ACCEPTED},
  };
  // A null type yields E_POINTER before any field is read.
  for (const Case& c : cases) EXPECT_EQ(mapper_->CheckInputType(c.type), c.expected) << c.name;
}

// CheckInputType has a side effect: while the stored count is 0, the first accepted input's
// channel count becomes the output count. Trace: refused 6-channel 24-bit leaves 0, stereo sets 2,
// quad leaves 2 because the count is no longer 0.
TEST_F(MapperSettings, TakesTheDefaultCountFromTheFirstAcceptedInputOnly) {
  const CMediaType refused = MakePcmType(6, 24), stereo = MakePcmType(2, 16), quad = MakePcmType(4, 16);
  EXPECT_EQ(mapper_->CheckInputType(&refused), E_INVALIDARG);
  EXPECT_EQ(mapper_->OutputChannelCount(), 0);
  EXPECT_EQ(mapper_->CheckInputType(&stereo), S_OK);
  EXPECT_EQ(mapper_->OutputChannelCount(), 2);
  EXPECT_EQ(mapper_->CheckInputType(&quad), S_OK);
  EXPECT_EQ(mapper_->OutputChannelCount(), 2);
  // Setting 0 hands the choice back to the next input.
  ASSERT_EQ(mapper_->SetOutputChannelCount(0), S_OK);
  EXPECT_EQ(mapper_->CheckInputType(&quad), S_OK);
  EXPECT_EQ(mapper_->OutputChannelCount(), 4);
  // A wider input than the mapper can take sets nothing.
  ASSERT_EQ(mapper_->SetOutputChannelCount(0), S_OK);
  const CMediaType wide = MakePcmType(24, 16);
  // The 24-channel input is refused before the count would be taken, so the count stays 0.
  EXPECT_EQ(mapper_->CheckInputType(&wide), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(mapper_->OutputChannelCount(), 0);
}

// The output type is ignored entirely, even a video one; only a null in either position fails. A
// video input gives VFW_E_TYPE_NOT_ACCEPTED here, not the E_INVALIDARG that CheckInputType returns
// for the same type.
TEST_F(MapperSettings, CheckTransformLooksAtTheInputTypeOnly) {
  const CMediaType pcm = MakePcmType(2, 16), fl = MakeFloatType(2);
  CMediaType video = MakePcmType(2, 16);
  video.SetType(&MEDIATYPE_Video);
  EXPECT_EQ(mapper_->CheckTransform(&pcm, &video), S_OK);
  EXPECT_EQ(mapper_->CheckTransform(&fl, &pcm), S_OK);
  EXPECT_EQ(mapper_->CheckTransform(&video, &pcm), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(mapper_->CheckTransform(nullptr, &pcm), E_POINTER);
  EXPECT_EQ(mapper_->CheckTransform(&pcm, nullptr), E_POINTER);
}

// Without a connected input there is no format to offer or size. The null allocator yields
// E_UNEXPECTED here but E_POINTER once connected, so the connection check comes first.
TEST_F(MapperSettings, OffersAndSizesNothingBeforeTheInputIsConnected) {
  CMediaType mt;
  EXPECT_EQ(mapper_->GetMediaType(0, &mt), E_UNEXPECTED);
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(mapper_->DecideBufferSize(nullptr, &props), E_UNEXPECTED);
}

// The filter between a test source and a recording sink, pins connected directly.
class MapperConnection : public ::testing::Test {
 protected:
  // chain_ keeps the raw mapper_ pointer, so it is dropped in TearDown while filter_ still holds
  // the filter.
  void SetUp() override {
    filter_ = NewFilter(&mapper_);
    chain_ = std::make_unique<Chain>(mapper_);
  }
  void TearDown() override { chain_.reset(); }

  // A failure is recorded as non-fatal and whatever mt then holds is returned, so the calling test
  // goes on.
  CMediaType Offered(int position = 0) {
    CMediaType mt;
    EXPECT_EQ(mapper_->GetMediaType(position, &mt), S_OK);
    return mt;
  }

  CChannelMapperFilter* mapper_ = nullptr;
  com::ComPtr<IBaseFilter> filter_;
  std::unique_ptr<Chain> chain_;
};

// A count set before connecting survives it, because the input only fills in a count of 0. Worked
// numbers: 6 channels × 4 bytes = 24-byte frames, sample size 24, 24 × 44100 bytes per second.
TEST_F(MapperConnection, OffersOneTypeWithTheInputsFormatAndTheSetChannelCount) {
  ASSERT_EQ(mapper_->SetOutputChannelCount(6), S_OK);
  ASSERT_EQ(chain_->ConnectInput(MakeFloatType(2, 44100)), S_OK);
  CMediaType mt;
  // Only position 0 holds a type: negatives are invalid and anything past 0 reports no more items.
  EXPECT_EQ(mapper_->GetMediaType(-1, &mt), E_INVALIDARG);
  EXPECT_EQ(mapper_->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);

  const CMediaType offered = Offered();
  EXPECT_EQ(offered.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(offered.subtype, MEDIASUBTYPE_IEEE_FLOAT);
  EXPECT_EQ(offered.formattype, FORMAT_WaveFormatEx);
  EXPECT_FALSE(offered.IsTemporalCompressed());
  EXPECT_EQ(offered.GetSampleSize(), 24u);
  ASSERT_EQ(offered.cbFormat, sizeof(WAVEFORMATEX));
  const WAVEFORMATEX* wfx = WaveOf(offered);
  EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(wfx->nChannels, 6);
  EXPECT_EQ(wfx->nSamplesPerSec, 44100u);
  EXPECT_EQ(wfx->wBitsPerSample, 32);
  EXPECT_EQ(wfx->nBlockAlign, 24);
  EXPECT_EQ(wfx->nAvgBytesPerSec, 24u * 44100u);
  EXPECT_EQ(wfx->cbSize, 0);
}

// The count is set after connecting, so the offer reads the stored count when GetMediaType is
// called. The header stays extensible: cbSize 22, one 16-bit channel gives block align 2, and the
// input's channel mask is copied unchanged.
TEST_F(MapperConnection, KeepsTheExtensibleHeaderAndItsChannelMask) {
  CMediaType input = MakeAudioType(MEDIASUBTYPE_PCM, 0, 2, 16, 48000, &KSDATAFORMAT_SUBTYPE_PCM,
                                   SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
  ASSERT_EQ(chain_->ConnectInput(input), S_OK);
  ASSERT_EQ(mapper_->SetOutputChannelCount(1), S_OK);
  const CMediaType offered = Offered();
  ASSERT_EQ(offered.cbFormat, sizeof(WAVEFORMATEXTENSIBLE));
  const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(offered.pbFormat);
  EXPECT_EQ(ext->Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(ext->Format.cbSize, 22);
  EXPECT_EQ(ext->Format.nChannels, 1);
  EXPECT_EQ(ext->Format.nBlockAlign, 2);
  EXPECT_EQ(ext->dwChannelMask, static_cast<DWORD>(SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT));
  EXPECT_EQ(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(ext->Samples.wValidBitsPerSample, 16);
}

TEST_F(MapperConnection, OffersAPlainHeaderWhenTheInputsExtraBytesAreNotAWholeExtensibleOne) {
  // A header announcing extra bytes that do not make up an extensible header, and one with more
  // extra bytes than that header: neither may make the offered block claim bytes it lacks.
  CMediaType shortExtra = MakePcmType(2, 16);
  std::vector<BYTE> block(sizeof(WAVEFORMATEX) + 4, 0);
  std::memcpy(block.data(), shortExtra.pbFormat, sizeof(WAVEFORMATEX));
  reinterpret_cast<WAVEFORMATEX*>(block.data())->cbSize = 4;
  shortExtra.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  // First case: cbSize 4 is less than the 22 extensible extra bytes, so the offer falls back to a
  // plain header with cbSize 0.
  ASSERT_EQ(chain_->ConnectInput(shortExtra), S_OK);
  CMediaType offered = Offered();
  EXPECT_EQ(offered.cbFormat, sizeof(WAVEFORMATEX));
  EXPECT_EQ(WaveOf(offered)->cbSize, 0);
  // Disconnecting lets the next ConnectInput negotiate afresh.
  chain_->Disconnect();

  CMediaType longExtra = MakeAudioType(MEDIASUBTYPE_PCM, 0, 2, 16, 48000, &KSDATAFORMAT_SUBTYPE_PCM,
                                       SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
  block.assign(sizeof(WAVEFORMATEXTENSIBLE) + 8, 0x5A);
  std::memcpy(block.data(), longExtra.pbFormat, sizeof(WAVEFORMATEXTENSIBLE));
  reinterpret_cast<WAVEFORMATEX*>(block.data())->cbSize = 22 + 8;
  longExtra.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  // Second case: cbSize 30 with 8 trailing filler bytes; the offer is cut to exactly an extensible
  // header with cbSize 22.
  ASSERT_EQ(chain_->ConnectInput(longExtra), S_OK);
  offered = Offered();
  EXPECT_EQ(offered.cbFormat, sizeof(WAVEFORMATEXTENSIBLE));
  EXPECT_EQ(WaveOf(offered)->cbSize, 22);
}

// An output type is accepted only if its subtype, rate and width match the input and its channel
// count equals the stored count, 4 here. A missing format block is reported as E_OUTOFMEMORY.
TEST_F(MapperConnection, AcceptsOnlyAnOutputTypeMatchingTheInputAndTheCount) {
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16, 48000)), S_OK);
  ASSERT_EQ(mapper_->SetOutputChannelCount(4), S_OK);
  struct Case {
    const char* name;
    CMediaType type;
    HRESULT expected;
  };
  CMediaType noBlock = MakePcmType(4, 16);
  noBlock.ResetFormatBuffer();
  CMediaType video = MakePcmType(4, 16);
  video.SetType(&MEDIATYPE_Video);
  const Case cases[] = {
      {"matching", MakePcmType(4, 16, 48000), S_OK},
      {"other channel count", MakePcmType(2, 16, 48000), E_INVALIDARG},
      {"other rate", MakePcmType(4, 16, 44100), E_INVALIDARG},
      {"other width", MakePcmType(4, 32, 48000), E_INVALIDARG},
      {"float label on pcm samples", MakeFloatType(4, 48000), E_INVALIDARG},
      {"video", video, E_INVALIDARG},
      {"no format block", noBlock, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) EXPECT_EQ(mapper_->SetMediaType(PINDIR_OUTPUT, &c.type), c.expected) << c.name;
  EXPECT_EQ(mapper_->SetMediaType(PINDIR_OUTPUT, nullptr), E_POINTER);
}

// ConnectInput's second argument is the upstream buffer size in bytes. First run: 4000 bytes of
// 16-bit stereo is 1000 frames, an eighth of a second at 8000 Hz, so one second of six channels
// wins: 6 × 2 × 8000 = 96000 bytes.
TEST_F(MapperConnection, AsksForOneSecondOfOutputOrTheLongestUpstreamBuffer) {
  ASSERT_EQ(mapper_->SetOutputChannelCount(6), S_OK);
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16, 8000), 4000), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  com::ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(chain_->Sink()->Pin()->GetAllocator(allocator.GetAddressOf()), S_OK);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(allocator->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cbBuffer, 6 * 2 * 8000);
  // Only the size is pinned; any buffer count of at least one passes.
  EXPECT_GE(props.cBuffers, 1);
  chain_->Disconnect();

  // Two seconds of stereo per upstream buffer make two seconds of six channels.
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16, 8000), 2 * 4 * 8000), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  // ReleaseAndGetAddressOf drops the first allocator before the second is fetched into the same
  // pointer.
  ASSERT_EQ(chain_->Sink()->Pin()->GetAllocator(allocator.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(allocator->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cbBuffer, 2 * 6 * 2 * 8000);
}

// An allocator that grants less than it is asked for.
class StingyAllocator final : public IMemAllocator {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
      *ppv = static_cast<IMemAllocator*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    asked = *request;
    *actual = *request;
    // Granting one byte short is enough to make the caller reject the result.
    actual->cbBuffer = request->cbBuffer - 1;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return E_NOTIMPL; }
  STDMETHODIMP Decommit() override { return E_NOTIMPL; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES asked{};
};

// 100 upstream bytes is under one second, so one second at the count taken from the input is
// requested: 2 channels × 2 bytes × 8000 = 32000 bytes, alignment 1, one buffer. The request is
// recorded before E_FAIL is returned, so the failure comes from comparing the grant against it.
TEST_F(MapperConnection, FailsWhenTheAllocatorGrantsLessThanOneSecond) {
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16, 8000), 100), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  StingyAllocator stingy;
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(mapper_->DecideBufferSize(&stingy, &props), E_FAIL);
  EXPECT_EQ(stingy.asked.cbBuffer, 2 * 2 * 8000);
  EXPECT_EQ(stingy.asked.cbAlign, 1);
  EXPECT_EQ(stingy.asked.cBuffers, 1);
  EXPECT_EQ(mapper_->DecideBufferSize(&stingy, nullptr), E_POINTER);
  EXPECT_EQ(mapper_->DecideBufferSize(nullptr, &props), E_POINTER);
}

// Refusal depends on the upstream filter's name: a mapper-shaped name makes the input connection
// fail and leaves the pin unconnected, while an ordinary source name connects.
TEST_F(MapperConnection, RefusesAnUpstreamFilterNamedLikeAMapper) {
  chain_->Source()->JoinFilterGraph(nullptr, u"Tarrowmede Audio Channel Mapper 0002");
  EXPECT_TRUE(FAILED(chain_->ConnectInput(MakePcmType(2, 16))));
  EXPECT_FALSE(chain_->FilterInput()->IsConnected());
  chain_->Source()->JoinFilterGraph(nullptr, u"Tarrowmede Audio Source");
  EXPECT_EQ(chain_->ConnectInput(MakePcmType(2, 16)), S_OK);
}

// The name check looks only upstream: a sink carrying the filter's own name is accepted
// downstream.
TEST_F(MapperConnection, DownstreamOfAnotherMapperIsAllowed) {
  chain_->Sink()->JoinFilterGraph(nullptr, kFilterName);
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16)), S_OK);
  EXPECT_EQ(chain_->ConnectOutput(), S_OK);
}

}  // namespace
}  // namespace chanroute
