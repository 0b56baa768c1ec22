// Every parser on real clips cut into samples of random sizes: the same units (bytes, times,
// picture ends) come out whatever the cuts; and what the units must be for each clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "ac3_parser.h"
#include "adts_parser.h"
#include "clips.h"
#include "h264_parser.h"
#include "mpeg4_video_parser.h"
#include "mpeg_audio_parser.h"
#include "mpeg_video_parser.h"

namespace castpoint {
namespace {

// A parsed unit as the tests compare it: its own copy of the bytes with times and sync flag,
// compared field by field by the defaulted equality.
struct Unit {
  std::vector<uint8_t> bytes;
  ReferenceTime start, stop;
  bool sync;
  bool operator==(Unit const&) const = default;
};

// One parser behind a uniform face.
struct Parser {
  // parse takes one piece of the clip; finish hands out whatever the parser still holds at the
  // end.
  std::function<void(uint8_t const*, size_t, UnitSink const&)> parse;
  std::function<void(UnitSink const&)> finish;
};

// Any kind not matched above falls through to the MPEG audio parser, as for mp2 and mp3; each
// shared_ptr keeps one parser alive for both of its lambdas.
Parser Make(std::string const& kind) {
  if (kind == "h264" || kind == "avc1") {
    auto p = std::make_shared<H264Parser>();
    // true for the start-code framing of h264, false for the length-prefixed avc1.
    p->Configure(kind == "h264", 4);
    return {[p](uint8_t const* d, size_t n, UnitSink const& s) { p->Parse(d, n, kNoTime, kNoTime, s); },
            [p](UnitSink const& s) { p->EndOfStream(s); }};
  }
  if (kind == "m4v" || kind == "m4v-b") {
    auto p = std::make_shared<MPEG4VideoParser>();
    return {[p](uint8_t const* d, size_t n, UnitSink const& s) { p->Parse(d, n, kNoTime, kNoTime, s); },
            [p](UnitSink const& s) { p->EndOfStream(s); }};
  }
  if (kind == "m1v" || kind == "m2v" || kind == "m2v-b") {
    auto p = std::make_shared<MPEGVideoParser>();
    return {[p](uint8_t const* d, size_t n, UnitSink const& s) { p->Parse(d, n, kNoTime, kNoTime, s); },
            [p](UnitSink const& s) { p->EndOfStream(s); }};
  }
  if (kind == "aac") {
    auto p = std::make_shared<ADTSParser>();
    // Audio parsers take one time argument and have no end step, so finish does nothing.
    return {[p](uint8_t const* d, size_t n, UnitSink const& s) { p->Parse(d, n, kNoTime, s); },
            [](UnitSink const&) {}};
  }
  if (kind == "ac3") {
    auto p = std::make_shared<AC3Parser>();
    return {[p](uint8_t const* d, size_t n, UnitSink const& s) { p->Parse(d, n, kNoTime, s); },
            [](UnitSink const&) {}};
  }
  auto p = std::make_shared<MPEGAudioParser>();
  return {[p](uint8_t const* d, size_t n, UnitSink const& s) { p->Parse(d, n, kNoTime, s); },
          [](UnitSink const&) {}};
}

// The clip as length-prefixed units (4-byte big-endian lengths), made without our parser.
std::vector<uint8_t> ToLengthPrefixed(std::vector<uint8_t> const& annexB) {
  // Offsets just past each 00 00 01; a four-byte start code is found by its last three bytes.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= annexB.size(); ++i) {
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<uint8_t> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next start code begins, or at the clip's end; the loop below trims
    // trailing zero bytes, such as the leading zero of a four-byte code.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : annexB.size();
    while (end > starts[k] && annexB[end - 1] == 0) --end;
    uint32_t n = static_cast<uint32_t>(end - starts[k]);
    // Four bytes, most significant first: a length of 300 gives 00 00 01 2C.
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
    out.insert(out.end(), annexB.begin() + starts[k], annexB.begin() + end);
  }
  return out;
}

std::vector<uint8_t> const& Clip(std::string const& kind) {
  // Converted once and cached, so every avc1 run sees the same bytes; an empty h264 clip leaves it
  // empty and retried on each call.
  static std::vector<uint8_t> avc1;
  if (kind == "avc1") {
    if (avc1.empty()) avc1 = ToLengthPrefixed(castpoint_test::Clips::Get("h264"));
    return avc1;
  }
  return castpoint_test::Clips::Get(kind);
}

// Feeds the clip in pieces whose sizes `nextCut` picks.
std::vector<Unit> Cut(std::string const& kind, std::function<size_t()> nextCut) {
  std::vector<uint8_t> const& clip = Clip(kind);
  Parser parser = Make(kind);
  std::vector<Unit> units;
  // The bytes are copied so each Unit holds them after the callback returns.
  UnitSink sink = [&](ParsedUnit const& u) {
    units.push_back(Unit{{u.data, u.data + u.size}, u.start, u.stop, u.sync});
  };
  for (size_t at = 0; at < clip.size();) {
    // The last piece is cut to what remains; a nextCut of size_t(-1) feeds the whole clip in one
    // call.
    size_t n = std::min(nextCut(), clip.size() - at);
    parser.parse(clip.data() + at, n, sink);
    at += n;
  }
  // Without this the unit still held at the end of the clip would be lost.
  parser.finish(sink);
  return units;
}

class CastpointParserCuts : public ::testing::TestWithParam<std::string> {};

TEST_P(CastpointParserCuts, SameUnitsWhateverTheCuts) {
  if (Clip(GetParam()).empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
  // The reference: the whole clip in one piece.
  std::vector<Unit> whole = Cut(GetParam(), [] { return size_t(-1); });
  ASSERT_GT(whole.size(), 10u);
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    // Seed 1 cuts pieces of 1 to 7 bytes, splitting start codes and headers often; seeds 2 and 3
    // cut up to 3000 bytes.
    std::uniform_int_distribution<size_t> size(1, seed == 1 ? 7 : 3000);
    std::vector<Unit> cut = Cut(GetParam(), [&] { return size(random); });
    // Counts first, then unit by unit, each failure naming the seed.
    ASSERT_EQ(cut.size(), whole.size()) << "seed " << seed;
    for (size_t i = 0; i < whole.size(); ++i)
      ASSERT_EQ(cut[i], whole[i]) << "unit " << i << ", seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(CastpointClips, CastpointParserCuts,
                         ::testing::Values("h264", "avc1", "m4v", "m1v", "m2v", "m2v-b", "m4v-b", "aac",
                                           "ac3", "mp2", "mp3"));

std::vector<Unit> Whole(std::string const& kind) {
  return Cut(kind, [] { return size_t(-1); });
}

// The number of units whose sync flag equals sync.
size_t Count(std::vector<Unit> const& units, bool sync) {
  return static_cast<size_t>(
      std::count_if(units.begin(), units.end(), [&](Unit const& u) { return u.sync == sync; }));
}

TEST(CastpointParserClips, H264GivesOneMarkedUnitPerPictureAndTheSameUnitsForBothFramings) {
  if (Clip("h264").empty()) GTEST_SKIP() << "no clip";
  auto annexB = Whole("h264");
  EXPECT_EQ(Count(annexB, true), 25u) << "25 pictures of two slices";
  size_t slices = 0;
  for (size_t i = 0; i < annexB.size(); ++i) {
    auto const& u = annexB[i];
    ASSERT_FALSE(u.bytes.empty());
    // A trailing zero would be the first byte of the next four-byte start code left in this unit.
    EXPECT_NE(u.bytes.back(), 0) << "no zero byte of the next start code";
    // The low five bits of the first byte are the NAL unit type; types 1 and 5 are slices.
    uint8_t type = u.bytes[0] & 0x1F;
    if (type == 1 || type == 5) ++slices;
    if (u.sync) {
      EXPECT_TRUE(type == 1 || type == 5);
      // The next unit begins a new picture: parameter sets, SEI or a slice starting at macroblock 0.
      if (i + 1 < annexB.size()) {
        auto const& next = annexB[i + 1].bytes;
        uint8_t nextType = next[0] & 0x1F;
        // next[1] & 0x80 is the first bit after a slice's NAL header: a 1 there is the Exp-Golomb
        // code for first macroblock 0.
        EXPECT_TRUE(nextType == 6 || nextType == 7 || nextType == 8 || (next[1] & 0x80)) << i;
      }
    }
  }
  // 25 pictures of two slices each.
  EXPECT_EQ(slices, 50u);
  // The clip opens with a sequence parameter set, type 7.
  EXPECT_EQ(annexB[0].bytes[0] & 0x1F, 7);
  // The length-prefixed framing must give byte for byte the same units, times and flags.
  EXPECT_EQ(Whole("avc1"), annexB);
}

TEST(CastpointParserClips, MPEG4VisualGivesPicturesAndTheConfiguration) {
  if (Clip("m4v").empty()) GTEST_SKIP() << "no clip";
  MPEG4VideoParser parser;
  std::vector<Unit> units;
  auto const& clip = Clip("m4v");
  // Timed samples: each picture takes its sample's 40 ms.
  UnitSink sink = [&](ParsedUnit const& u) {
    units.push_back({{u.data, u.data + u.size}, u.start, u.stop, u.sync});
  };
  // The whole clip in one call, timed 0 to 400000.
  parser.Parse(clip.data(), clip.size(), 0, 400000, sink);
  parser.EndOfStream(sink);
  EXPECT_EQ(Count(units, true), 25u);
  // The profile and level byte is the one right after the 00 00 01 B0 start code at the clip's
  // head.
  EXPECT_EQ(parser.ProfileAndLevel(), clip[4]);
  std::vector<uint8_t> const& config = parser.Config();
  ASSERT_GE(config.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(config.begin(), config.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 0xB0}));
  // The configuration is a prefix of the clip: the headers before the first picture.
  EXPECT_TRUE(std::equal(config.begin(), config.end(), clip.begin()))
      << "the headers before the first picture";
  for (auto const& u : units) {
    if (u.sync) {
      // One picture, after the headers that precede it (they go out on the picture's time).
      std::vector<uint8_t> const vop{0, 0, 1, 0xB6};
      auto const at = std::search(u.bytes.begin(), u.bytes.end(), vop.begin(), vop.end());
      EXPECT_NE(at, u.bytes.end());
      // No second VOP start code after the first, so each marked unit holds exactly one picture.
      EXPECT_EQ(std::search(at + 1, u.bytes.end(), vop.begin(), vop.end()), u.bytes.end());
    }
  }
  // No untimed header unit between pictures: it would go out on the previous picture's time.
  auto const firstPicture = std::find_if(units.begin(), units.end(), [](Unit const& u) { return u.sync; });
  EXPECT_TRUE(std::all_of(firstPicture, units.end(), [](Unit const& u) {
    // Byte 3 is the start code value after 00 00 01; 0xB1 is the end of sequence.
    return u.sync || u.bytes[3] == 0xB1;
  })) << "only the end of the sequence follows the pictures";
}

TEST(CastpointParserClips, MPEGVideoGivesPicturesTimedByTheFrameRate) {
  for (char const* kind : {"m1v", "m2v"}) {
    // GTEST_SKIP returns from the test, so a missing m1v also skips m2v.
    if (Clip(kind).empty()) GTEST_SKIP() << "no clip";
    auto units = Whole(kind);
    EXPECT_EQ(Count(units, true), 25u) << kind;
    // 0xB3 after 00 00 01 is the sequence header start code.
    EXPECT_EQ(units[0].bytes[3], 0xB3) << "the first picture carries the sequence header";
    ReferenceTime expected = 0;
    for (auto const& u : units) {
      if (!u.sync) continue;
      EXPECT_EQ(u.start, expected) << kind;
      EXPECT_EQ(u.stop, expected + 400000) << kind;
      // Each picture starts 400000 units, one frame time, after the one before.
      expected += 400000;
    }
  }
}

// Pictures come in decoding order; RFC 2250 and RFC 6416 stamp them with their presentation
// time: from the temporal reference (MPEG-1/2) or the VOP time (MPEG-4).
TEST(CastpointParserClips, BFramesAreStampedInPresentationOrder) {
  for (char const* kind : {"m2v-b", "m4v-b"}) {
    if (Clip(kind).empty()) GTEST_SKIP() << "no clip";
    std::vector<ReferenceTime> stamps;
    for (auto const& u : Whole(kind))
      if (u.sync) stamps.push_back(u.start);
    ASSERT_EQ(stamps.size(), 25u) << kind;
    // Out of order in decoding order, which shows the clip has B-frames.
    EXPECT_FALSE(std::is_sorted(stamps.begin(), stamps.end())) << kind << ": the clip has B-frames";
    // Sorted, the stamps must be 0, 400000, 800000 and so on, each frame time exactly once.
    std::sort(stamps.begin(), stamps.end());
    for (size_t i = 0; i < stamps.size(); ++i)
      EXPECT_EQ(stamps[i], ReferenceTime(i) * 400000) << kind << ": one picture per frame time, " << i;
  }
}

// H.264 access units fed one per sample in decoding order, one frame time apart, as a source
// sends them: each picture's units share one time.
std::vector<ReferenceTime> H264PictureTimes(std::string const& kind) {
  std::vector<uint8_t> const& clip = Clip(kind);
  // Offsets of the access units in the clip; each is fed as one sample below.
  std::vector<size_t> const starts = castpoint_test::H264AccessUnitStarts(clip);
  H264Parser parser;
  parser.Configure(true, 4);
  std::vector<ReferenceTime> stamps;
  ReferenceTime pictureTime = kNoTime;
  UnitSink sink = [&](ParsedUnit const& u) {
    uint8_t const type = u.data[0] & 0x1F;
    // The picture's time is taken from its first slice, types 1 to 5.
    if (pictureTime == kNoTime && type >= 1 && type <= 5) pictureTime = u.start;
    // Parameter sets are exempt; every other unit of the picture must carry the picture's time.
    if (type != 7 && type != 8 && pictureTime != kNoTime) {
      EXPECT_EQ(u.start, pictureTime);
    }
    if (u.sync) {
      stamps.push_back(u.start);
      EXPECT_EQ(u.stop, u.start + 400000);
      // Reset after the picture's marked unit, so the next picture takes its own time.
      pictureTime = kNoTime;
    }
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t const end = i + 1 < starts.size() ? starts[i + 1] : clip.size();
    // Access unit i gets the sample times i × 400000 to (i + 1) × 400000.
    parser.Parse(clip.data() + starts[i], end - starts[i], ReferenceTime(i) * 400000,
                 ReferenceTime(i + 1) * 400000, sink);
  }
  parser.EndOfStream(sink);
  return stamps;
}

// RFC 6184: with B-frames (x264's B-pyramid, pictures sent I P B b b ...) the picture order
// count gives each picture its presentation time; without them the sample times stay.
TEST(CastpointParserClips, H264PicturesAreStampedInPresentationOrder) {
  for (char const* kind : {"h264", "h264-no-b"}) {
    if (Clip(kind).empty()) GTEST_SKIP() << "no clip";
    std::vector<ReferenceTime> stamps = H264PictureTimes(kind);
    ASSERT_EQ(stamps.size(), 25u) << kind;
    // Only the clip without B-frames keeps its stamps in order.
    EXPECT_EQ(std::is_sorted(stamps.begin(), stamps.end()), std::string(kind) == "h264-no-b") << kind;
    std::sort(stamps.begin(), stamps.end());
    for (size_t i = 0; i < stamps.size(); ++i)
      EXPECT_EQ(stamps[i], ReferenceTime(i) * 400000) << kind << ": one picture per frame time, " << i;
  }
}

TEST(CastpointParserClips, AudioFramesCoverTheWholeClipAtTheirSampleDurations) {
  struct Case {
    char const* kind;
    // Samples per frame and the sample rate of each clip.
    int64_t samples, rate;  // per frame
  } cases[] = {{"ac3", 1536, 48000}, {"mp2", 1152, 44100}, {"mp3", 1152, 44100}};
  for (auto const& c : cases) {
    if (Clip(c.kind).empty()) GTEST_SKIP() << "no clip";
    auto units = Whole(c.kind);
    size_t bytes = 0;
    // Times come from the frame index times the samples, divided last: mp3 frame 3 is 3 × 1152 ×
    // 10^7 / 44100 = 783673, where adding three rounded frame durations of 261224 would give
    // 783672.
    for (size_t i = 0; i < units.size(); ++i) {
      bytes += units[i].bytes.size();
      // Exact sample counts: no rounding drift over the clip.
      EXPECT_EQ(units[i].start, ReferenceTime(i) * c.samples * kUnitsPerSecond / c.rate)
          << c.kind << " " << i;
      EXPECT_EQ(units[i].stop, ReferenceTime(i + 1) * c.samples * kUnitsPerSecond / c.rate);
      EXPECT_TRUE(units[i].sync);
    }
    EXPECT_EQ(bytes, Clip(c.kind).size()) << c.kind << ": every byte belongs to a frame";
  }
  if (!Clip("ac3").empty()) {
    // In this clip every AC-3 frame is 768 bytes.
    for (auto const& u : Whole("ac3")) EXPECT_EQ(u.bytes.size(), 768u);
  }
}

TEST(CastpointParserClips, ADTSGivesRawUnitsAndTheirConfiguration) {
  if (Clip("aac").empty()) GTEST_SKIP() << "no clip";
  ADTSParser parser;
  size_t payload = 0, frames = 0;
  auto const& clip = Clip("aac");
  parser.Parse(clip.data(), clip.size(), 0, [&](ParsedUnit const& u) {
    payload += u.size;
    // 1024 samples per AAC frame, multiplied before the division so no rounding builds up.
    EXPECT_EQ(u.start, ReferenceTime(frames) * 1024 * kUnitsPerSecond / 44100);  // exact, no drift
    ++frames;
  });
  // The payloads and a 7-byte header per frame must add up to the whole clip.
  EXPECT_EQ(payload + 7 * frames, clip.size()) << "only the 7-byte headers are taken off";
  // AAC LC (2), 44100 Hz (index 4), one channel.
  EXPECT_EQ(parser.Config(), (std::vector<uint8_t>{0x12, 0x08}));
}

}  // namespace
}  // namespace castpoint
