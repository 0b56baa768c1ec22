// The transport between real processes: frames cross whole and in order, and a process killed at
// any moment harms neither the other side nor the next run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "frame_pattern.h"
#include "mirrorcam/shared_memory.h"
#include "transport_test_support.h"

namespace mirrorcam {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::program_path;

constexpr const char* kStream = "VideoStream1";
constexpr LPCWSTR kStreamW = u"VideoStream1";

class MirrorcamTransportProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_private_object_names(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ready_file_ = "/tmp/mirrorcam_ready_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    unlink(ready_file_.c_str());
  }
  void TearDown() override {
    unlink(ready_file_.c_str());
    // What killed processes left of the named objects of this program's tests.
    const std::string mine = "mctest" + std::to_string(getpid()) + "_";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("w32.", 0) == 0 && name.find(mine) != std::string::npos)
        std::filesystem::remove(entry.path(), error);
    }
  }

  static ChildProcess Writer(const std::string& mode, long frames, std::size_t size, int run,
                             const std::string& ready = "", int readers = 1) {
    std::vector<std::string> argv{program_path("mirrorcam_child_writer"),
                                  kStream,
                                  mode,
                                  std::to_string(frames),
                                  std::to_string(size),
                                  std::to_string(run)};
    if (!ready.empty()) {
      argv.push_back(ready);
      argv.push_back(std::to_string(readers));
    }
    return ChildProcess(argv);
  }
  static ChildProcess Reader(const std::string& mode, long frames, std::size_t size,
                             const std::string& ready = "") {
    std::vector<std::string> argv{program_path("mirrorcam_child_reader"), kStream, mode,
                                  std::to_string(frames), std::to_string(size)};
    if (!ready.empty()) argv.push_back(ready);
    return ChildProcess(argv);
  }

  // Reads the reader's lines until it has taken `count` frames of writer run `run`; false on a bad
  // frame, on its end, or when `timeout` passes.
  static bool ReaderGets(ChildProcess& reader, int run, int count, std::chrono::milliseconds timeout,
                         std::string* failure) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int got = 0;
    while (got < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        *failure = "timed out after " + std::to_string(got) + " frames of run " + std::to_string(run);
        return false;
      }
      const auto line = reader.ReadLine(left);
      if (!line) continue;
      if (line->rfind("bad", 0) == 0) {
        *failure = *line;
        return false;
      }
      int r = 0;
      unsigned n = 0;
      if (std::sscanf(line->c_str(), "r %d %u", &r, &n) == 2 && r == run) ++got;
    }
    return true;
  }

  std::string ready_file_;
};

struct ExchangeCase {
  const char* what;
  std::size_t size;
  long frames;
  int readers;
};

TEST_F(MirrorcamTransportProcess, EveryFrameCrossesWholeAndInOrderToEveryReader) {
  const ExchangeCase cases[] = {
      {"odd size, many frames", 100003, 400, 1},
      {"1920x1080 YUY2", 1920 * 1080 * 2, 40, 1},
      {"three readers", 4099, 300, 3},
  };
  int k = 0;
  for (const ExchangeCase& c : cases) {
    testing::use_private_object_names("exchange" + std::to_string(k++));
    unlink(ready_file_.c_str());
    ChildProcess writer = Writer("all", c.frames, c.size, 7, ready_file_, c.readers);
    ASSERT_EQ(writer.ReadLine(20s), "open") << c.what;
    std::vector<ChildProcess> readers;
    for (int i = 0; i < c.readers; ++i) readers.push_back(Reader("all", c.frames, c.size, ready_file_));
    for (ChildProcess& reader : readers) {
      std::string failure;
      EXPECT_TRUE(ReaderGets(reader, 7, static_cast<int>(c.frames), 60s, &failure))
          << c.what << ": " << failure;
      EXPECT_EQ(reader.Wait(20s), 0) << c.what;
    }
    EXPECT_EQ(writer.Wait(20s), 0) << c.what;
  }
}

