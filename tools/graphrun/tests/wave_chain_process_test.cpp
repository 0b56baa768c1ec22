// WAVE files through the real graph tool: made by ffmpeg, parsed by the Wave Parser, passed
// through the channel mapper at its defaults (the identity) or set from the command line, written
// by the sample writer as a WAVE file again, read back by ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

// A file's bytes as ffmpeg decodes them to raw 16-bit samples: what a reader that takes every
// sample the file holds delivers.
std::vector<char> ffmpeg_samples(const fs::path& in) {
  const fs::path raw = in.string() + ".raw";
  auto r = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in.string(), "-f", "s16le",
                        "-c:a", "pcm_s16le", raw.string()});
  return r.exit_code == 0 ? file_bytes(raw) : std::vector<char>{};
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

struct Written {
  const char* name;
  const char* ffmpeg_output;  // ffmpeg's options for its output, a file named by "$1"
  bool data_size_0;           // then the data chunk's size is set to 0
};

void PrintTo(const Written& w, std::ostream* os) {
  *os << w.name;
}

class WaveChainWritten : public WaveChain, public ::testing::WithParamInterface<Written> {};

// WAVE files as other tools leave them: written to a pipe (sizes of 0xFFFFFFFF: the writer could
// not go back), a data size of 0 for the same reason, RF64. Every sample ffmpeg reads plays.
TEST_P(WaveChainWritten, PlaysEverySampleFfmpegReads) {
  const Written& w = GetParam();
  const fs::path dir = scratch_folder(std::string("wave-chain-written-") + w.name);
  const fs::path in = dir / "in.wav", out = dir / "out.wav";
  auto made = run_program({"sh", "-c",
                           std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                       "'aevalsrc=sin(440*2*PI*t)|0.5*sin(550*2*PI*t):s=8000:d=1.25' "
                                       "-c:a pcm_s16le ") +
                               w.ffmpeg_output,
                           "sh", in.string()});
  ASSERT_EQ(0, made.exit_code) << made.output;
  if (w.data_size_0) {
    auto bytes = file_bytes(in);
    const std::string text(bytes.begin(), bytes.end());
    const size_t data = text.find("data");
    ASSERT_NE(std::string::npos, data);
    std::fill_n(bytes.begin() + static_cast<long>(data) + 4, 4, 0);
    std::ofstream(in, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto expected = ffmpeg_samples(in);
  ASSERT_EQ(10000u * 4, expected.size());

  auto r = run_program({bin_path("graphrun"), "--no-clock", "File Source (Async)=" + in.string(),
                        "Wave Parser", "Platform Sample Writer=" + out.string()});
  ASSERT_EQ(0, r.exit_code) << r.output;
  EXPECT_TRUE(contains(r.output, "Platform Sample Writer/In: 13 samples, 40000 bytes")) << r.output;
  EXPECT_TRUE(expected == samples_of(out)) << "the samples differ";
}

INSTANTIATE_TEST_SUITE_P(Written, WaveChainWritten,
                         ::testing::Values(Written{"piped", "-f wav - | cat > \"$1\"", false},
                                           Written{"data_size_0", "\"$1\"", true},
                                           Written{"rf64", "-rf64 always \"$1\"", false}),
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

// 5.1 down to two channels, each from a channel of its own choice with a gain of its own, set by
// name on graphrun's command line. Every sample is the mapper's arithmetic for 16 bits: gain x
// sample, clamped to the 16-bit range, truncated; the loud channel's gain of 1.7 clamps its peaks.
TEST_F(WaveChain, SettingsByNameDownmixFivePointOneToTwoChannelsSampleForSample) {
  const fs::path dir = scratch_folder("wave-chain-downmix");
  const fs::path in = dir / "in.wav", out = dir / "out.wav";
  auto made =
      run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                   "aevalsrc=0.9*sin(200*2*PI*t)|0.8*sin(300*2*PI*t)|0.7*sin(410*2*PI*t)|0.3*sin(50*2*PI*t)|"
                   "0.95*sin(523*2*PI*t)|0.6*sin(600*2*PI*t):s=48000:d=1.05:c=5.1",
                   "-c:a", "pcm_s16le", in.string()});
  ASSERT_EQ(0, made.exit_code) << made.output;
  auto r = run_program({bin_path("graphrun"), "--no-clock", "--set", "map.channels=2", "--set",
                        "map.route=0:2,1:4", "--set", "map.gain=0:0.5,1:1.7",
                        "File Source (Async)=" + in.string(), "Wave Parser",
                        "Tarrowmede Audio Channel Mapper#map", "Platform Sample Writer=" + out.string()});
  ASSERT_EQ(0, r.exit_code) << r.output;

  const auto input = samples_of(in), output = samples_of(out);
  const size_t frames = input.size() / 12;
  ASSERT_EQ(50400u, frames);
  ASSERT_EQ(frames * 4, output.size());
  const auto sample = [](const std::vector<char>& bytes, size_t at) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 2 * at, 2);
    return v;
  };
  const struct {
    int source;
    float gain;
  } outputs[2] = {{2, 0.5f}, {4, 1.7f}};
  size_t mismatches = 0, clamped = 0;
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) {
      const float product = outputs[c].gain * static_cast<float>(sample(input, f * 6 + outputs[c].source));
      const auto expected = static_cast<int16_t>(std::clamp(product, -32768.0f, 32767.0f));
      clamped += product > 32767.0f || product < -32768.0f;
      mismatches += sample(output, f * 2 + c) != expected;
    }
  }
  EXPECT_EQ(0u, mismatches);
  EXPECT_GT(clamped, 1000u);

  auto probe =
      run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate", "-of",
                   "default=noprint_wrappers=1", out.string()});
  ASSERT_EQ(0, probe.exit_code) << probe.output;
  EXPECT_TRUE(contains(probe.output, "channels=2")) << probe.output;
  EXPECT_TRUE(contains(probe.output, "sample_rate=48000")) << probe.output;
}

