// 1920x1080 YUY2 frames through the shared transport from this process to a reader process, beside
// memcpy of the same bytes. The transport costs two copies per frame (into the slot, out of it)
// plus the slot searches, which poll every 10 ms when they find nothing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "mirrorcam/shared_memory.h"
#include "transport_test_support.h"

namespace {

using namespace mirrorcam;
using namespace std::chrono_literals;

constexpr std::size_t kFrameBytes = 1920 * 1080 * 2;
constexpr std::uint64_t kEndMark = 0xFFFFFFFFFFFFFFFFull;
constexpr std::uint64_t kWarmUpMark = 1;

std::uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<BYTE> source(kFrameBytes, 0x80), target(kFrameBytes, 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kFrameBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyFrame)->UseRealTime();

// range(0): frames per second the writer keeps to, 0 for as fast as the reader takes them.
void BM_TransportTwoProcesses(benchmark::State& state) {
  const long pace = state.range(0);
  testing::use_private_object_names("bench" + std::to_string(pace));
  CSharedMemory writer;
  if (writer.Open(kDefaultStreamName, kFrameBytes, 3, kOpenCreate | kOpenMayOpenExisting | kOpenWriter) !=
      S_OK) {
    state.SkipWithError("cannot open the mapping");
    return;
  }
  writer.SetMultiReader(1);
  testing::ChildProcess reader(
      {testing::program_path("mirrorcam_bench_reader"), "VideoStream1", std::to_string(kFrameBytes)});
  if (reader.ReadLine(20s) != "open") {
    state.SkipWithError("the reader process did not start");
    return;
  }

  std::vector<BYTE> frame(kFrameBytes, 0x80);
  const auto period = pace > 0 ? std::chrono::nanoseconds(1000000000 / pace) : std::chrono::nanoseconds(0);
  auto next = std::chrono::steady_clock::now();
  auto send = [&](std::uint64_t mark) {
    const std::uint64_t sent = now_ns();
    std::memcpy(frame.data(), &sent, 8);
    std::memcpy(frame.data() + 8, &mark, 8);
    CSharedStream* slot = nullptr;
    while (writer.GetWriteSlot(&slot, kSlotWait) != S_OK) {
    }
    UINT written = 0;
    slot->Write(frame.data(), static_cast<UINT>(kFrameBytes), &written);
    slot->Release();
  };
  // First touches of the slots' pages (in both processes) are not what a running camera pays.
  for (int i = 0; i < 6; ++i) send(kWarmUpMark);
  next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (pace > 0) {
      next += period;
      std::this_thread::sleep_until(next);
    }
    send(0);
  }
  send(kEndMark);
  unsigned long count = 0;
  double mean = 0, p50 = 0, p99 = 0, max = 0;
  const auto line = reader.ReadLine(20s);
  if (!line ||
      std::sscanf(line->c_str(), "latency %lu %lf %lf %lf %lf", &count, &mean, &p50, &p99, &max) != 5) {
    state.SkipWithError("no latency figures from the reader");
    return;
  }
  reader.Wait(10s);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["latency_mean_ms"] = mean / 1000.0;
  state.counters["latency_p99_ms"] = p99 / 1000.0;
  state.counters["latency_max_ms"] = max / 1000.0;
  state.counters["frames_read"] = static_cast<double>(count);
}
BENCHMARK(BM_TransportTwoProcesses)->Arg(0)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransportTwoProcesses)->Arg(60)->Iterations(180)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
