// Frames per second of the effects library at 1920x1080: a three-effect chain, one cheap pass (the
// cost of upload and readback), and memcpy of a frame as the floor.
#include <benchmark/benchmark.h>
#include <gpufx/directx_filters.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 3);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 13 + i / 7);
  return f;
}

void RunChain(benchmark::State& state, std::vector<filter_description> chain) {
  const auto in = Frame();
  std::vector<uint8_t> out(in.size());
  void* handle = DirectXFilters_InitializeHandleDescription(kW, kH, kW, kH, chain.data(),
                                                            static_cast<uint32_t>(chain.size()));
  if (!handle) {
    state.SkipWithError("no device");
    return;
  }
  for (auto _ : state) {
    DirectXFilters_TransformHandle(handle, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  DirectXFilters_ShutdownHandle(handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_SharpenContrastSaturation(benchmark::State& state) {
  RunChain(state, {{0, 0, 0, 0, 0}, {13, 1.2f, 0, 0, 0}, {1, 1.3f, 0, 0, 0}});
}
BENCHMARK(BM_SharpenContrastSaturation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlurDenoiseEmboss(benchmark::State& state) {
  RunChain(state, {{16, 0.002f, 0, 0, 0}, {10, 0, 0, 0, 0}, {8, 0.001f, 1.0f, 0, 0}});
}
BENCHMARK(BM_BlurDenoiseEmboss)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrightnessPass(benchmark::State& state) {
  RunChain(state, {{15, 0, 0, 0, 0}});
}
BENCHMARK(BM_BrightnessPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EquirectangularView(benchmark::State& state) {
  RunChain(state, {{17, 30, 10, 0, 90}});
}
BENCHMARK(BM_EquirectangularView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainCopy(benchmark::State& state) {
  const auto in = Frame();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
