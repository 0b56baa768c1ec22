// The mapper streaming between a test source and a recording sink: what each output channel
// carries for every sample format, times, lengths, and what survives a reconnection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio_harness.h"
#include "channel_mapper_filter.h"

namespace chanroute {
namespace {

using harness::Buffer;
using harness::Chain;
using harness::MakeAudioType;
using harness::MakeFloatType;
using harness::MakePcmType;
using harness::Received;
using harness::WaveOf;

enum class Format { U8, S16, S32, F32, F32Extensible, S32Extensible };

// The extensible variants pass tag 0, which MakeAudioType replaces with WAVE_FORMAT_EXTENSIBLE
// because a SubFormat is given.
CMediaType TypeOf(Format format, WORD channels) {
  switch (format) {
    case Format::U8:
      return MakePcmType(channels, 8);
    case Format::S16:
      return MakePcmType(channels, 16);
    case Format::S32:
      return MakePcmType(channels, 32);
    case Format::F32:
      return MakeFloatType(channels);
    case Format::F32Extensible:
      // The float subtype with a float SubFormat, which the mapper reads as float.
      return MakeAudioType(MEDIASUBTYPE_IEEE_FLOAT, 0, channels, 32, 48000, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    case Format::S32Extensible:
      // The PCM subtype with a PCM SubFormat at 32 bits, which the mapper reads as signed
      // integers.
      return MakeAudioType(MEDIASUBTYPE_PCM, 0, channels, 32, 48000, &KSDATAFORMAT_SUBTYPE_PCM);
  }
  return {};
}

size_t BytesOf(Format format) {
  // Both 32-bit formats and their extensible variants use 4 bytes per sample.
  return format == Format::U8 ? 1 : format == Format::S16 ? 2 : 4;
}

bool IsFloat(Format format) {
  return format == Format::F32 || format == Format::F32Extensible;
}

// Plain casts do the conversion, so integer formats need whole numbers within range, and float
// values are rounded to single precision.
std::vector<uint8_t> Encode(Format format, const std::vector<double>& values) {
  std::vector<uint8_t> bytes(values.size() * BytesOf(format));
  for (size_t i = 0; i < values.size(); ++i) {
    uint8_t* p = bytes.data() + i * BytesOf(format);
    if (format == Format::U8) {
      *p = static_cast<uint8_t>(values[i]);
    } else if (format == Format::S16) {
      const auto v = static_cast<int16_t>(values[i]);
      std::memcpy(p, &v, 2);
    } else if (IsFloat(format)) {
      const auto v = static_cast<float>(values[i]);
      std::memcpy(p, &v, 4);
    } else {
      const auto v = static_cast<int32_t>(values[i]);
      std::memcpy(p, &v, 4);
    }
  }
  return bytes;
}

struct RouteCase {
  std::string name;
  Format format;
  WORD inChannels;
  int count;                     // 0 leaves the input's
  std::vector<int> routes;       // route of output channel i; default for the rest
  std::vector<float> gains;      // gain of output channel i; 1.0 for the rest
  std::vector<double> in;        // interleaved input frames
  std::vector<double> expected;  // interleaved output frames
};

class MapperRoutes : public ::testing::TestWithParam<RouteCase> {};

// The settings are applied before connecting, so a non-zero count is already in place when
// CheckInputType runs and is not replaced by the input's count.
TEST_P(MapperRoutes, BuildsEachOutputChannelFromItsRouteAndGain) {
  const RouteCase& c = GetParam();
  HRESULT hr = S_OK;
  auto* mapper = static_cast<CChannelMapperFilter*>(CChannelMapperFilter::CreateInstance(nullptr, &hr));
  ASSERT_EQ(hr, S_OK);
  Chain chain(mapper);
  ASSERT_EQ(mapper->SetOutputChannelCount(c.count), S_OK);
  for (size_t i = 0; i < c.routes.size(); ++i)
    ASSERT_EQ(mapper->SetChannelRoute(c.routes[i], static_cast<int>(i)), S_OK);
  for (size_t i = 0; i < c.gains.size(); ++i)
    ASSERT_EQ(mapper->SetChannelGain(static_cast<int>(i), c.gains[i]), S_OK);
  ASSERT_EQ(chain.ConnectInput(TypeOf(c.format, c.inChannels)), S_OK);
  ASSERT_EQ(chain.ConnectOutput(), S_OK);
  ASSERT_EQ(chain.Run(), S_OK);

  Buffer buffer;
  buffer.bytes = Encode(c.format, c.in);
  buffer.start = 1000;
  buffer.stop = 2000;
  // One buffer timed 1000 to 2000 goes in, and the sink must get exactly one sample with the same
  // times.
  ASSERT_EQ(chain.Source()->Push(buffer), S_OK);
  const std::vector<Received> got = chain.Sink()->Samples();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, Encode(c.format, c.expected));
  EXPECT_EQ(got[0].start, 1000);
  EXPECT_EQ(got[0].stop, 2000);
}

constexpr double kMax32 = 2147483647.0;

// Traced cases: in U8SilenceSurvivesAnyGain the frame (200, 60) gives 72 × 4 = 288, clamped to
// 127, so 255; then -68 × 0.25 = -17, so 111; then -72, so 56. S32ExtensibleIsInteger halves
// 1000001 to 500000 and -7 to -3, truncating toward zero. In F32StereoToSixChannels, -0.25 × 0 is
// -0.0, whose sign bit the byte comparison checks, and 0.75 × 2 clamps to 1.0.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, MapperRoutes,
    ::testing::Values(
        RouteCase{"S16StereoSwapped", Format::S16, 2, 2, {1, 0}, {}, {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
        RouteCase{"S16StereoToMonoTakesTheLeft", Format::S16, 2, 1, {}, {}, {1, 2, 3, 4}, {1, 3}},
        RouteCase{"S16MonoDuplicated", Format::S16, 1, 2, {0, 0}, {}, {7, -8, 9}, {7, 7, -8, -8, 9, 9}},
        RouteCase{"S16GainsClampPerChannel",
                  Format::S16,
                  2,
                  2,
                  {},
                  {2.0f, 1.005f},
                  {20000, 20000, -100, -100},
                  {32767, 20000, -200, -100}},
        RouteCase{"U8SilenceSurvivesAnyGain",
                  Format::U8,
                  2,
                  3,
                  {0, 1, 0},
                  {4.0f, 0.25f, -1.0f},
                  {128, 128, 200, 60},
                  {128, 128, 128, 255, 111, 56}},
        RouteCase{"S32ClampsAtBothEnds",
                  Format::S32,
                  1,
                  2,
                  {0, 0},
                  {3.0f, -3.0f},
                  {1000000000, -1000000000},
                  {kMax32, -kMax32, -kMax32, kMax32}},
        RouteCase{"S32ExtensibleIsInteger",
                  Format::S32Extensible,
                  2,
                  1,
                  {1},
                  {0.5f},
                  {0, 1000001, 0, -7},
                  {500000, -3}},
        RouteCase{"F32StereoToSixChannels",
                  Format::F32,
                  2,
                  6,
                  {0, 1, 0, 1, 0, 1},
                  {1, 1, 0.5f, 0.5f, 2, 0},
                  {0.5, -0.25, 0.75, 1.0},
                  {0.5, -0.25, 0.25, -0.125, 1.0, -0.0, 0.75, 1.0, 0.375, 0.5, 1.0, 0.0}},
        RouteCase{"F32ExtensibleIsFloat",
                  Format::F32Extensible,
                  2,
                  2,
                  {1, 0},
                  {-2.0f, 1.0f},
                  {0.25, 0.75},
                  {-1.0, 0.25}},
        RouteCase{"RouteBeyondTheInputIsSilent",
                  Format::U8,
                  2,
                  3,
                  {0, 1, 5},
                  {},
                  {10, 20, 30, 40},
                  {10, 20, 128, 30, 40, 128}},
        RouteCase{"RouteBeyondTheInputIsSilentInFloat",
                  Format::F32,
                  1,
                  2,
                  {3, 0},
                  {},
                  {0.5, -0.5},
                  {0.0, 0.5, 0.0, -0.5}}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

class MapperStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    mapper_ = static_cast<CChannelMapperFilter*>(CChannelMapperFilter::CreateInstance(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    chain_ = std::make_unique<Chain>(mapper_);
  }
  void TearDown() override { chain_.reset(); }

  // Reads the channel count from the type agreed with the sink and frees the copied format block.
  WORD OutputChannels() {
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(chain_->Sink()->Pin()->ConnectionMediaType(&mt), S_OK);
    const WORD channels = WaveOf(mt) ? WaveOf(mt)->nChannels : 0;
    FreeMediaType(mt);
    return channels;
  }

  HRESULT Push(const std::vector<double>& values, Format format = Format::S16, LONG actualLength = -1) {
    Buffer buffer;
    buffer.bytes = Encode(format, values);
    buffer.actualLength = actualLength;
    return chain_->Source()->Push(buffer);
  }

  CChannelMapperFilter* mapper_ = nullptr;
  std::unique_ptr<Chain> chain_;
};

TEST_F(MapperStreaming, DeliversWholeFramesOnlyAndDropsEmptySamples) {
  // Count 3, with output channel 2 routed from input 0; channels 0 and 1 keep their default
  // routes.
  ASSERT_EQ(mapper_->SetOutputChannelCount(3), S_OK);
  ASSERT_EQ(mapper_->SetChannelRoute(0, 2), S_OK);
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16)), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  ASSERT_EQ(chain_->Run(), S_OK);
  // Two frames and a half: the half frame has no place in the output.
  ASSERT_EQ(Push({1, 2, 3, 4, 5}), S_OK);
  // An empty buffer and a single 16-bit sample (less than one stereo frame) are both dropped by
  // Transform, though Push still reports S_OK.
  ASSERT_EQ(Push({}), S_OK);
  ASSERT_EQ(Push({9}), S_OK);
  const std::vector<Received> got = chain_->Sink()->Samples();
  ASSERT_EQ(got.size(), 1u);
  // The two frames (1, 2) and (3, 4) become (1, 2, 1) and (3, 4, 3).
  EXPECT_EQ(got[0].bytes, Encode(Format::S16, {1, 2, 1, 3, 4, 3}));
}

TEST_F(MapperStreaming, SettingsChangedWhileRunningApplyToTheNextSample) {
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16)), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  ASSERT_EQ(chain_->Run(), S_OK);
  ASSERT_EQ(Push({1, 2}), S_OK);
  // Output 0 now reads input 1 and output 1 is muted, so the frame (1, 2) gives (2, 0).
  ASSERT_EQ(mapper_->SetChannelRoute(1, 0), S_OK);
  ASSERT_EQ(mapper_->SetChannelGain(1, 0.0f), S_OK);
  ASSERT_EQ(Push({1, 2}), S_OK);
  const std::vector<Received> got = chain_->Sink()->Samples();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, Encode(Format::S16, {1, 2}));
  EXPECT_EQ(got[1].bytes, Encode(Format::S16, {2, 0}));
}

