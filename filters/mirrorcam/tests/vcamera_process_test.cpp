// The sink's graph and the camera source's graph in separate processes: frames cross whole and in
// order, and either process may be killed at any moment without harming the other or the next run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "mirrorcam/shared_memory.h"
#include "test_filters.h"
#include "transport_test_support.h"

namespace {

using mirrorcam::testing::ChildProcess;
using mirrorcam::testing::program_path;
using mirrorcam::testing::use_private_object_names;
using namespace std::chrono_literals;

// Every frame the test expects across processes is 320 x 240 YUY2 at two bytes a pixel: 320 * 240
// * 2 = 153600 bytes, the length each frame the second reader sees must have.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr LONGLONG kFrameBytes = kWidth * kHeight * 2;

// The child gets width, height, frame count and run time as decimal strings in that order; the
// tests pass -1 frames for a sink that runs until it is killed.
ChildProcess StartSink(long long frames, double seconds) {
  return ChildProcess({program_path("mirrorcam_child_sink_graph"), std::to_string(kWidth),
                       std::to_string(kHeight), std::to_string(frames), std::to_string(seconds)});
}

// Same as StartSink without a frame count: width, height and run time in seconds.
ChildProcess StartCamera(double seconds) {
  return ChildProcess({program_path("mirrorcam_child_camera_graph"), std::to_string(kWidth),
                       std::to_string(kHeight), std::to_string(seconds)});
}

// Reads the child's output in 100 ms slices and drops every line that does not start with `prefix`
// (rfind at position 0 is a starts-with test); gives up at `limit`, or sooner once a read brings
// nothing and the child has exited.
bool WaitForLine(ChildProcess& child, const std::string& prefix, std::string* line = nullptr,
                 std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto next = child.ReadLine(100ms);
    if (next && next->rfind(prefix, 0) == 0) {
      if (line) *line = *next;
      return true;
    }
    // Stopping only when no line came and the child is gone means lines printed just before it
    // exited are still read.
    if (!next && !child.Running()) return false;
  }
  return false;
}

// The camera child's counts: "seen N matched M black B bad X last L backwards K".
struct CameraReport {
  long long seen = -1, matched = -1, black = -1, bad = -1, last = -1, backwards = -1;
};

// The first word is the report's label and is skipped; then words and numbers are taken in pairs,
// unknown words are ignored, and a count the line lacks stays -1. An empty line therefore gives
// all -1, which no test's expectations accept.
CameraReport ParseCamera(const std::string& line) {
  CameraReport r;
  std::istringstream in(line);
  std::string word;
  in >> word;
  while (in >> word) {
    long long value = 0;
    in >> value;
    if (word == "seen")
      r.seen = value;
    else if (word == "matched")
      r.matched = value;
    else if (word == "black")
      r.black = value;
    else if (word == "bad")
      r.bad = value;
    else if (word == "last")
      r.last = value;
    else if (word == "backwards")
      r.backwards = value;
  }
  return r;
}

// The newest line a child has printed so far starting with `prefix` (waits up to `limit` for one).
std::string LatestLine(ChildProcess& child, const std::string& prefix, std::chrono::milliseconds limit = 3s) {
  std::string latest;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Until a match arrives each read waits 100 ms; after one, reads wait only 20 ms, and the
    // first empty read ends the loop, since the backlog has then been drained and `latest` is the
    // newest match. With no match before `limit` the result is empty.
    auto next = child.ReadLine(latest.empty() ? 100ms : 20ms);
    if (!next) {
      if (!latest.empty()) break;
      continue;
    }
    if (next->rfind(prefix, 0) == 0) latest = *next;
  }
  return latest;
}

