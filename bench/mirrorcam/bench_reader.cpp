// The reading side of the transport benchmark, as the camera source reads: takes each frame, copies
// it out, and notes how long after its writer started sending it the copy was done. Frames marked
// kWarmUpMark in their second word are not counted; one marked kEndMark ends the run with one
// line: "latency <count> <mean> <p50> <p99> <max>" (microseconds).
//   mirrorcam_bench_reader <stream> <frame size>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "mirrorcam/shared_memory.h"

using namespace mirrorcam;

namespace {

constexpr std::uint64_t kEndMark = 0xFFFFFFFFFFFFFFFFull;
constexpr std::uint64_t kWarmUpMark = 1;

std::uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::u16string stream = win32::to_utf16(argv[1]);
  const std::size_t size = static_cast<std::size_t>(std::atol(argv[2]));
  setvbuf(stdout, nullptr, _IOLBF, 0);

  CSharedMemory memory;
  for (int tries = 0; memory.OpenExisting(stream.c_str()) != S_OK; ++tries) {
    if (tries > 4000) return 4;
    Sleep(5);
  }
  CSharedStream* none = nullptr;
  memory.GetReadSlot(&none, kSlotTryOnce);
  if (none != nullptr) none->Release();
  std::printf("open\n");

  std::vector<BYTE> staging(size);
  std::vector<double> latencies;
  for (;;) {
    CSharedStream* slot = nullptr;
    if (memory.GetReadSlot(&slot, kSlotWait) != S_OK) continue;
    BYTE* data = nullptr;
    slot->GetPointer(&data);
    const auto length = static_cast<std::size_t>(slot->GetActualDataLength());
    std::memcpy(staging.data(), data, std::min(length, size));
    slot->Release();
    const std::uint64_t arrived = now_ns();
    std::uint64_t sent = 0, mark = 0;
    std::memcpy(&sent, staging.data(), 8);
    std::memcpy(&mark, staging.data() + 8, 8);
    if (mark == kEndMark) break;
    if (mark == kWarmUpMark) continue;
    latencies.push_back(static_cast<double>(arrived - sent) / 1000.0);
  }
  if (latencies.empty()) {
    std::printf("latency 0 0 0 0 0\n");
    return 0;
  }
  double sum = 0;
  for (double l : latencies) sum += l;
  std::sort(latencies.begin(), latencies.end());
  std::printf("latency %zu %.1f %.1f %.1f %.1f\n", latencies.size(),
              sum / static_cast<double>(latencies.size()), latencies[latencies.size() / 2],
              latencies[latencies.size() * 99 / 100], latencies.back());
  return 0;
}