TEST_F(MapperStreaming, ACountSetWhileConnectedKeepsTheAgreedLayoutUntilReconnection) {
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16)), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  // Set after both connections, so Transform keeps the agreed 2-channel layout and the frames come
  // back unchanged.
  ASSERT_EQ(mapper_->SetOutputChannelCount(16), S_OK);
  ASSERT_EQ(chain_->Run(), S_OK);
  ASSERT_EQ(Push({1, 2, 3, 4}), S_OK);
  std::vector<Received> got = chain_->Sink()->Samples();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, Encode(Format::S16, {1, 2, 3, 4}));
  chain_->Stop();

  chain_->Disconnect();
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16)), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  // After reconnecting, the negotiated type carries the count of 16.
  EXPECT_EQ(OutputChannels(), 16);
}

TEST_F(MapperStreaming, ReconnectingWithFewerChannelsKeepsTheCountAndSilencesMissingRoutes) {
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16)), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  chain_->Disconnect();
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(1, 16)), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  // The count of 2 taken from the first input outlives the disconnection, so the mono input still
  // gets 2 output channels.
  EXPECT_EQ(OutputChannels(), 2);
  ASSERT_EQ(chain_->Run(), S_OK);
  ASSERT_EQ(Push({5, 6, 7}), S_OK);
  const std::vector<Received> got = chain_->Sink()->Samples();
  ASSERT_EQ(got.size(), 1u);
  // Output 1 keeps its default route of input 1, which a mono input lacks, so it is silent.
  EXPECT_EQ(got[0].bytes, Encode(Format::S16, {5, 0, 6, 0, 7, 0}));
}