// What ffmpeg writes before its samples, and no data chunk: the file was cut before the samples
// came. It is refused where it connects, not played as an empty success.
TEST_F(WaveChain, AWaveFileWithoutADataChunkIsRefusedAtConnection) {
  const fs::path dir = scratch_folder("wave-chain-no-data");
  const fs::path in = dir / "in.wav";
  auto made =
      run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=8000:duration=1", "-c:a", "pcm_s16le", in.string()});
  ASSERT_EQ(0, made.exit_code) << made.output;
  auto bytes = file_bytes(in);
  const size_t data = std::string(bytes.begin(), bytes.end()).find("data");
  ASSERT_NE(std::string::npos, data);
  bytes.resize(data);
  std::ofstream(in, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(data));
  auto r = run_program({bin_path("graphrun"), "--no-clock", "File Source (Async)=" + in.string(),
                        "Wave Parser", "Null Renderer"});
  EXPECT_EQ(1, r.exit_code) << r.output;
  EXPECT_TRUE(contains(r.output, "\"Wave Parser\" pin \"input pin\": VFW_E_INVALID_FILE_FORMAT (0x8004022F)"))
      << r.output;
}

// A 16-bit WAVE file of `channels` channels, 8000 Hz, a tenth of a second of silence.
void write_wide_wave(const fs::path& p, int channels) {
  const uint32_t frames = 800, block = 2 * channels, data = frames * block;
  std::string h = "RIFF";
  auto put = [&h](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(36 + data, 4);
  h += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(8000, 4);
  put(8000 * block, 4);
  put(block, 2);
  put(16, 2);
  h += "data";
  put(data, 4);
  h.append(data, '\0');
  std::ofstream(p, std::ios::binary) << h;
}

// The mapper builds at most 16 outputs from at most 16 inputs: a wider stream is refused where it
// connects, with a debug-output line, never cut to 16 channels without a word.
TEST_F(WaveChain, TheMapperRefusesMoreThanSixteenChannelsAndSaysSo) {
  for (int channels : {16, 17, 24, 64}) {
    SCOPED_TRACE(channels);
    const fs::path dir = scratch_folder("wave-chain-channels-" + std::to_string(channels));
    const fs::path in = dir / "in.wav", out = dir / "out.wav";
    write_wide_wave(in, channels);
    auto r = run_program({"env", "PLATFORM_DEBUG_OUTPUT=1", bin_path("graphrun"), "--no-clock",
                          "File Source (Async)=" + in.string(), "Wave Parser",
                          "Tarrowmede Audio Channel Mapper", "Platform Sample Writer=" + out.string()});
    if (channels == 16) {
      EXPECT_EQ(0, r.exit_code) << r.output;
      EXPECT_EQ(800u * 16 * 2, samples_of(out).size());
      continue;
    }
    EXPECT_EQ(1, r.exit_code) << r.output;
    EXPECT_TRUE(contains(r.output, "cannot connect filter \"Wave Parser\"")) << r.output;
    EXPECT_TRUE(contains(r.output, "Tarrowmede Audio Channel Mapper: refused an input of " +
                                       std::to_string(channels) + " channels (at most 16)"))
        << r.output;
  }
}

}  // namespace
