/*
 * Builds WAVE, RF64 and BW64 files in memory byte by byte, plays each through a graph of a memory
 * file source, the Wave Parser and a sample writer, and checks what the writer produced. Graphs
 * run without a clock unless a test sets one, so samples move as fast as the writer takes them.
 * Checks compare the writer's output file, read back with parse_wave_header, to the input's bytes
 * and format, and compare its .samples.tsv log to expected times, flags and lengths. A file the
 * parser cannot play must fail when the source connects to the parser's input, leaving its output
 * with nothing to connect.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "dshow_runtime/platform_filters.h"
#include "file_source.h"
#include "test_support.h"
#include "wave_header.h"
#include "wave_parser.h"

namespace dshow::runtime {
namespace {

using namespace testing;
using namespace std::literals;
namespace fs = std::filesystem;

// The defaults describe 16-bit stereo PCM at 48000 Hz; sub is written only for
// WAVE_FORMAT_EXTENSIBLE.
struct WaveFormat {
  WORD tag = WAVE_FORMAT_PCM;  // WAVE_FORMAT_EXTENSIBLE: `sub` says what the samples are
  WORD channels = 2;
  DWORD rate = 48000;
  WORD bits = 16;
  GUID sub = KSDATAFORMAT_SUBTYPE_PCM;
};

// Little-endian, lowest byte first: 0x12345678 becomes 78 56 34 12.
void put32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void put_tag(std::vector<BYTE>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}
void put_bytes(std::vector<BYTE>& out, const void* p, size_t n) {
  out.insert(out.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
}

// Builds the fmt chunk body with derived fields: 2 channels of 16 bits give nBlockAlign 4 and, at
// 48000 Hz, nAvgBytesPerSec 192000. Extensible writes the whole structure with cbSize 22 and a
// mask of the lowest `channels` bits, 0x3F for 6 channels.
std::vector<BYTE> format_chunk(const WaveFormat& s) {
  WAVEFORMATEXTENSIBLE w{};
  w.Format.wFormatTag = s.tag;
  w.Format.nChannels = s.channels;
  w.Format.nSamplesPerSec = s.rate;
  w.Format.nBlockAlign = static_cast<WORD>(s.channels * s.bits / 8);
  w.Format.nAvgBytesPerSec = s.rate * w.Format.nBlockAlign;
  w.Format.wBitsPerSample = s.bits;
  std::vector<BYTE> out;
  if (s.tag == WAVE_FORMAT_EXTENSIBLE) {
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = s.bits;
    w.dwChannelMask = (1u << s.channels) - 1;
    w.SubFormat = s.sub;
    put_bytes(out, &w, sizeof w);
  } else {
    put_bytes(out, &w, 16);  // the plain 16-byte chunk most writers make
  }
  return out;
}

// The defaults give fmt, then data with its true size.
struct Layout {
  bool note_before_data = false;  // a LIST chunk of odd size, padded, between fmt and data
  bool data_before_format = false;
  std::optional<DWORD> claimed_data;  // a data size other than the bytes that follow
};

// Each chunk is a tag, a 32-bit size and the body, plus a pad byte after an odd body unless a
// claimed size replaces the real one. The RIFF size counts the WAVE tag and the chunks: fmt (24
// bytes) and 400 bytes of data (408) give 436, a 444-byte file whose samples start at byte 44.
std::vector<BYTE> wave_file(const WaveFormat& s, const std::vector<BYTE>& samples,
                            const Layout& layout = {}) {
  std::vector<BYTE> chunks;
  auto add_chunk = [&](const char* tag, const std::vector<BYTE>& body, std::optional<DWORD> claimed = {}) {
    put_tag(chunks, tag);
    put32(chunks, claimed.value_or(static_cast<DWORD>(body.size())));
    chunks.insert(chunks.end(), body.begin(), body.end());
    if (!claimed && (body.size() & 1)) chunks.push_back(0);
  };
  if (layout.data_before_format) add_chunk("data", samples);
  add_chunk("fmt ", format_chunk(s));
  if (layout.note_before_data) add_chunk("LIST", std::vector<BYTE>{'I', 'N', 'F', 'O', 'x'});
  // claimed_data applies only here, not to a data chunk written before fmt.
  if (!layout.data_before_format) add_chunk("data", samples, layout.claimed_data);
  std::vector<BYTE> file;
  put_tag(file, "RIFF");
  put32(file, static_cast<DWORD>(4 + chunks.size()));
  put_tag(file, "WAVE");
  file.insert(file.end(), chunks.begin(), chunks.end());
  return file;
}

// RF64: sizes of 0xFFFFFFFF whose 64-bit values the ds64 chunk gives (left out when asked), a
// note after the samples so that only the data size says where they end.
std::vector<BYTE> rf64_file(const WaveFormat& s, const std::vector<BYTE>& samples, bool with_ds64,
                            const char* form = "RF64") {
  std::vector<BYTE> file;
  put_tag(file, form);
  put32(file, 0xFFFFFFFF);
  put_tag(file, "WAVE");
  // The ds64 body holds a RIFF size of 0, then the data size and the frame count as 64-bit values,
  // then a zero table count: 28 bytes in all.
  if (with_ds64) {
    put_tag(file, "ds64");
    put32(file, 28);
    const uint64_t sizes[3] = {0, samples.size(), samples.size() / (s.channels * s.bits / 8)};
    put_bytes(file, sizes, sizeof sizes);
    put32(file, 0);  // no table of other chunks' sizes
  }
  const auto format = format_chunk(s);
  put_tag(file, "fmt ");
  put32(file, static_cast<DWORD>(format.size()));
  file.insert(file.end(), format.begin(), format.end());
  put_tag(file, "data");
  put32(file, 0xFFFFFFFF);
  file.insert(file.end(), samples.begin(), samples.end());
  put_tag(file, "LIST");
  put32(file, 4);
  put_tag(file, "INFO");
  return file;
}

// Deterministic bytes from a linear congruential generator, taking bits 16 to 23 of each state, so
// every call with the same n gives the same bytes.
std::vector<BYTE> noise(size_t n) {
  std::vector<BYTE> bytes(n);
  uint32_t x = 12345;
  for (auto& b : bytes) b = static_cast<BYTE>((x = x * 1103515245 + 12345) >> 16);
  return bytes;
}

std::vector<BYTE> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Reads the writer's per-sample log beside its output, dropping blank lines and lines that start
// with #; the tests read its tab-separated columns as index, start, stop, flags and length.
std::vector<std::string> sample_log(const fs::path& p) {
  std::ifstream in(p.string() + ".samples.tsv");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// Returns pin n in enumeration order, or null when the filter has fewer pins; the tests take 0 as
// the parser's input and 1 as its output.
com::ComPtr<IPin> pin_at(IBaseFilter* f, int n) {
  com::ComPtr<IEnumPins> e;
  f->EnumPins(e.GetAddressOf());
  if (n) e->Skip(n);
  com::ComPtr<IPin> p;
  e->Next(1, p.ReleaseAndGetAddressOf(), nullptr);
  return p;
}

// Wraps the in-memory bytes in a FileSource that offers a byte-stream type, and returns its
// IBaseFilter.
com::ComPtr<IBaseFilter> memory_source(std::unique_ptr<MemoryByteSource> bytes) {
  HRESULT hr = S_OK;
  auto* filter = new FileSource(std::move(bytes), CMediaType(&MEDIATYPE_Stream), &hr);
  com::ComPtr<IBaseFilter> source;
  filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(source.GetAddressOf()));
  return source;
}

// Memory source -> Wave Parser -> sample writer.
struct ParserGraph {
  com::ComPtr<IFilterGraph2> graph = create<IFilterGraph2>(CLSID_FilterGraph);
  com::ComPtr<IBaseFilter> source;
  com::ComPtr<IBaseFilter> parser = create<IBaseFilter>(CLSID_WAVEParser);
  com::ComPtr<IBaseFilter> writer = create<IBaseFilter>(CLSID_PlatformSampleWriter);

  // Members are built in declaration order, so graph, source, parser and writer all exist before
  // the body adds them.
  explicit ParserGraph(std::unique_ptr<MemoryByteSource> bytes) : source(memory_source(std::move(bytes))) {
    graph->AddFilter(source.Get(), u"source");
    graph->AddFilter(parser.Get(), u"parser");
    graph->AddFilter(writer.Get(), u"writer");
    query<IMediaFilter>(graph)->SetSyncSource(nullptr);  // as fast as it goes
  }
  // The parser reads the file's header when its input connects, so an unplayable file fails here
  // with the parser's error.
  HRESULT connect_input() {
    return graph->ConnectDirect(pin_at(source.Get(), 0).Get(), pin_at(parser.Get(), 0).Get(), nullptr);
  }
  // Connects everything and plays to the end into `out`: the event that ended it.
  LONG play(const fs::path& out) {
    EXPECT_EQ(S_OK, connect_input());
    EXPECT_EQ(S_OK,
              graph->ConnectDirect(pin_at(parser.Get(), 1).Get(), pin_at(writer.Get(), 0).Get(), nullptr));
    EXPECT_EQ(S_OK, query<IFileSinkFilter>(writer)->SetFileName(out.u16string().c_str(), nullptr));
    return run_once();
  }
  // Waits up to 20 seconds for the end; Stop is called either way, so the same graph can run
  // again.
  LONG run_once() {
    auto control = query<IMediaControl>(graph);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(S_OK, query<IMediaEventEx>(graph)->WaitForCompletion(20'000, &code));
    EXPECT_EQ(S_OK, control->Stop());
    return code;
  }
};

// Parses a header straight from a byte vector; past the end the reader returns fewer bytes and
// S_FALSE: at position 40 of a 44-byte file, a read of 8 gets 4.
WaveHeader header_of(const std::vector<BYTE>& file) {
  WaveHeader h;
  auto read = [&](LONGLONG position, LONG length, BYTE* buffer, LONG* got) -> HRESULT {
    const LONGLONG n = std::clamp<LONGLONG>(static_cast<LONGLONG>(file.size()) - position, 0, length);
    std::memcpy(buffer, file.data() + position, static_cast<size_t>(n));
    *got = static_cast<LONG>(n);
    return n == length ? S_OK : S_FALSE;
  };
  EXPECT_EQ(S_OK, parse_wave_header(read, static_cast<LONGLONG>(file.size()), &h));
  return h;
}

struct FormatCase {
  const char* name;
  WaveFormat format;
  Layout layout;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class WaveParserFormats : public ::testing::TestWithParam<FormatCase> {};

// Two whole tenths of a second and 7 frames more: three samples, timed from the frames before
// them, and a WAVE file out of the writer with the same samples and format.
TEST_P(WaveParserFormats, PlaysEverySampleInTenthsOfASecondTimedByFrameCount) {
  const FormatCase& c = GetParam();
  const LONG block = c.format.channels * c.format.bits / 8;
  // A tenth of a second in frames, rounded down: 4800 at 48000 Hz, 1102 at 11025 Hz.
  const LONG per_sample = static_cast<LONG>(c.format.rate / 10);
  // The 7 extra frames make a short third sample.
  const auto samples = noise(static_cast<size_t>((2 * per_sample + 7) * block));
  const auto file = wave_file(c.format, samples, c.layout);
  const fs::path out = scratch_folder(std::string("wave-parser-") + c.name) / "out.wav";

  ParserGraph g(std::make_unique<MemoryByteSource>(file));
  EXPECT_EQ(EC_COMPLETE, g.play(out));

  const auto written = file_bytes(out);
  const WaveHeader in_header = header_of(file), out_header = header_of(written);
  EXPECT_EQ(in_header.format, out_header.format);
  EXPECT_EQ(in_header.subtype, out_header.subtype);
  ASSERT_EQ(static_cast<LONGLONG>(samples.size()), out_header.data_length);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), written.begin() + out_header.data_offset));

  const auto log = sample_log(out);
  ASSERT_EQ(3u, log.size());
  // Frame counts at each sample boundary; times are frames times 10'000'000 over the rate, rounded
  // down. For 16-bit stereo at 48000 Hz, the third line is 2, 2000000, 2001458, sync and 28 bytes.
  const LONGLONG frames[] = {0, per_sample, 2 * per_sample, 2 * per_sample + 7};
  for (int i = 0; i < 3; ++i) {
    const std::string expected =
        std::to_string(i) + "\t" + std::to_string(frames[i] * 10'000'000 / c.format.rate) + "\t" +
        std::to_string(frames[i + 1] * 10'000'000 / c.format.rate) + "\t" +
        (i == 0 ? "sync,discontinuity" : "sync") + "\t" + std::to_string((frames[i + 1] - frames[i]) * block);
    EXPECT_EQ(expected, log[i]) << c.name;
  }
}

const GUID kFloat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
// The cases cover PCM and float from 8 to 64 bits, extensible layouts with a channel mask per
// channel count, and an odd-sized padded note before data.
INSTANTIATE_TEST_SUITE_P(
    Formats, WaveParserFormats,
    ::testing::Values(FormatCase{"pcm8_mono_11025", {WAVE_FORMAT_PCM, 1, 11025, 8}, {}},
                      FormatCase{"pcm16_stereo", {WAVE_FORMAT_PCM, 2, 48000, 16}, {}},
                      FormatCase{"pcm24_stereo", {WAVE_FORMAT_PCM, 2, 44100, 24}, {}},
                      FormatCase{"pcm32_quad", {WAVE_FORMAT_PCM, 4, 22050, 32}, {}},
                      FormatCase{"float32_stereo", {WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32}, {}},
                      FormatCase{"float64_mono", {WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 64}, {}},
                      FormatCase{"extensible_pcm16_quad", {WAVE_FORMAT_EXTENSIBLE, 4, 48000, 16}, {}},
                      FormatCase{"extensible_float_6ch", {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 32, kFloat}, {}},
                      FormatCase{
                          "padded_chunk_before_data", {WAVE_FORMAT_PCM, 1, 8000, 8}, {true, false, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
  const char* name;
  std::vector<BYTE> file;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class WaveParserDataSizes : public ::testing::TestWithParam<SizeCase> {};

const WaveFormat kStereo16{WAVE_FORMAT_PCM, 2, 8000, 16};
// At 8000 Hz a tenth of a second is 800 frames of 4 bytes, 3200 bytes, so these 6800 bytes play as
// samples of 3200, 3200 and 400.
const std::vector<BYTE> kTenthsOfNoise = noise(2 * 3200 + 400);

// Sizes that do not count the samples: a writer that could not seek back (0 or 0xFFFFFFFF, the
// samples run to the end of the file) and RF64 (the ds64 chunk holds the sizes). Every sample
// plays, and nothing after them.
TEST_P(WaveParserDataSizes, PlaysEverySampleTheFileHolds) {
  const SizeCase& c = GetParam();
  const fs::path out = scratch_folder(std::string("wave-parser-size-") + c.name) / "out.wav";
  ParserGraph g(std::make_unique<MemoryByteSource>(c.file));
  EXPECT_EQ(EC_COMPLETE, g.play(out));
  const auto written = file_bytes(out);
  const WaveHeader h = header_of(written);
  ASSERT_EQ(static_cast<LONGLONG>(kTenthsOfNoise.size()), h.data_length);
  EXPECT_TRUE(std::equal(kTenthsOfNoise.begin(), kTenthsOfNoise.end(), written.begin() + h.data_offset));
  EXPECT_EQ(3u, sample_log(out).size());
}

// The data-size cases put the note before data, so the samples run to the file's end; the RF64 and
// BW64 cases put a note after the samples that must not play.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WaveParserDataSizes,
    ::testing::Values(SizeCase{"data_size_0", wave_file(kStereo16, kTenthsOfNoise, {true, false, 0u})},
                      SizeCase{"data_size_ffffffff",
                               wave_file(kStereo16, kTenthsOfNoise, {true, false, 0xFFFFFFFFu})},
                      SizeCase{"rf64", rf64_file(kStereo16, kTenthsOfNoise, true)},
                      SizeCase{"bw64", rf64_file(kStereo16, kTenthsOfNoise, true, "BW64")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveParser, ATruncatedFilePlaysItsWholeFramesAndEnds) {
  // The data chunk claims a minute; the file ends within the 1235th frame.
  const WaveFormat s{WAVE_FORMAT_PCM, 2, 48000, 16};
  auto samples = noise(1234 * 4 + 3);
  // A minute at 4 bytes a frame and 48000 Hz is 11,520,000 bytes. Because a size is claimed, no
  // pad byte follows the odd 4939 bytes, and only the 4936 bytes of whole frames may be written.
  const auto file = wave_file(s, samples, {false, false, 48000u * 4 * 60});
  const fs::path out = scratch_folder("wave-parser-truncated") / "out.wav";
  ParserGraph g(std::make_unique<MemoryByteSource>(file));
  EXPECT_EQ(EC_COMPLETE, g.play(out));
  const auto written = file_bytes(out);
  const WaveHeader h = header_of(written);
  ASSERT_EQ(1234 * 4, h.data_length);
  EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 1234 * 4, written.begin() + h.data_offset));
}

TEST(WaveParser, AReadThatFailsEndsTheStreamAfterTheSamplesBeforeIt) {
  const WaveFormat s{WAVE_FORMAT_PCM, 1, 8000, 16};  // 1600 bytes a sample
  const auto samples = noise(8000);
  const auto file = wave_file(s, samples);
  auto bytes = std::make_unique<MemoryByteSource>(file);
  // Mono 16-bit at 8000 Hz gives 1600-byte samples after a 44-byte header, so offset 4854 falls in
  // the fourth sample, and only the first three, 4800 bytes, should reach the writer.
  bytes->fail_reads_at(44 + 3 * 1600 + 10, E_FAIL);  // within the fourth sample
  const fs::path out = scratch_folder("wave-parser-read-failure") / "out.wav";
  ParserGraph g(std::move(bytes));
  EXPECT_EQ(EC_COMPLETE, g.play(out));
  EXPECT_EQ(3 * 1600, header_of(file_bytes(out)).data_length);
}

TEST(WaveParser, PlaysFromTheStartAgainAfterAStop) {
  const WaveFormat s{WAVE_FORMAT_PCM, 2, 8000, 16};
  const auto samples = noise(2 * 8000);
  const fs::path out = scratch_folder("wave-parser-again") / "out.wav";
  ParserGraph g(std::make_unique<MemoryByteSource>(wave_file(s, samples)));
  EXPECT_EQ(EC_COMPLETE, g.play(out));
  // Five samples of 3200 bytes make 16000 bytes; a second run that leaves 16000 bytes and five log
  // lines shows it started from byte zero and the writer's file holds only that run.
  EXPECT_EQ(EC_COMPLETE, g.run_once());
  EXPECT_EQ(static_cast<LONGLONG>(samples.size()), header_of(file_bytes(out)).data_length);
  EXPECT_EQ(5u, sample_log(out).size());
}

TEST(WaveParser, StopReturnsWhileDownstreamHoldsASampleForItsTime) {
  // Ten seconds against the clock: Stop comes long before the end.
  const WaveFormat s{WAVE_FORMAT_PCM, 2, 48000, 16};
  ParserGraph g(std::make_unique<MemoryByteSource>(wave_file(s, noise(48000 * 4 * 10))));
  ASSERT_EQ(S_OK, g.connect_input());
  ASSERT_EQ(S_OK, g.graph->ConnectDirect(pin_at(g.parser.Get(), 1).Get(), pin_at(g.writer.Get(), 0).Get(),
                                         nullptr));
  ASSERT_EQ(S_OK, query<IFileSinkFilter>(g.writer)->SetFileName(
                      (scratch_folder("wave-parser-stop") / "out.wav").u16string().c_str(), nullptr));
  // Replaces the null clock that ParserGraph chose, so the 300 ms wait on ten seconds of samples
  // times out with E_ABORT.
  query<IMediaFilter>(g.graph)->SetSyncSource(create<IReferenceClock>(CLSID_SystemClock).Get());
  auto control = query<IMediaControl>(g.graph);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  EXPECT_EQ(E_ABORT, query<IMediaEventEx>(g.graph)->WaitForCompletion(300, &code));
  EXPECT_EQ(S_OK, control->Stop());
}

struct Refusal {
  const char* name;
  std::vector<BYTE> file;
  HRESULT expected;
};

std::vector<BYTE> text(std::string_view s) {
  return std::vector<BYTE>(s.begin(), s.end());
}

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class WaveParserRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(WaveParserRefusals, AFileItCannotPlayIsRefusedWhenTheInputConnects) {
  const Refusal& c = GetParam();
  ParserGraph g(std::make_unique<MemoryByteSource>(c.file));
  EXPECT_EQ(c.expected, g.connect_input()) << c.name;
  com::ComPtr<IPin> peer;
  // The failed connect must leave the parser's input without a peer.
  EXPECT_EQ(VFW_E_NOT_CONNECTED, pin_at(g.parser.Get(), 0)->ConnectedTo(peer.GetAddressOf()));
  // Nothing to offer downstream.
  EXPECT_TRUE(FAILED(
      g.graph->ConnectDirect(pin_at(g.parser.Get(), 1).Get(), pin_at(g.writer.Get(), 0).Get(), nullptr)));
}

std::vector<BYTE> bad_block_align() {
  auto file = wave_file({WAVE_FORMAT_PCM, 2, 8000, 16}, noise(400));
  // Byte 32 is the low byte of nBlockAlign: 12 bytes of RIFF header, 8 of fmt chunk header, then
  // 12 bytes into the format, where nBlockAlign sits.
  file[12 + 8 + 12] = 3;  // nBlockAlign 3 for 16-bit stereo
  return file;
}

// A format and a note, and no samples: as written, or cut within the data chunk's header.
std::vector<BYTE> no_data_chunk(bool cut_in_data_header) {
  auto file = wave_file({WAVE_FORMAT_PCM, 2, 8000, 16}, noise(400), {true, false, {}});
  // 50 bytes: RIFF header, fmt chunk header and body, and the 14-byte padded note, so the cut
  // falls right before data or 4 bytes into its header.
  const size_t data_at = 12 + 8 + 16 + 8 + 6;
  file.resize(cut_in_data_header ? data_at + 4 : data_at);
  return file;
}

// Malformed files are refused with VFW_E_INVALID_FILE_FORMAT; well-formed files whose sample
// format the parser does not play are refused with VFW_E_UNSUPPORTED_AUDIO.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WaveParserRefusals,
    ::testing::Values(
        Refusal{"text", text("these are words, not samples, in a file long enough to look at"),
                VFW_E_INVALID_FILE_FORMAT},
        Refusal{"empty", {}, VFW_E_INVALID_FILE_FORMAT},
        Refusal{"riff_but_avi", text("RIFF\x20\0\0\0AVI LIST\x04\0\0\0hdrl"sv), VFW_E_INVALID_FILE_FORMAT},
        Refusal{"no_format_chunk", text("RIFF\x0c\0\0\0WAVEJUNK\0\0\0\0"sv), VFW_E_INVALID_FILE_FORMAT},
        Refusal{"data_before_format", wave_file({}, noise(40), {false, true, {}}), VFW_E_INVALID_FILE_FORMAT},
        Refusal{"no_data_chunk", no_data_chunk(false), VFW_E_INVALID_FILE_FORMAT},
        Refusal{"cut_within_the_data_chunk_header", no_data_chunk(true), VFW_E_INVALID_FILE_FORMAT},
        Refusal{"rf64_without_ds64", rf64_file({}, noise(40), false), VFW_E_INVALID_FILE_FORMAT},
        Refusal{"zero_channels", wave_file({WAVE_FORMAT_PCM, 0, 8000, 16}, noise(40)),
                VFW_E_INVALID_FILE_FORMAT},
        Refusal{"block_align_wrong", bad_block_align(), VFW_E_INVALID_FILE_FORMAT},
        Refusal{"adpcm", wave_file({2, 1, 8000, 4}, noise(40)), VFW_E_UNSUPPORTED_AUDIO},
        Refusal{"pcm12", wave_file({WAVE_FORMAT_PCM, 1, 8000, 12}, noise(40)), VFW_E_UNSUPPORTED_AUDIO},
        Refusal{"float16", wave_file({WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 16}, noise(40)),
                VFW_E_UNSUPPORTED_AUDIO},
        Refusal{"extensible_mp3",
                wave_file({WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16, MEDIASUBTYPE_MP3}, noise(40)),
                VFW_E_UNSUPPORTED_AUDIO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaveParser, AWaveFileCutShortBeforeItsSamplesPlaysNothingAndEnds) {
  auto file = wave_file({WAVE_FORMAT_PCM, 2, 8000, 16}, noise(400));
  file.resize(12 + 8 + 16 + 8);  // after the data chunk's header
  const fs::path out = scratch_folder("wave-parser-no-data") / "out.wav";
  ParserGraph g(std::make_unique<MemoryByteSource>(file));
  EXPECT_EQ(EC_COMPLETE, g.play(out));
  // Unlike a cut inside the data chunk's header, a complete header with no samples after it
  // connects and plays nothing, so the writer's data length is 0.
  EXPECT_EQ(0, header_of(file_bytes(out)).data_length);
}

}  // namespace
}  // namespace dshow::runtime