TEST_F(MirrorcamTransportProcess, KillingEitherSideLeavesTheOtherRunningAndTheNextRunWorking) {
  constexpr std::size_t kSize = 64 * 1024 + 7;
  std::mt19937 random(20261212);
  int run = 1;
  ChildProcess writer = Writer("run", 0, kSize, run);
  ASSERT_EQ(writer.ReadLine(20s), "open");
  ChildProcess reader = Reader("run", 0, kSize);
  std::string failure;
  ASSERT_TRUE(ReaderGets(reader, run, 5, 20s, &failure)) << failure;

  for (int round = 0; round < 6; ++round) {
    const bool kill_writer = round % 2 == 0;
    // Any moment: mid-copy, inside a slot search, holding a mutex.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ChildProcess& victim = kill_writer ? writer : reader;
    ChildProcess& survivor = kill_writer ? reader : writer;
    victim.Kill();
    victim.Wait(5s);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(survivor.Running()) << "round " << round;
    if (kill_writer) {
      // The next writer sends frames of another size: it must not be left with the dead one's
      // mapping, whose slots would cut its frames.
      writer = Writer("run", 0, kSize + 1000 * static_cast<std::size_t>(run), run + 1);
      ++run;
      ASSERT_EQ(writer.ReadLine(20s), "open") << "round " << round;
    } else {
      // The writer goes on writing without anyone reading.
      ASSERT_TRUE(writer.ReadLine(5s)) << "round " << round;
      reader = Reader("run", 0, kSize);
    }
    // A claim left by the dead process is taken back after a while; frames flow again by then.
    ASSERT_TRUE(ReaderGets(reader, run, 20, 20s, &failure)) << "round " << round << ": " << failure;
  }
  ASSERT_TRUE(writer.Running());
  ASSERT_TRUE(reader.Running());
  writer.Kill();
  reader.Kill();
  writer.Wait(5s);
  reader.Wait(5s);
  // Names left by the dead are reclaimed by the next one to use them, and gone when it leaves.
  CSharedMemory last;
  EXPECT_EQ(last.Open(kStreamW, kSize, 3, kOpenCreate | kOpenMayOpenExisting | kOpenWriter), S_OK);
  EXPECT_TRUE(last.IsOwner());
  EXPECT_EQ(last.GetReaderCount(), 0) << "a fresh mapping, not the one the dead left";
}

// A writer killed without closing leaves the header saying it is there; readers must still see it
// gone (or they would never let go of its mapping), and the next writer must own the mapping.
TEST_F(MirrorcamTransportProcess, AWriterKilledWithoutClosingIsSeenAsGone) {
  constexpr UINT kWriterFlags = kOpenCreate | kOpenMayOpenExisting | kOpenWriter;
  ChildProcess writer = Writer("run", 0, 4096, 1);
  ASSERT_EQ(writer.ReadLine(20s), "open");
  CSharedMemory reader;
  ASSERT_EQ(reader.OpenExisting(kStreamW), S_OK);
  EXPECT_TRUE(reader.IsWriterPresent());
  CSharedMemory second;
  ASSERT_EQ(second.Open(kStreamW, 4096, 3, kWriterFlags), S_OK);
  EXPECT_FALSE(second.IsOwner()) << "the first writer is alive";
  second.Close();

  writer.Kill();
  writer.Wait(5s);
  CSharedMemory next;
  ASSERT_EQ(next.Open(kStreamW, 4096, 3, kWriterFlags), S_OK);
  EXPECT_TRUE(next.IsOwner()) << "takes the dead writer's place";
  EXPECT_TRUE(reader.IsWriterPresent());

  // Killed again, this time the reader notices first.
  next.Close();
  ChildProcess last = Writer("run", 0, 4096, 2);
  ASSERT_EQ(last.ReadLine(20s), "open");
  EXPECT_TRUE(reader.IsWriterPresent());
  last.Kill();
  last.Wait(5s);
  EXPECT_FALSE(reader.IsWriterPresent());
  EXPECT_TRUE(reader.IsStopped());
}