TEST_F(MapperStreaming, ReconnectingAfterACountOfZeroFollowsTheNewInput) {
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(2, 16)), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  chain_->Disconnect();
  // Resetting to 0 lets CheckInputType take the next input's count, here 6.
  ASSERT_EQ(mapper_->SetOutputChannelCount(0), S_OK);
  ASSERT_EQ(chain_->ConnectInput(MakeFloatType(6)), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  EXPECT_EQ(OutputChannels(), 6);
  ASSERT_EQ(chain_->Run(), S_OK);
  const std::vector<double> frame = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  ASSERT_EQ(Push(frame, Format::F32), S_OK);
  const std::vector<Received> got = chain_->Sink()->Samples();
  ASSERT_EQ(got.size(), 1u);
  // With identity routes and unity gains, the six-channel frame passes bit for bit.
  EXPECT_EQ(got[0].bytes, Encode(Format::F32, frame));
}

TEST_F(MapperStreaming, CarriesAnUpstreamBufferLongerThanOneSecondWhole) {
  // Two seconds of 8 kHz mono per buffer, duplicated into stereo.
  ASSERT_EQ(mapper_->SetOutputChannelCount(2), S_OK);
  ASSERT_EQ(mapper_->SetChannelRoute(0, 1), S_OK);
  // The source's buffers are 32000 bytes: 16000 mono 16-bit samples, two seconds at 8000 Hz.
  // DecideBufferSize gives 16000 × 4 = 64000 bytes, twice one second of stereo output.
  ASSERT_EQ(chain_->ConnectInput(MakePcmType(1, 16, 8000), 2 * 2 * 8000), S_OK);
  ASSERT_EQ(chain_->ConnectOutput(), S_OK);
  ASSERT_EQ(chain_->Run(), S_OK);
  std::vector<double> in(2 * 8000), out;
  for (size_t i = 0; i < in.size(); ++i) {
    // Wrapping at 30000 keeps every value inside the signed 16-bit range.
    in[i] = static_cast<double>(i % 30000);
    out.push_back(in[i]);
    out.push_back(in[i]);
  }
  ASSERT_EQ(Push(in), S_OK);
  const std::vector<Received> got = chain_->Sink()->Samples();
  ASSERT_EQ(got.size(), 1u);
  // One output sample carries every input frame, each copied into both channels.
  EXPECT_EQ(got[0].bytes, Encode(Format::S16, out));
}

}  // namespace
}  // namespace chanroute