// The mapping's fields as python reads them from outside, through its shared memory object.
std::map<std::string, std::string> ReadMappingFromOutside(const std::string& path) {
  // Each `key=value` line the script prints becomes one entry; lines without '=' are dropped, and
  // a later repeat of a key overwrites the earlier one.
  const std::string command = std::string("python3 ") + MIRRORCAM_READ_MAPPING_SCRIPT + " " + path;
  std::map<std::string, std::string> fields;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return fields;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto eq = text.find('=');
    if (eq != std::string::npos) fields[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // "exit" holds pclose's raw status, so it is "0" only when the script ran and exited with 0; a
  // failure message can print it.
  fields["exit"] = std::to_string(pclose(out));
  return fields;
}

long long Delivered(const std::string& line) {
  // The number after the first space: "delivered 120" gives 120, and an empty line gives -1. A
  // line with no space makes find return npos, and npos + 1 wraps to 0, so the whole line is
  // parsed.
  return line.empty() ? -1 : std::atoll(line.c_str() + line.find(' ') + 1);
}

// Gives each test names of its own, and removes what killed processes left of them.
class VirtualCameraAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix is kept because TearDown and the mapping path in the reader-count test both find
    // this test's objects by it.
    prefix_ = use_private_object_names(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    std::error_code error;
    // The error_code overloads keep a missing /dev/shm or a failed remove from throwing; only
    // entries that start with "w32." and contain this test's prefix are removed.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("w32.", 0) == 0 && name.find(prefix_) != std::string::npos)
        std::filesystem::remove(entry.path(), error);
    }
  }
  std::string prefix_;
};

// What a second reader of the mapping sees of each frame: number, times, flags, length.
struct SharedFrame {
  // IdentifyFrame's answer for the slot's bytes: the frame number, -1 for black, -2 for anything
  // else.
  long long frame;
  LONGLONG start, stop;
  WORD flags;
  LONGLONG length;
};

// The thread starts in the constructor and runs for at most 20 s; `frames` may only be read after
// Finish has joined it. Finish can be called more than once because the thread is joined only
// while joinable.
class SharedFrameReader {
 public:
  SharedFrameReader() : thread_([this] { Run(); }) {}
  ~SharedFrameReader() { Finish(); }
  void Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<SharedFrame> frames;

 private:
  void Run() {
    mirrorcam::CSharedMemory memory;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done_ && std::chrono::steady_clock::now() < end) {
      // The stream may not exist yet when the reader starts, so opening is retried every 2 ms;
      // once open, the memory stays open until the loop ends.
      if (!memory.IsOpen() && FAILED(memory.OpenExisting(mirrorcam::kDefaultStreamName))) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      mirrorcam::CSharedStream* slot = nullptr;
      // With kSlotTryOnce, anything but S_OK means no frame is ready now, so the reader sleeps 2
      // ms and tries again.
      if (memory.GetReadSlot(&slot, mirrorcam::kSlotTryOnce) != S_OK) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      SharedFrame f{};
      BYTE* p = nullptr;
      slot->GetPointer(&p);
      f.length = slot->GetActualDataLength();
      f.frame = mirrorcam_test::IdentifyFrame(p, static_cast<std::size_t>(f.length));
      slot->GetTime(&f.start, &f.stop);
      slot->GetFlags(&f.flags);
      // The slot is released only after its length, bytes, times and flags are copied out.
      slot->Release();
      frames.push_back(f);
    }
    memory.Close();
  }
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(VirtualCameraAcrossProcesses, FramesArriveWholeInOrderWithTheirTimesAndFlags) {
  // The camera runs until it has shown the sink's last frame, however long the sink took to start.
  ChildProcess camera = StartCamera(30);
  // The camera is running before the second reader and the sink start, so the reader can be
  // attached while the sink's 60 frames are written.
  ASSERT_TRUE(WaitForLine(camera, "running"));
  SharedFrameReader reader;
  constexpr long long kFrames = 60;
  ChildProcess sink = StartSink(kFrames, 15);
  ASSERT_TRUE(WaitForLine(sink, "done"));
  EXPECT_EQ(sink.Wait(10s), 0);
  std::string done;
  // The wait's result is not checked here; if the camera never reaches frame 59, the assertions
  // below fail and print the last progress line.
  mirrorcam_test::WaitUntil(
      [&] {
        done = LatestLine(camera, "progress");
        return ParseCamera(done).last == kFrames - 1;
      },
      5s);
  ASSERT_TRUE(camera.Running()) << done;
  camera.Kill();
  camera.Wait(5s);
  reader.Finish();

  const CameraReport report = ParseCamera(done);
  // The camera may skip frames, so only half of the 60 must match, but none may be bad or come out
  // of order.
  EXPECT_GE(report.matched, kFrames / 2) << done;
  EXPECT_EQ(report.bad, 0) << done;
  EXPECT_EQ(report.backwards, 0) << done;
  EXPECT_EQ(report.last, kFrames - 1) << done;

  // At least 60 * 3 / 4 = 45 frames must reach the second reader.
  ASSERT_GE(reader.frames.size(), static_cast<std::size_t>(kFrames * 3 / 4));
  long long previous = -1;
  for (const SharedFrame& f : reader.frames) {
    // Starting from -1 and asserting strictly greater rejects black (-1) and bad (-2) frames as
    // well as repeats and frames that go back.
    ASSERT_GT(f.frame, previous);
    previous = f.frame;
    EXPECT_EQ(f.length, kFrameBytes);
    // Times come from Yuy2Stream: frame 3 starts at 3 * 333333 = 999999 and stops one frame time
    // later.
    EXPECT_EQ(f.start, f.frame * mirrorcam_test::kFrameTime30);
    EXPECT_EQ(f.stop, f.start + mirrorcam_test::kFrameTime30);
    // From ExpectedFlags: frame 0 carries 5 (discontinuity 4 plus sync 1), any other even frame 1,
    // and any odd frame 0.
    EXPECT_EQ(f.flags, mirrorcam_test::ExpectedFlags(static_cast<std::uint32_t>(f.frame))) << f.frame;
  }
}

