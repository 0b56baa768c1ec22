// Writes numbered frames into the transport, as the sink does.
//   mirrorcam_child_writer <stream> all|run|hold <frames> <size> <run> [ready-file [readers]]
// With a ready file it starts writing once that many readers (default 1) have marked it.
// all: writes <frames> frames, each waiting for a free slot, then waits until the readers, all
//      still attached, have read every one (exit 8 when a read stays owed).
// run: writes until killed, overwriting unread frames as the sink does, a line every 64 frames.
// hold: takes one slot, says "holding", and keeps it until killed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_pattern.h"
#include "mirrorcam/shared_memory.h"

using namespace mirrorcam;

namespace {

// Whether every slot of the ring can be claimed for writing at once: no frame is held or owed.
// The claims are let go empty, which leaves the slots free.
bool AllSlotsFree(CSharedMemory& memory) {
  std::vector<CSharedStream*> claimed;
  CSharedStream* slot = nullptr;
  while (static_cast<int>(claimed.size()) < memory.GetSlotCount() &&
         memory.GetWriteSlot(&slot, kSlotTryOnce) == S_OK)
    claimed.push_back(slot);
  const bool all = static_cast<int>(claimed.size()) == memory.GetSlotCount();
  for (CSharedStream* s : claimed) s->Release();
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::u16string stream = win32::to_utf16(argv[1]);
  const std::string mode = argv[2];
  const long frames = std::atol(argv[3]);
  const std::size_t size = static_cast<std::size_t>(std::atol(argv[4]));
  const auto run = static_cast<std::uint32_t>(std::atol(argv[5]));
  const char* ready_file = argc > 6 ? argv[6] : nullptr;
  const long readers = argc > 7 ? std::atol(argv[7]) : 1;
  setvbuf(stdout, nullptr, _IOLBF, 0);

  CSharedMemory memory;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // As the sink does: a mapping left with another slot size is let go until its readers have
  // left it too and a new one can be made.
  while (memory.Open(stream.c_str(), static_cast<LONGLONG>(size), 3,
                     kOpenCreate | kOpenMayOpenExisting | kOpenWriter) != S_OK ||
         memory.GetSlotSize() != static_cast<LONGLONG>(size)) {
    memory.Close();
    if (std::chrono::steady_clock::now() > deadline) return 4;
    Sleep(5);
  }
  memory.SetMultiReader(1);
  std::printf("open\n");
  if (ready_file != nullptr) {
    struct stat marks {};
    while (stat(ready_file, &marks) != 0 || marks.st_size < readers) {
      if (std::chrono::steady_clock::now() > deadline) return 5;
      Sleep(2);
    }
  }

  if (mode == "hold") {
    CSharedStream* slot = nullptr;
    if (memory.GetWriteSlot(&slot, kSlotWait) != S_OK) return 6;
    std::printf("holding %d\n", slot->GetIndex());
    for (;;) Sleep(1000);
  }

  std::vector<std::uint8_t> frame(size);
  const bool lossless = mode == "all";
  for (std::uint32_t n = 0; lossless ? n < static_cast<std::uint32_t>(frames) : true; ++n) {
    testing::fill_frame(frame.data(), size, run, n);
    CSharedStream* slot = nullptr;
    HRESULT hr;
    while ((hr = memory.GetWriteSlot(&slot, lossless ? kSlotWait : kSlotOverwrite)) != S_OK) {
      if (lossless && std::chrono::steady_clock::now() > deadline + std::chrono::seconds(60)) return 7;
    }
    UINT written = 0;
    slot->Write(frame.data(), static_cast<UINT>(size), &written);
    slot->SetTime(n * testing::kFrameTime, (n + 1) * testing::kFrameTime);
    slot->SetFlags(n == 0 ? kFlagSyncPoint | kFlagDiscontinuity : kFlagSyncPoint);
    slot->Release();
    if (!lossless) {
      if (n % 64 == 0) std::printf("w %u\n", n);
      Sleep(2);
    }
  }
  // Every reader stays attached until this writer leaves, so every frame must come to be read
  // by all of them while they are still counted: then every slot is free again. A slot that
  // stays taken holds a read owed that no reader will make.
  const auto drain = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool settled = AllSlotsFree(memory);
  while (!settled && std::chrono::steady_clock::now() < drain) {
    Sleep(2);
    settled = AllSlotsFree(memory);
  }
  const int attached = memory.GetReaderCount();
  std::printf("done %ld\n", frames);
  if (!settled) std::printf("a frame is still owed with %d readers attached\n", attached);
  return settled && attached == readers ? 0 : 8;
}
