// Writes numbered frames into the transport, as the sink does.
//   mirrorcam_child_writer <stream> all|run|hold <frames> <size> <run> [ready-file [readers]]
// With a ready file it starts writing once that many readers (default 1) have marked it.
// all: writes <frames> frames, each waiting for a free slot, then waits until the readers have
//      read them all and left.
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
  // Stay attached until the readers have had every frame and left. A frame in one reader's hands
  // and still owed to another is not "unread" until the first lets it go, so only once no reader
  // is attached does a frame still marked unread mean a read that was never counted.
  const auto drain = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (memory.GetReaderCount() > 0 && std::chrono::steady_clock::now() < drain) Sleep(2);
  std::printf("done %ld\n", frames);
  return memory.HasUnreadFrame() ? 8 : 0;
}