TEST_F(VirtualCameraAcrossProcesses, KillingTheSinkLeavesTheCameraRunningAndTheNextSinkWorks) {
  ChildProcess camera = StartCamera(30);
  ASSERT_TRUE(WaitForLine(camera, "running"));
  // The sink is killed right after it reports running, then 150 ms and 700 ms into its run, so the
  // kill falls at different points of its writing.
  for (auto delay : {0ms, 150ms, 700ms}) {
    ChildProcess sink = StartSink(-1, 30);
    ASSERT_TRUE(WaitForLine(sink, "running"));
    std::this_thread::sleep_for(delay);
    sink.Kill();
    sink.Wait(5s);
    ASSERT_TRUE(camera.Running()) << "after a kill " << delay.count() << " ms into the run";
  }
  // Taken after the kills, so the growth in `matched` counts only the frames of the 45-frame sink
  // that follows.
  const CameraReport before = ParseCamera(LatestLine(camera, "progress"));
  ChildProcess sink = StartSink(45, 15);
  ASSERT_TRUE(WaitForLine(sink, "done"));
  EXPECT_EQ(sink.Wait(10s), 0);
  CameraReport after;
  EXPECT_TRUE(mirrorcam_test::WaitUntil(
      [&] {
        after = ParseCamera(LatestLine(camera, "progress"));
        // The last of 45 frames is numbered 44.
        return after.last == 44;
      },
      5s));
  EXPECT_GE(after.matched - before.matched, 20);
  EXPECT_EQ(after.bad, 0);
  EXPECT_TRUE(camera.Running());
  camera.Kill();
}

TEST_F(VirtualCameraAcrossProcesses, KillingTheCameraLeavesTheSinkRunningAndTheNextCameraWorks) {
  ChildProcess sink = StartSink(-1, 30);
  ASSERT_TRUE(WaitForLine(sink, "running"));
  for (auto delay : {0ms, 150ms, 700ms}) {
    ChildProcess camera = StartCamera(30);
    ASSERT_TRUE(WaitForLine(camera, "running"));
    std::this_thread::sleep_for(delay);
    camera.Kill();
    camera.Wait(5s);
    ASSERT_TRUE(sink.Running()) << "after a kill " << delay.count() << " ms into the run";
  }
  // Two readings 300 ms apart; the delivered count must have grown, so a killed camera did not
  // block the sink's writing.
  const long long before = Delivered(LatestLine(sink, "delivered"));
  std::this_thread::sleep_for(300ms);
  const long long after = Delivered(LatestLine(sink, "delivered"));
  EXPECT_GT(after, before) << "the sink's graph stalled";

  // A short run of 1.5 s, after which the camera prints its "done" report and should exit with 0.
  ChildProcess camera = StartCamera(1.5);
  std::string done;
  ASSERT_TRUE(WaitForLine(camera, "done", &done));
  EXPECT_EQ(camera.Wait(5s), 0);
  const CameraReport report = ParseCamera(done);
  EXPECT_GE(report.matched, 15) << done;
  EXPECT_EQ(report.bad, 0) << done;
  EXPECT_EQ(report.backwards, 0) << done;
  sink.Kill();
}

