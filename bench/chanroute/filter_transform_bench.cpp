// The channel mapper's whole Transform on one second of 48 kHz stereo spread over six channels,
// beside a plain copy of the same bytes. Throughput is counted in input bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio_harness.h"
#include "channel_mapper_filter.h"

namespace {

using namespace chanroute;

constexpr DWORD kRate = 48000;
constexpr WORD kInChannels = 2, kOutChannels = 6;

// Random samples in the format's range (no denormals, which would time the processor's slow path).
std::vector<uint8_t> Noise(size_t bytes, bool isFloat) {
  // Zero-filled first; in the float branch any trailing bytes short of a whole float stay zero.
  std::vector<uint8_t> v(bytes);
  std::mt19937 rng(1);
  if (isFloat) {
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      const float f = sample(rng);
      std::memcpy(&v[i], &f, 4);
    }
  } else {
    // For 16-bit PCM every bit pattern is a valid sample, so raw random bytes serve.
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  }
  return v;
}

struct Sample {
  com::ComPtr<IMemAllocator> allocator;
  com::ComPtr<IMediaSample> sample;
  BYTE* data = nullptr;

  explicit Sample(LONG size) {
    CreateMemoryAllocator(allocator.GetAddressOf());
    // One buffer of `size` bytes, 16-byte aligned, with no prefix; it is committed before
    // GetBuffer, which needs a committed allocator.
    ALLOCATOR_PROPERTIES request{1, size, 16, 0}, actual{};
    allocator->SetProperties(&request, &actual);
    allocator->Commit();
    allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    sample->GetPointer(&data);
  }
  ~Sample() {
    // The sample is released first, so no buffer is outstanding when the allocator decommits.
    sample = nullptr;
    allocator->Decommit();
  }
};

// bits 32 with isFloat, or 16; withGains sets a gain other than 1 on every channel.
void Transform(benchmark::State& state, bool isFloat, bool withGains) {
  auto* mapper = new CChannelMapperFilter(nullptr, nullptr);
  harness::Chain chain(mapper);
  mapper->SetOutputChannelCount(kOutChannels);
  for (int i = 0; i < kOutChannels; ++i) {
    // Passes i % 2 beside i, so the six outputs alternate between inputs 0 and 1.
    mapper->SetChannelRoute(i % kInChannels, i);
    // Gains step from 0.5 on channel 0 by 0.1 per channel.
    if (withGains) mapper->SetChannelGain(i, 0.5f + 0.1f * static_cast<float>(i));
  }
  const CMediaType type =
      isFloat ? harness::MakeFloatType(kInChannels, kRate) : harness::MakePcmType(kInChannels, 16, kRate);
  const LONG sampleBytes = isFloat ? 4 : 2;
  // One second of input: 48000 × 2 × 4 = 384,000 bytes for float, 192,000 for 16-bit PCM; the
  // output buffer below is three times that.
  const LONG inBytes = static_cast<LONG>(kRate) * kInChannels * sampleBytes;
  if (FAILED(chain.ConnectInput(type, inBytes)) || FAILED(chain.ConnectOutput())) {
    state.SkipWithError("cannot connect");
    return;
  }
  Sample in(inBytes), out(static_cast<LONG>(kRate) * kOutChannels * sampleBytes);
  const std::vector<uint8_t> audio = Noise(static_cast<size_t>(inBytes), isFloat);
  std::memcpy(in.data, audio.data(), audio.size());
  in.sample->SetActualDataLength(inBytes);
  // Ten million 100-ns units, one second, matching the length of the buffer.
  REFERENCE_TIME start = 0, stop = 10000000;
  in.sample->SetTime(&start, &stop);
  CTransformFilter* filter = chain.Filter();
  for (auto _ : state) {
    // Transform is called directly on the same input each pass, without going through the input
    // pin; the output is overwritten every time.
    if (filter->Transform(in.sample.Get(), out.sample.Get()) != S_OK) {
      state.SkipWithError("Transform failed");
      break;
    }
    // Keeps the writes to the output from being optimized away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * inBytes);
}

// The same second's bytes: the input copied once, and the output's size copied once.
void PlainCopy(benchmark::State& state, LONG bytes) {
  const std::vector<uint8_t> src = Noise(static_cast<size_t>(bytes), true);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::ClobberMemory();
  }
  // Counted as one input second of float whatever `bytes` is, so both copies are measured in the
  // same input bytes as Transform: the output copy moves 1,152,000 bytes but reports 384,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRate) *
                          kInChannels * 4);
}

BENCHMARK_CAPTURE(Transform, StereoTo6FloatUnity, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Transform, StereoTo6FloatGains, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Transform, StereoTo6Pcm16Gains, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainCopy, InputSecondFloat, static_cast<LONG>(kRate) * kInChannels * 4)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainCopy, OutputSecondFloat, static_cast<LONG>(kRate) * kOutChannels * 4)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
