// Frame headers: which candidates are Layer III frames, and the length and duration each gives.
#include <gtest/gtest.h>

#include <cstdint>

#include "mp3_frame_header.h"

namespace audiodemux {
namespace {

// length counts every byte of the frame, including its 4-byte header. mpeg2 is 1 for both MPEG-2
// and MPEG-2.5, as the last case expects.
struct HeaderCase {
  const char* name;
  uint8_t bytes[4];
  int sample_rate;
  int kbps;
  int channels;
  int mpeg2;
  int64_t length;
  int samples;
};

// MPEG-1 length is 144 × bit rate / rate, plus 1 when padded. For example, 144 × 128000 / 44100 =
// 417.96, which truncates to 417, or 418 padded. MPEG-2 and 2.5 use 72 and 576 samples, so 72 ×
// 64000 / 22050 gives 208, and 8 kbit/s at 8000 Hz gives 72, plus padding, 73.
const HeaderCase kFrames[] = {
    {"mpeg1_128k_44100_stereo", {0xFF, 0xFB, 0x90, 0x00}, 44100, 128, 2, 0, 417, 1152},
    {"mpeg1_128k_44100_padded", {0xFF, 0xFB, 0x92, 0x00}, 44100, 128, 2, 0, 418, 1152},
    {"mpeg1_320k_32000_mono", {0xFF, 0xFB, 0xE8, 0xC0}, 32000, 320, 1, 0, 1440, 1152},
    {"mpeg1_32k_48000_joint", {0xFF, 0xFB, 0x14, 0x40}, 48000, 32, 2, 0, 96, 1152},
    {"mpeg2_64k_22050_mono", {0xFF, 0xF3, 0x80, 0xC0}, 22050, 64, 1, 1, 208, 576},
    {"mpeg2_160k_16000_stereo", {0xFF, 0xF3, 0xE8, 0x00}, 16000, 160, 2, 1, 720, 576},
    {"mpeg25_8k_8000_mono_padded", {0xFF, 0xE3, 0x1A, 0xC0}, 8000, 8, 1, 1, 73, 576},
};

TEST(Mp3FrameHeader, ReadsRateBitRateChannelsAndLength) {
  for (const HeaderCase& c : kFrames) {
    SCOPED_TRACE(c.name);
    const auto header = Mp3FrameHeader::Parse(c.bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->sample_rate, c.sample_rate);
    EXPECT_EQ(header->kbps, c.kbps);
    EXPECT_EQ(header->Channels(), c.channels);
    EXPECT_EQ(header->mpeg2, c.mpeg2);
    EXPECT_EQ(header->FrameLength(), c.length);
    EXPECT_EQ(header->Samples(), c.samples);
    // Duration is exactly samples over rate, e.g. 1152 / 44100 s.
    EXPECT_DOUBLE_EQ(header->Seconds(), static_cast<double>(c.samples) / c.sample_rate);
  }
}

// Each case alters one field of the valid 128 kbit/s header, so each rejection is due to that
// field alone.
TEST(Mp3FrameHeader, RefusesWhatIsNotALayer3FrameWithALength) {
  const struct {
    const char* name;
    uint8_t bytes[4];
  } cases[] = {
      {"broken_sync", {0xFF, 0xDB, 0x90, 0x00}},
      {"layer_2", {0xFF, 0xFD, 0x90, 0x00}},
      {"layer_1", {0xFF, 0xFF, 0x90, 0x00}},
      {"reserved_layer", {0xFF, 0xF9, 0x90, 0x00}},
      {"reserved_version", {0xFF, 0xEB, 0x90, 0x00}},
      {"bit_rate_index_15", {0xFF, 0xFB, 0xF0, 0x00}},
      // Free format has no length in its header: indexing it would never advance.
      {"free_format", {0xFF, 0xFB, 0x00, 0x00}},
      {"sample_rate_index_3", {0xFF, 0xFB, 0x9C, 0x00}},
      {"zeros", {0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) EXPECT_FALSE(Mp3FrameHeader::Parse(c.bytes).has_value()) << c.name;
}

// ADTS bytes begin like an MPEG audio sync word, so Parse must refuse them on its own checks as
// well as IsAdtsHeader accepting them.
TEST(Mp3FrameHeader, TellsStartCodesAndAdtsHeadersFromMpegAudio) {
  const uint8_t pack[4] = {0x00, 0x00, 0x01, 0xBA};
  const uint8_t video_sequence[4] = {0x00, 0x00, 0x01, 0xB3};
  const uint8_t audio_stream[4] = {0x00, 0x00, 0x01, 0xC0};
  const uint8_t side_information[4] = {0x00, 0x00, 0x01, 0x2C};
  const uint8_t adts[4] = {0xFF, 0xF1, 0x50, 0x80};
  const uint8_t mp3[4] = {0xFF, 0xFB, 0x90, 0x00};
  EXPECT_TRUE(IsStartCode(pack));
  EXPECT_TRUE(IsStartCode(video_sequence));
  EXPECT_TRUE(IsStartCode(audio_stream));
  EXPECT_FALSE(IsStartCode(side_information));
  EXPECT_FALSE(IsStartCode(mp3));
  EXPECT_TRUE(IsAdtsHeader(adts));
  EXPECT_FALSE(IsAdtsHeader(mp3));
  EXPECT_FALSE(Mp3FrameHeader::Parse(adts).has_value());
}

// Header, sync-safe body size and footer: the bytes the sound starts after.
TEST(Mp3FrameHeader, MeasuresId3v2TagsBySyncSafeSizeAndFooter) {
  // length is the number of bytes before the sound, and 0 means no tag was found there.
  const struct {
    const char* name;
    uint8_t bytes[10];
    int64_t length;
  } cases[] = {
      {"empty", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, 10},
      {"body_of_200", {'I', 'D', '3', 4, 0, 0, 0, 0, 0x01, 0x48}, 210},
      {"largest_body", {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF},
      {"footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x01, 0x00}, 148},
      // Sizes whose bytes reach 0x80 are not sync-safe: no tag.
      {"size_not_sync_safe", {'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, 0},
      {"version_ff", {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0}, 0},
      {"frame_header", {0xFF, 0xFB, 0x90, 0x00, 0, 0, 0, 0, 0, 0}, 0},
      {"footer_itself", {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0}, 0},
  };
  // Each of the four size bytes gives 7 bits, so the largest body is 0x0FFFFFFF. The total is 10
  // header bytes plus the body, plus 10 more with the footer flag. For example, 0x01 × 128 + 0x48
  // = 200 gives 210, and a body of 128 with a footer gives 148.
  for (const auto& c : cases) EXPECT_EQ(Id3v2TagLength(c.bytes), c.length) << c.name;
}

}  // namespace
}  // namespace audiodemux