// Cameras killed while the sink runs are not left counted as readers: the header read from outside
// counts the live ones, and the live camera keeps getting frames.
TEST_F(VirtualCameraAcrossProcesses, KilledCamerasAreForgottenAndTheCountIsTheLiveReaders) {
  ChildProcess sink = StartSink(-1, 60);
  ASSERT_TRUE(WaitForLine(sink, "running"));
  ChildProcess live = StartCamera(60);
  ASSERT_TRUE(WaitForLine(live, "running"));
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE(kill);
    ChildProcess camera = StartCamera(60);
    // Killed before its first frame, or some frames into the run.
    ASSERT_TRUE(WaitForLine(camera, kill % 2 ? "progress" : "running"));
    // The extra delay varies from round to round: round 7 waits 7 * 13 % 70 = 21 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(kill * 13 % 70));
    camera.Kill();
    camera.Wait(5s);
  }
  // The mapping's file in /dev/shm, named with this test's prefix, is read by the script from
  // outside this process.
  const std::string mapping = "/dev/shm/w32.map." + prefix_ + "X86VideoStream1";
  std::map<std::string, std::string> fields;
  EXPECT_TRUE(mirrorcam_test::WaitUntil(
      [&] {
        fields = ReadMappingFromOutside(mapping);
        // Polled for up to 5 s; "1" means only the live camera is still counted among the readers
        // after the 20 killed ones.
        return fields["header.reader_count"] == "1";
      },
      5s))
      << "reader count " << fields["header.reader_count"] << ", python exit " << fields["exit"];
  EXPECT_EQ(fields["header.writer_present"], "1");

  const long long before = ParseCamera(LatestLine(live, "progress")).matched;
  std::this_thread::sleep_for(300ms);
  const long long after = ParseCamera(LatestLine(live, "progress")).matched;
  EXPECT_GT(after, before) << "the live camera stopped getting frames";
  live.Kill();
  sink.Kill();
}

TEST_F(VirtualCameraAcrossProcesses, ACameraBeyondTheStreamsLimitFailsToStartNamingItAndWritesNoFrames) {
  ChildProcess sink = StartSink(-1, 60);
  ASSERT_TRUE(WaitForLine(sink, "running"));
  // 64 readers: as many as a stream takes.
  std::vector<std::unique_ptr<mirrorcam::CSharedMemory>> readers;
  // 64 readers opened in this process fill the stream, so the camera that graphrun starts next is
  // the 65th.
  for (int i = 0; i < 64; ++i) {
    readers.push_back(std::make_unique<mirrorcam::CSharedMemory>());
    ASSERT_EQ(readers.back()->OpenExisting(mirrorcam::kDefaultStreamName), S_OK) << "reader " << i;
  }
  // The 65th, as a user starts it.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix_ + "graphrun");
  std::filesystem::create_directories(dir);
  // Set before both commands so regsvr32 and graphrun use the same private registry directory; it
  // is removed again once graphrun is done.
  setenv("PLATFORM_REGISTRY_DIR", dir.c_str(), 1);
  const std::string registered =
      "'" + program_path("regsvr32") + "' /s '" + program_path("mirrorcam.ax") + "'";
  ASSERT_EQ(std::system(registered.c_str()), 0) << registered;
  const std::filesystem::path frames = dir / "camera.yuy2", out = dir / "graphrun.out";
  const std::string command =
      "'" + program_path("graphrun") +
      "' --quiet --duration 3 'Tarrowmede Virtual Camera' 'Platform Sample Writer=" + frames.string() +
      "' >'" + out.string() + "' 2>&1";
  // graphrun's output and errors go to `out`, which is read back for the checks below.
  const int status = std::system(command.c_str());
  unsetenv("PLATFORM_REGISTRY_DIR");
  std::ifstream in(out);
  const std::string output((std::istreambuf_iterator<char>(in)), {});
  // Both must hold: a run ended by a signal or crash does not pass, only a normal exit with status
  // 1.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
  EXPECT_NE(output.find("at most 64 readers"), std::string::npos) << output;
  EXPECT_NE(output.find("E_ACCESSDENIED"), std::string::npos) << output;
  std::error_code error;
  // A missing frames file counts as empty, so the check passes whether the writer never made the
  // file or made it and wrote nothing.
  EXPECT_EQ(std::filesystem::exists(frames, error) ? std::filesystem::file_size(frames, error) : 0u, 0u);
  std::filesystem::remove_all(dir, error);
  sink.Kill();
}

}  // namespace
