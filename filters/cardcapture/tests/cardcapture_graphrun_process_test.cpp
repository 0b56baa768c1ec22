// The capture source as a user meets it: graphrun over the cards PLATFORM_DECKLINK_CARDS describes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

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
