// The capture source as a user meets it: graphrun over the cards PLATFORM_DECKLINK_CARDS describes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace dt = dshow::runtime::testing;

// graphrun in an environment that describes the cards.
dt::Outcome GraphrunWithCards(const std::string& cards, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "PLATFORM_DECKLINK_CARDS=" + cards, dt::bin_path("graphrun")});
  return dt::run_program(args, 60);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The length column of a sample writer's log, one entry per sample.
std::vector<long> SampleLengths(const fs::path& written) {
  std::ifstream log(written.string() + ".samples.tsv");
  std::vector<long> lengths;
  std::string line;
  while (std::getline(log, line)) {
    if (line.empty() || line[0] == '#') continue;
    lengths.push_back(std::stol(line.substr(line.rfind('\t') + 1)));
  }
  return lengths;
}

class CardcaptureGraphrun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* library : {"libplatform_dshow_runtime.so", "cardcapture.ax"}) {
      const dt::Outcome reg = dt::run_program({dt::bin_path("regsvr32"), "/s", dt::bin_path(library)});
      ASSERT_EQ(reg.exit_code, 0) << library << ": " << reg.output;
    }
  }
};

// Both pins of one card, each into a writer of its own.
TEST_F(CardcaptureGraphrun, VideoAndAudioOfOneCardGoToTwoWriters) {
  const fs::path dir = dt::scratch_folder("two-chains");
  const fs::path video = dir / "video.raw";
  const fs::path audio = dir / "audio.wav";
  const dt::Outcome r =
      GraphrunWithCards("Studio A=1080p25", {"--duration", "3", "Tarrowmede Decklink Source#card",
                                             "Platform Sample Writer=" + video.string(), "+",
                                             "#card.Audio out", "Platform Sample Writer=" + audio.string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<long> frames = SampleLengths(video);
  ASSERT_GE(frames.size(), 10u) << r.output;
  for (long length : frames) ASSERT_EQ(length, 5529600);
  const std::vector<long> packets = SampleLengths(audio);
  ASSERT_GE(packets.size(), 10u) << r.output;
  for (long length : packets) ASSERT_EQ(length, 1920 * 4);  // 40 ms of 48 kHz stereo
  // A WAVE file of 16-bit stereo at 48 kHz around the packets.
  std::ifstream in(audio, std::ios::binary);
  std::string head(44, '\0');
  in.read(head.data(), 44);
  EXPECT_EQ(head.substr(0, 4), "RIFF");
  EXPECT_EQ(head.substr(8, 4), "WAVE");
  uint16_t channels = 0;
  uint32_t rate = 0;
  std::memcpy(&channels, head.data() + 22, 2);
  std::memcpy(&rate, head.data() + 24, 4);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(fs::file_size(audio), 44 + packets.size() * 1920 * 4);
}

// The card's audio (and its video, so that frames in flight do not blur the figure) goes into a
// pipe nobody reads: each queue stays at its bound, dropping with the same message, and graphrun's
// memory stays where it was.
TEST_F(CardcaptureGraphrun, AStalledAudioConsumerKeepsMemoryFlat) {
  const fs::path dir = dt::scratch_folder("stalled-audio");
  const fs::path pipe = dir / "audio.raw";
  const fs::path video_pipe = dir / "video.raw";
  // Opened for reading first, so that the writers' opens do not wait; never read until the end.
  int readers[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    const fs::path& path = i == 0 ? pipe : video_pipe;
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    readers[i] = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readers[i], 0);
  }
  const fs::path log = dir / "graphrun.log";
  std::vector<std::string> args = {"/usr/bin/env", "PLATFORM_DECKLINK_CARDS=Studio A=PAL",
                                   "PLATFORM_DECKLINK_INTERVAL_US=2000"};
#if defined(__SANITIZE_ADDRESS__)
  // What the program holds, not what the sanitizer keeps of freed frames to catch late uses.
  const char* options = std::getenv("ASAN_OPTIONS");
  args.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") +
                 ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
  args.insert(args.end(), {dt::bin_path("graphrun"), "--no-clock", "--duration", "7",
                           "Tarrowmede Decklink Source#card", "Platform Sample Writer=" + video_pipe.string(),
                           "+", "#card.Audio out", "Platform Sample Writer=" + pipe.string()});
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Resident memory once the queues are full, and again some seconds of stall later.
  auto resident_kb = [pid] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1L;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long first = resident_kb();
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  const long second = resident_kb();

  // Drain the pipes so the writers, and with them graphrun's Stop, can finish.
  std::vector<std::thread> drains;
  for (int reader : readers) {
    drains.emplace_back([reader] {
      fcntl(reader, F_SETFL, 0);
      std::vector<char> buffer(1 << 20);
      while (read(reader, buffer.data(), buffer.size()) > 0) {
      }
    });
  }
  int status = -1;
  waitpid(pid, &status, 0);
  for (std::thread& drain : drains) drain.join();
  for (int reader : readers) close(reader);
  std::ifstream text(log);
  const std::string output((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());

  ASSERT_GT(first, 0) << output;
  ASSERT_GT(second, 0) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_TRUE(Contains(output, "Dropped frames: 1")) << output;
  // Unbounded, the audio alone would add about 3.8 MB a second here; ThreadSanitizer's shadow of the
  // memory the program touches meanwhile grows with it, several times over.
#if defined(__SANITIZE_THREAD__)
  constexpr long kGrowthLimitKb = 12288;
#else
  constexpr long kGrowthLimitKb = 6144;
#endif
  EXPECT_LT(second - first, kGrowthLimitKb)
      << "resident memory grew from " << first << " kB to " << second << " kB";
}

struct SdRgbCase {
  const char* name;
  const char* cards;
  long frame_bytes;
};

class CardcaptureSdRgb : public CardcaptureGraphrun, public ::testing::WithParamInterface<SdRgbCase> {};

// 10-bit RGB rows of an SD card are 3072 bytes (GetRowBytes), not 720 x 4: every frame is written.
TEST_P(CardcaptureSdRgb, EveryFrameIsWrittenWhole) {
  const SdRgbCase& c = GetParam();
  const fs::path out = dt::scratch_folder(std::string("sd-rgb-") + c.name) / "video.raw";
  const dt::Outcome r = GraphrunWithCards(
      c.cards, {"--duration", "1.5", "Tarrowmede Decklink Source", "Platform Sample Writer=" + out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<long> lengths = SampleLengths(out);
  ASSERT_GE(lengths.size(), 5u) << r.output;
  for (long length : lengths) ASSERT_EQ(length, c.frame_bytes);
  EXPECT_EQ(fs::file_size(out), lengths.size() * size_t(c.frame_bytes));
}

INSTANTIATE_TEST_SUITE_P(Cards, CardcaptureSdRgb,
                         ::testing::Values(SdRgbCase{"Pal", "Studio A=PAL,rgb", 3072 * 576},
                                           SdRgbCase{"Ntsc", "Studio B=ntsc,RGB", 3072 * 486}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnreadyCase {
  const char* name;
  const char* cards;
  std::vector<std::string> said;
};

class CardcaptureUnready : public CardcaptureGraphrun, public ::testing::WithParamInterface<UnreadyCase> {};

// Without a card or a signal the graph fails at connection, saying why.
TEST_P(CardcaptureUnready, TheGraphFailsAndSaysWhy) {
  const UnreadyCase& c = GetParam();
  const fs::path out = dt::scratch_folder(std::string("unready-") + c.name) / "video.raw";
  const dt::Outcome r = GraphrunWithCards(
      c.cards, {"--duration", "3", "Tarrowmede Decklink Source", "Platform Sample Writer=" + out.string()});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  for (const std::string& part : c.said) EXPECT_TRUE(Contains(r.output, part)) << part << "\n" << r.output;
  EXPECT_TRUE(Contains(r.output, "VFW_E_NO_CAPTURE_HARDWARE")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardcaptureUnready,
    ::testing::Values(UnreadyCase{"NoCard", "", {"Tarrowmede Decklink Source: no capture card\n"}},
                      UnreadyCase{"NoSignal",
                                  "Dark=1080p25,nosignal",
                                  {"Tarrowmede Decklink Source: no signal on the card's input \"Dark\"\n"}},
                      UnreadyCase{"Malformed",
                                  "Studio A=1080p99",
                                  {"PLATFORM_DECKLINK_CARDS: card \"Studio A\": unknown mode \"1080p99\"",
                                   "Tarrowmede Decklink Source: no capture card\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