// A process that dies holding the mapping's mutex or a slot's leaves it abandoned; whoever waits
// next owns it and must carry on, not skip the step and keep it held.
TEST_F(MirrorcamTransportProcess, AMutexAbandonedByADeadProcessIsTakenOver) {
  for (const char* name : {"X86VideoStream1Mutex", "X86VideoStream1MutexStream0"}) {
    testing::use_private_object_names(name);
    CSharedMemory writer;
    ASSERT_EQ(writer.Open(kStreamW, 64, 3, kOpenCreate | kOpenMayOpenExisting | kOpenWriter), S_OK);
    {
      ChildProcess holder({program_path("mirrorcam_child_hold_mutex"), name});
      ASSERT_EQ(holder.ReadLine(10s), "held") << name;
      holder.Kill();
      holder.Wait(5s);
    }
    auto writes = std::async(std::launch::async, [&] {
      for (int i = 0; i < 6; ++i) {
        CSharedStream* slot = nullptr;
        const HRESULT hr = writer.GetWriteSlot(&slot, kSlotTryOnce);
        if (hr != S_OK) return hr;
        slot->Release();
      }
      return writer.IsStopped() ? E_FAIL : S_OK;
    });
    ASSERT_EQ(writes.wait_for(10s), std::future_status::ready) << name << ": hangs on the abandoned mutex";
    EXPECT_EQ(writes.get(), S_OK) << name;
  }
}

// Writes 64-byte frames as the sink does, overwriting when the ring is full, until slot `held`
// is written again; false when it is not within four claim limits.
bool WriteUntilSlotComesRound(CSharedMemory& writer, int held) {
  const std::vector<BYTE> frame(64, 2);
  const auto deadline = std::chrono::steady_clock::now() + 4 * std::chrono::milliseconds(kStaleClaimMs);
  while (std::chrono::steady_clock::now() < deadline) {
    CSharedStream* slot = nullptr;
    if (writer.GetWriteSlot(&slot, kSlotOverwrite) == S_OK) {
      const bool reused = slot->GetIndex() == held;
      slot->Write(frame.data(), 64, nullptr);
      slot->Release();
      if (reused) return true;
    }
    Sleep(20);
  }
  return false;
}

// A reader killed while reading, or a writer killed while writing, leaves its slot claimed; the
// writer takes it back once the claim has not moved for a while.
TEST_F(MirrorcamTransportProcess, ASlotClaimedByADeadProcessIsTakenBack) {
  for (const char* victim : {"reader", "writer"}) {
    testing::use_private_object_names(std::string("stale_") + victim);
    CSharedMemory writer;
    ChildProcess child;
    std::unique_ptr<CSharedMemory> reader;
    if (std::string(victim) == "reader") {
      ASSERT_EQ(writer.Open(kStreamW, 64, 3, kOpenCreate | kOpenMayOpenExisting | kOpenWriter), S_OK);
      writer.SetMultiReader(1);
      child = Reader("hold", 0, 64);
      ASSERT_EQ(child.ReadLine(10s), "open");
      std::vector<BYTE> frame(64, 1);
      CSharedStream* slot = nullptr;
      ASSERT_EQ(writer.GetWriteSlot(&slot, kSlotTryOnce), S_OK);
      slot->Write(frame.data(), 64, nullptr);
      slot->Release();
    } else {
      child = Writer("hold", 0, 64, 1);
      ASSERT_EQ(child.ReadLine(10s), "open");
      ASSERT_EQ(writer.Open(kStreamW, 64, 3, kOpenCreate | kOpenMayOpenExisting | kOpenWriter), S_OK);
      EXPECT_FALSE(writer.IsOwner());
    }
    const auto line = child.ReadLine(10s);
    int held = -1;
    ASSERT_TRUE(line && std::sscanf(line->c_str(), "holding %d", &held) == 1) << victim;
    child.Kill();
    child.Wait(5s);

    EXPECT_TRUE(WriteUntilSlotComesRound(writer, held)) << victim;
  }
}

