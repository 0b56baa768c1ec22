// WAVE files through the real graph tool: made by ffmpeg, parsed by the Wave Parser, passed
// through the channel mapper with its defaults (the identity), written by the sample writer as a
// WAVE file again, read back by ffprobe.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dshow::runtime::testing::bin_path;
using dshow::runtime::testing::Outcome;
using dshow::runtime::testing::run_program;
using dshow::runtime::testing::scratch_folder;
namespace fs = std::filesystem;

std::vector<char> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// The samples of a WAVE file, walked chunk by chunk here rather than by the code under test.
std::vector<char> samples_of(const fs::path& p) {
  const auto bytes = file_bytes(p);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
    return {};
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = le32(bytes.data() + at + 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const size_t end = std::min(bytes.size(), at + 8 + size);
      return std::vector<char>(bytes.begin() + static_cast<long>(at) + 8,
                               bytes.begin() + static_cast<long>(end));
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WaveChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* library : {"libplatform_dshow_runtime.so", "chanroute.ax"}) {
      auto reg = run_program({bin_path("regsvr32"), "/s", bin_path(library)});
      ASSERT_EQ(0, reg.exit_code) << library << ": " << reg.output;
    }
  }
};

struct Format {
  const char* name;
  const char* codec;  // ffmpeg's, and what ffprobe reports of the result
};

void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

class WaveChainFormats : public WaveChain, public ::testing::WithParamInterface<Format> {};

TEST_P(WaveChainFormats, FourChannelFileComesOutWithTheSameSamplesAndFfprobeReadsIt) {
  const Format& f = GetParam();
  const fs::path dir = scratch_folder(std::string("wave-chain-") + f.name);
  const fs::path in = dir / "in.wav", out = dir / "out.wav";
  // Four different channels, 1.05 s: ten whole samples of a tenth of a second and a short one.
  auto made =
      run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                   "aevalsrc=sin(440*2*PI*t)|0.5*sin(550*2*PI*t)|0.25*sin(660*2*PI*t)|-0.25:s=48000:d=1.05",
                   "-c:a", f.codec, in.string()});
  ASSERT_EQ(0, made.exit_code) << made.output;

  auto r =
      run_program({bin_path("graphrun"), "--no-clock", "File Source (Async)=" + in.string(), "Wave Parser",
                   "Tarrowmede Audio Channel Mapper", "Platform Sample Writer=" + out.string()});
  ASSERT_EQ(0, r.exit_code) << r.output;
  EXPECT_TRUE(contains(r.output, "graphrun: completed after")) << r.output;
  EXPECT_TRUE(contains(r.output, "Platform Sample Writer/In: 11 samples,")) << r.output;

  const auto expected = samples_of(in);
  ASSERT_EQ(50400u * 4, expected.size() / (std::string(f.codec) == "pcm_s16le" ? 2 : 4));
  EXPECT_TRUE(expected == samples_of(out)) << "the samples differ";

  auto probe =
      run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate", "-of",
                   "default=noprint_wrappers=1", out.string()});
  ASSERT_EQ(0, probe.exit_code) << probe.output;
  EXPECT_TRUE(contains(probe.output, std::string("codec_name=") + f.codec)) << probe.output;
  EXPECT_TRUE(contains(probe.output, "sample_rate=48000")) << probe.output;
  EXPECT_TRUE(contains(probe.output, "channels=4")) << probe.output;
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveChainFormats,
                         ::testing::Values(Format{"pcm16", "pcm_s16le"}, Format{"pcm32", "pcm_s32le"},
                                           Format{"float", "pcm_f32le"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaveChain, AFileThatIsNotWaveIsRefusedAtConnectionWithItsReason) {
  const fs::path dir = scratch_folder("wave-chain-refused");
  std::ofstream(dir / "notes.txt") << "these are not samples, just words in a text file\n";
  auto r = run_program({bin_path("graphrun"), "File Source (Async)=" + (dir / "notes.txt").string(),
                        "Wave Parser", "Null Renderer"});
  EXPECT_EQ(1, r.exit_code) << r.output;
  EXPECT_TRUE(contains(r.output,
                       "cannot connect filter \"File Source (Async)\" pin \"Output\" to filter "
                       "\"Wave Parser\" pin \"input pin\": VFW_E_INVALID_FILE_FORMAT (0x8004022F)"))
      << r.output;
}

}  // namespace
