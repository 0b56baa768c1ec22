// Encoders' information frames: found by their tags at the offsets each layout puts them, with the
// frame count when the tag carries one; frames of sound are not taken for them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mp3_info_frame.h"

namespace audiodemux {
namespace {

// A frame of `header` bytes' length with `tag` written at `at`, then flags and fields.
std::vector<uint8_t> Frame(const uint8_t header[4], size_t at, const char* tag, std::vector<uint8_t> fields) {
  const auto parsed = Mp3FrameHeader::Parse(header);
  std::vector<uint8_t> frame(static_cast<size_t>(parsed->FrameLength()), 0);
  std::memcpy(frame.data(), header, 4);
  std::memcpy(frame.data() + at, tag, 4);
  std::copy(fields.begin(), fields.end(), frame.begin() + at + 4);
  return frame;
}

TEST(Mp3InfoFrame, FindsEachTagWhereItsLayoutPutsIt) {
  const uint8_t mpeg1_stereo[4] = {0xFF, 0xFB, 0x90, 0x64};
  const uint8_t mpeg1_mono[4] = {0xFF, 0xFB, 0x90, 0xC4};
  const uint8_t mpeg2_stereo[4] = {0xFF, 0xF3, 0x80, 0x44};
  const uint8_t mpeg25_mono[4] = {0xFF, 0xE3, 0x80, 0xC4};
  const std::vector<uint8_t> frames_flag_and_count = {0, 0, 0, 0x0F, 0, 0, 0x01, 0x80};  // 384 frames
  const std::vector<uint8_t> no_frame_count = {0, 0, 0, 0x0E, 0, 0, 0x01, 0x80};
  // VBRI: version, delay, quality, bytes, then 1000 frames.
  const std::vector<uint8_t> vbri_fields = {0, 1, 0, 0, 0, 50, 0, 1, 0, 0, 0, 0, 0x03, 0xE8};
  const struct {
    const char* name;
    std::vector<uint8_t> frame;
    bool info;
    uint32_t frames;
  } cases[] = {
      {"info_mpeg1_stereo", Frame(mpeg1_stereo, 36, "Info", frames_flag_and_count), true, 384},
      {"xing_mpeg1_mono", Frame(mpeg1_mono, 21, "Xing", frames_flag_and_count), true, 384},
      {"xing_mpeg2_stereo", Frame(mpeg2_stereo, 21, "Xing", frames_flag_and_count), true, 384},
      {"info_mpeg25_mono", Frame(mpeg25_mono, 13, "Info", frames_flag_and_count), true, 384},
      {"xing_without_frame_count", Frame(mpeg1_stereo, 36, "Xing", no_frame_count), true, 0},
      {"vbri", Frame(mpeg1_stereo, 36, "VBRI", vbri_fields), true, 1000},
      {"xing_at_the_stereo_offset_of_a_mono_frame", Frame(mpeg1_mono, 36, "Xing", frames_flag_and_count),
       false, 0},
      {"tag_spelt_otherwise", Frame(mpeg1_stereo, 36, "info", frames_flag_and_count), false, 0},
      {"sound", Frame(mpeg1_stereo, 36, "\x12\x34\x56\x78", {}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = Mp3FrameHeader::Parse(c.frame.data());
    ASSERT_TRUE(header.has_value());
    const auto info = ReadInfoFrame(*header, c.frame.data(), c.frame.size());
    ASSERT_EQ(info.has_value(), c.info);
    if (info) {
      EXPECT_EQ(info->frames, c.frames);
    }
  }
}

TEST(Mp3InfoFrame, ReadsNothingPastTheFrame) {
  const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
  std::vector<uint8_t> frame(44, 0);
  std::memcpy(frame.data(), header, 4);
  std::memcpy(frame.data() + 36, "Xing\0\0\0\x0F", 8);
  // The flags promise a count the frame has no room for.
  const auto info = ReadInfoFrame(*Mp3FrameHeader::Parse(header), frame.data(), frame.size());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->frames, 0u);
  EXPECT_FALSE(ReadInfoFrame(*Mp3FrameHeader::Parse(header), frame.data(), 38).has_value());
}

}  // namespace
}  // namespace audiodemux