// A reader that stalls past kStaleClaimMs while holding a frame (here until its ready file goes) loses
// its claim to the writer, which writes that slot again; the reader, on waking, is told so and
// drops its copy rather than show a frame that was rewritten under it. One that wakes in time
// still holds its frame.
TEST_F(MirrorcamTransportProcess, AReaderThatStalledPastTheClaimLimitIsToldItsFrameWasTakenBack) {
  for (const bool stall_past_limit : {false, true}) {
    SCOPED_TRACE(stall_past_limit ? "stalled past the limit" : "woken in time");
    testing::use_private_object_names(std::string("stall_") + (stall_past_limit ? "long" : "short"));
    const std::string go = ready_file_ + (stall_past_limit ? "_long" : "_short");
    CSharedMemory writer;
    ASSERT_EQ(writer.Open(kStreamW, 64, 3, kOpenCreate | kOpenMayOpenExisting | kOpenWriter), S_OK);
    writer.SetMultiReader(1);
    ChildProcess child = Reader("stall", 0, 64, go);
    ASSERT_EQ(child.ReadLine(10s), "open");
    std::vector<BYTE> frame(64, 1);
    CSharedStream* slot = nullptr;
    ASSERT_EQ(writer.GetWriteSlot(&slot, kSlotTryOnce), S_OK);
    slot->Write(frame.data(), 64, nullptr);
    slot->Release();
    const auto line = child.ReadLine(10s);
    int held = -1;
    ASSERT_TRUE(line && std::sscanf(line->c_str(), "holding %d", &held) == 1);
    if (stall_past_limit) {
      ASSERT_TRUE(WriteUntilSlotComesRound(writer, held));
    }
    std::remove(go.c_str());
    EXPECT_EQ(child.ReadLine(10s), std::string(stall_past_limit ? "taken back" : "still claimed"));
    EXPECT_EQ(child.Wait(10s), 0);
  }
}

// A reader killed at any moment stays neither counted nor owed frames: the writer goes on writing
// into a three-slot ring that a dead reader's pending reads would otherwise fill for good.
TEST_F(MirrorcamTransportProcess, AReaderKilledAtAnyMomentIsForgotten) {
  CSharedMemory writer;
  ASSERT_EQ(writer.Open(kStreamW, 64, 3, kOpenCreate | kOpenMayOpenExisting | kOpenWriter), S_OK);
  writer.SetMultiReader(1);
  CSharedMemory live;
  ASSERT_EQ(live.OpenExisting(kStreamW), S_OK);
  CSharedStream* none = nullptr;
  ASSERT_EQ(live.GetReadSlot(&none, kSlotTryOnce), E_PENDING);  // reads from the next frame on
  std::uint32_t n = 0;
  auto write_and_read = [&](bool must_write) {
    CSharedStream* slot = nullptr;
    const HRESULT hr = writer.GetWriteSlot(&slot, kSlotTryOnce);
    if (!must_write && hr != S_OK) return true;
    if (hr != S_OK) return false;
    std::vector<BYTE> frame(64);
    testing::fill_frame(frame.data(), frame.size(), 1, n);
    slot->Write(frame.data(), 64, nullptr);
    slot->SetTime(n * testing::kFrameTime, (n + 1) * testing::kFrameTime);
    slot->SetFlags(n == 0 ? kFlagSyncPoint | kFlagDiscontinuity : kFlagSyncPoint);
    ++n;
    slot->Release();
    CSharedStream* read = nullptr;
    if (live.GetReadSlot(&read, kSlotTryOnce) != S_OK) return false;
    read->Release();
    return true;
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ChildProcess child = Reader("run", 0, 64);
    ASSERT_EQ(child.ReadLine(10s), "open");
    // Killed having read some frames, or none, with frames still owed to it.
    for (int i = 0; i < round % 3; ++i) {
      ASSERT_TRUE(write_and_read(true));
      const auto line = child.ReadLine(10s);
      ASSERT_TRUE(line && line->rfind("r ", 0) == 0) << line.value_or("no line");
    }
    for (int i = 0; i < round / 3; ++i) ASSERT_TRUE(write_and_read(false));
    child.Kill();
    child.Wait(5s);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_and_read(true)) << "frame " << i << " after the kill";
    EXPECT_EQ(writer.GetReaderCount(), 1);
  }
}

}  // namespace
}  // namespace mirrorcam
