// Reads frames from the transport, as the camera source does, and checks every one of them.
//   mirrorcam_child_reader <stream> all|run|hold|stall <frames> <size> [ready-file]
// all: reads <frames> frames of <size> bytes, which must be numbers 0, 1, 2, ... of one writer,
//      then stays attached until that writer leaves.
// run: reads until killed, frames of any size; within one writer run the numbers only rise. A
//      line per frame.
// Polls as the camera source does, and lets go of a mapping whose writer has gone, to attach
// again when one comes back.
// hold: takes one frame, says "holding", and keeps it until killed.
// stall: takes one frame, says "holding", and once [ready-file] (made when it attached) is removed
//      says whether the frame is still its own ("still claimed" or "taken back").
// Any frame that is not byte for byte what its writer sent is reported as "bad" (exit 3).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "frame_pattern.h"
#include "mirrorcam/shared_memory.h"

using namespace mirrorcam;

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::u16string stream = win32::to_utf16(argv[1]);
  const std::string mode = argv[2];
  const long frames = std::atol(argv[3]);
  const std::size_t size = static_cast<std::size_t>(std::atol(argv[4]));
  const char* ready_file = argc > 5 ? argv[5] : nullptr;
  setvbuf(stdout, nullptr, _IOLBF, 0);

  CSharedMemory memory;
  std::map<std::uint32_t, std::uint32_t> last_of_run;
  long received = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (!memory.IsOpen()) {
      if (memory.OpenExisting(stream.c_str()) != S_OK) {
        if (mode == "all" && std::chrono::steady_clock::now() > deadline) return 4;
        Sleep(5);
        continue;
      }
      CSharedStream* none = nullptr;
      memory.GetReadSlot(&none, kSlotTryOnce);  // where this reader starts
      if (none != nullptr) none->Release();
      std::printf("open\n");
      if (ready_file != nullptr) {
        // One byte per reader that is ready.
        const int marks = open(ready_file, O_CREAT | O_WRONLY | O_APPEND, 0600);
        if (marks >= 0) {
          const char mark = 'r';
          if (write(marks, &mark, 1) != 1) return 5;
          close(marks);
        }
      }
    }
    CSharedStream* slot = nullptr;
    if (memory.GetReadSlot(&slot, kSlotTryOnce) != S_OK) {
      if (memory.IsStopped() && !memory.IsWriterPresent()) memory.Close();
      if (mode == "all" && std::chrono::steady_clock::now() > deadline) return 4;
      Sleep(1);
      continue;
    }
    if (mode == "hold") {
      std::printf("holding %d\n", slot->GetIndex());
      for (;;) Sleep(1000);
    }
    if (mode == "stall") {
      // A reader that stops while it holds a frame (a stopped process, a starved thread): once
      // its ready file is removed, it says whether the frame it holds is still its own.
      std::printf("holding %d\n", slot->GetIndex());
      while (ready_file == nullptr || access(ready_file, F_OK) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return 4;
        Sleep(10);
      }
      std::printf("%s\n", slot->IsStillClaimed() ? "still claimed" : "taken back");
      slot->Release();
      return 0;
    }
    BYTE* data = nullptr;
    slot->GetPointer(&data);
    const LONGLONG length = slot->GetActualDataLength();
    LONGLONG start = -1, stop = -1;
    WORD flags = 0;
    slot->GetTime(&start, &stop);
    slot->GetFlags(&flags);
    std::uint32_t run = 0, n = 0;
    const bool whole = (mode != "all" || length == static_cast<LONGLONG>(size)) &&
                       testing::check_frame(data, static_cast<std::size_t>(length), run, n);
    slot->Release();
    const bool timed = start == n * testing::kFrameTime && stop == (n + 1) * testing::kFrameTime &&
                       flags == (n == 0 ? kFlagSyncPoint | kFlagDiscontinuity : kFlagSyncPoint);
    const auto last = last_of_run.find(run);
    const bool ordered = mode == "all" ? n == static_cast<std::uint32_t>(received)
                                       : last == last_of_run.end() || n > last->second;
    if (!whole || !timed || !ordered) {
      std::printf("bad frame: length %lld run %u number %u (whole %d, times %d, order %d)\n",
                  static_cast<long long>(length), run, n, whole, timed, ordered);
      return 3;
    }
    last_of_run[run] = n;
    ++received;
    std::printf("r %u %u\n", run, n);
    if (mode == "all" && received == frames) {
      std::printf("done %ld\n", received);
      // Attached until the writer has seen every read settled and left.
      while (!(memory.IsStopped() && !memory.IsWriterPresent())) {
        if (std::chrono::steady_clock::now() > deadline) return 4;
        Sleep(2);
      }
      return 0;
    }
  }
}
