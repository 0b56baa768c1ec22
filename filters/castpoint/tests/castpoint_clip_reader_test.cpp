// The clip source's reader on clips made by ffmpeg: the kind, and the facts it announces, come
// from the stream headers; the units cover the stream at its own rate.
#include <gtest/gtest.h>

#include "clip_source/clip_reader.h"
#include "clips.h"

namespace castpoint_test {
namespace {

// One clip's expected facts: video cases give zero rate and channels, audio cases give zero size
// and frame time, and a units value of zero leaves the count unchecked.
struct ReaderCase {
  char const* clip;
  char const* fileName;
  ClipKind kind;
  int width, height;
  // 400000 for every video case, the 40 ms each picture lasts in the 25-picture clips.
  REFERENCE_TIME frameTime;
  int sampleRate, channels;
  size_t units;
};

class CastpointClipReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CastpointClipReader, AnnouncesWhatTheHeadersSay) {
  auto const& c = GetParam();
  Bytes const& es = Clips::Get(c.clip);
  // An empty clip means the clip maker failed, so the case is skipped rather than failed.
  if (es.empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
  ClipFacts facts;
  std::vector<Unit> units;
  ASSERT_TRUE(ReadClip(es, c.fileName, facts, units));
  EXPECT_EQ(facts.kind, c.kind);
  EXPECT_EQ(facts.width, c.width);
  EXPECT_EQ(facts.height, c.height);
  EXPECT_EQ(facts.frameTime, c.frameTime);
  EXPECT_EQ(facts.sampleRate, c.sampleRate);
  EXPECT_EQ(facts.channels, c.channels);
  // Audio cases pass zero, so only video clips have their unit count compared.
  if (c.units) {
    EXPECT_EQ(units.size(), c.units);
  }
  size_t bytes = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    bytes += units[i].data.size();
    if (i > 0) {
      // Each unit starts where the one before stopped, so together they cover the stream with no
      // gap or overlap.
      EXPECT_EQ(units[i].start, units[i - 1].stop) << "back to back, " << i;
    }
  }
  EXPECT_EQ(bytes, es.size()) << "every byte of the clip is pushed once";
}

// Some cases name the file "clip" without an extension, so the kind can only come from the stream
// headers.
INSTANTIATE_TEST_SUITE_P(
    Clips, CastpointClipReader,
    ::testing::Values(ReaderCase{"h264", "clip.h264", ClipKind::H264, 160, 120, 400000, 0, 0, 25},
                      ReaderCase{"m4v", "clip.m4v", ClipKind::MPEG4Video, 160, 120, 400000, 0, 0, 25},
                      ReaderCase{"m2v-b", "clip.m2v", ClipKind::MPEGVideo, 160, 120, 400000, 0, 0, 25},
                      ReaderCase{"m1v", "clip", ClipKind::MPEGVideo, 160, 120, 400000, 0, 0, 25},
                      ReaderCase{"aac", "clip", ClipKind::ADTS, 0, 0, 0, 44100, 1, 0},
                      ReaderCase{"ac3-51", "clip.ac3", ClipKind::AC3, 0, 0, 0, 48000, 6, 0},
                      ReaderCase{"mp2-32k", "clip", ClipKind::MPEGAudio, 0, 0, 0, 32000, 1, 0},
                      ReaderCase{"mp3", "clip.mp3", ClipKind::MPEGAudio, 0, 0, 0, 44100, 1, 0}),
    [](auto const& info) {
      // Test names may hold only letters, digits and underscores, so the '-' in a clip name
      // becomes '_'.
      std::string name = info.param.clip;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
}  // namespace castpoint_test
