// The MP3 splitter on its pull thread: what it finds in lame's files (beside ffprobe), what it
// delivers downstream, seeking, refusing what is not MP3, damaged and cut input, and the pull
// thread's commands (pause for a seek, stop while it waits).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <random>

#include "filter_graph.h"
#include "mp3_files.h"
#include "mp3_frame_header.h"
#include "mp3_info_frame.h"
#include "parser_input_pin.h"
#include "parser_output_pin.h"
#include "splitter_chain.h"

// The count of the runtime's live objects, which its module keeps; this program holds the filter
// graph's code without that module.
namespace dshow::runtime {
std::atomic<long>& live_objects() {
  static std::atomic<long> count{0};
  return count;
}
}  // namespace dshow::runtime

namespace audiodemux::testing {
namespace {

namespace fs = std::filesystem;

constexpr REFERENCE_TIME kUnits = 10'000'000;

REFERENCE_TIME FrameStart(const CMP3Splitter& splitter, size_t i) {
  return splitter.FrameStart(i);
}

// The bytes the index covers, from the first frame to the end of the last.
std::vector<uint8_t> IndexedBytes(const CMP3Splitter& splitter, const std::vector<uint8_t>& file,
                                  size_t from = 0) {
  const auto& index = splitter.Index();
  const auto begin = file.begin() + index[from].offset;
  const auto end = file.begin() + index.back().offset + index.back().size;
  return std::vector<uint8_t>(begin, end);
}

struct FileCase {
  const char* name;
  int rate;
  int channels;
  const char* lame_args;
};

const FileCase kFiles[] = {
    {"cbr128_44100_stereo", 44100, 2, "-b 128"},
    {"vbr_44100_stereo", 44100, 2, "-V 2"},
    {"cbr96_48000_mono", 48000, 1, "-b 96 -m m"},
    {"vbr_32000_stereo", 32000, 2, "-V 5"},
    {"mpeg2_22050_mono", 22050, 1, "-b 64 -m m"},
    {"mpeg25_11025_mono", 11025, 1, "-b 32 -m m"},
    {"id3v2_and_id3v1_tags", 44100, 2, "-b 160 --add-id3v2 --pad-id3v2-size 3000 --tt Tone --ta Tests"},
    {"no_lame_tag_frame", 48000, 2, "-b 192 -t"},
};

TEST(Mp3Splitter, IndexesAndDeliversLameFilesFrameForFrameAsFfprobeSeesThem) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    const fs::path file = MakeMp3(c.name, c.rate, c.channels, 8, c.lame_args);
    ASSERT_FALSE(file.empty()) << "ffmpeg or lame failed";
    const std::vector<ProbedFrame> packets = ProbePackets(file);
    const std::vector<ProbedFrame> frames = ProbeFrames(file);
    ASSERT_GT(packets.size(), 10u);
    ASSERT_GT(frames.size(), 10u);
    const std::vector<uint8_t> bytes = ReadFile(file);

    SplitterChain chain(file);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    const CMP3Splitter& splitter = *chain.splitter;
    const auto& index = splitter.Index();

    // Every frame ffprobe reads as a packet, at the same place, size and time. lame's information
    // frame (there unless -t) is no sound: ffprobe leaves it out, and so does the splitter.
    ASSERT_EQ(index.size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      ASSERT_EQ(index[i].offset, packets[i].pos) << "packet " << i;
      ASSERT_EQ(index[i].size, packets[i].size) << "packet " << i;
      const double ours = static_cast<double>(FrameStart(splitter, i));
      ASSERT_NEAR(ours, (packets[i].pts - packets[0].pts) * kUnits, 10) << "packet " << i;
    }
    // The decoded frames: the decoder may hold back the first ones (encoder delay), and moves the
    // time of the first it puts out; from the second on each lies at our time for its frame.
    size_t at = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      while (at < index.size() && index[at].offset != frames[i].pos) ++at;
      ASSERT_LT(at, index.size()) << "decoded frame " << i << " at " << frames[i].pos;
      if (i == 0) continue;
      const double ours = static_cast<double>(FrameStart(splitter, at));
      ASSERT_NEAR(ours, (frames[i].pts - packets[0].pts) * kUnits, 10) << "decoded frame " << i;
    }
    EXPECT_EQ(splitter.DataStart(), index[0].offset);
    const bool id3v1 = bytes.size() >= 128 && std::memcmp(&bytes[bytes.size() - 128], "TAG", 3) == 0;
    EXPECT_EQ(std::string(c.name).find("id3v1") != std::string::npos, id3v1);
    EXPECT_EQ(splitter.StreamLength(), static_cast<int64_t>(bytes.size()) - (id3v1 ? 128 : 0));
    EXPECT_EQ(splitter.Duration(), index.back().end_time);

    // The output type: MP3 audio with a 19-byte wave format.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(chain.SplitterOut()->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MP3);
    EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    ASSERT_EQ(mt.cbFormat, 19u);
    WAVEFORMATEX format;
    std::memcpy(&format, mt.pbFormat, sizeof(format));
    EXPECT_EQ(format.wFormatTag, 0x0055);
    EXPECT_EQ(format.nChannels, c.channels);
    EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(c.rate));
    EXPECT_EQ(format.nAvgBytesPerSec,
              static_cast<DWORD>(splitter.StreamLength() * kUnits / splitter.Duration()));
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.cbSize, 1);
    FreeMediaType(mt);

    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_TRUE(chain.WaitForEndOfStream());
    EXPECT_EQ(chain.DeliveredBytes(), IndexedBytes(splitter, bytes));
    std::lock_guard<std::mutex> lock(chain.pin->mutex);
    EXPECT_EQ(chain.pin->end_of_streams, 1);
    const auto& samples = chain.pin->samples;
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front().start, 0);
    EXPECT_TRUE(samples.front().discontinuity);
    // Whole frames per sample, each sample's times those of its frames, one after the other.
    size_t frame = 0;
    for (size_t s = 0; s < samples.size(); ++s) {
      SCOPED_TRACE("sample " + std::to_string(s));
      const Received& r = samples[s];
      ASSERT_LE(r.bytes.size(), static_cast<size_t>(kOutputBufferSize));
      EXPECT_EQ(r.start, FrameStart(splitter, frame));
      EXPECT_EQ(r.media_start, r.start);
      if (s > 0) {
        EXPECT_EQ(r.start, samples[s - 1].stop);
        EXPECT_FALSE(r.discontinuity);
      }
      size_t used = 0;
      while (used < r.bytes.size()) {
        ASSERT_LT(frame, index.size());
        ASSERT_TRUE(Mp3FrameHeader::Parse(&r.bytes[used]).has_value());
        used += index[frame++].size;
      }
      ASSERT_EQ(used, r.bytes.size());
      EXPECT_EQ(r.stop, FrameStart(splitter, frame));
    }
    EXPECT_EQ(frame, index.size());
  }
}

// One CBR stream made once and read from memory by the tests below.
std::vector<uint8_t> Cbr128() {
  const fs::path file = MakeMp3("cbr128_44100_stereo", 44100, 2, 8, "-b 128");
  return file.empty() ? std::vector<uint8_t>() : ReadFile(file);
}

TEST(Mp3Splitter, ReadsTheSameThroughReadsCutShort) {
  const std::vector<uint8_t> bytes = Cbr128();
  ASSERT_FALSE(bytes.empty());
  SplitterChain whole(bytes);
  ASSERT_EQ(whole.ConnectAll(), S_OK);
  SplitterChain cut(bytes);
  for (const auto& node : whole.splitter->Index()) cut.memory->cut_reads_at(node.offset, 1);
  ASSERT_EQ(cut.ConnectAll(), S_OK);
  EXPECT_EQ(cut.splitter->Index().size(), whole.splitter->Index().size());
  ASSERT_EQ(cut.Run(), S_OK);
  ASSERT_TRUE(cut.WaitForEndOfStream());
  EXPECT_EQ(cut.DeliveredBytes(), IndexedBytes(*whole.splitter, bytes));
}

// A tag of `size` bytes (as its header gives it) before the stream.
std::vector<uint8_t> WithId3v2(const std::vector<uint8_t>& stream, uint32_t size) {
  std::vector<uint8_t> out = {'I', 'D', '3', 3, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  out.resize(out.size() + size, 0);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

TEST(Mp3Splitter, FindsTheFirstFrameAfterAnId3v2TagOfAnySize) {
  const std::vector<uint8_t> bytes = Cbr128();
  ASSERT_FALSE(bytes.empty());
  for (uint32_t size : {0u, 1u, 200u, 4096u, 300000u}) {
    SCOPED_TRACE(size);
    SplitterChain chain(WithId3v2(bytes, size));
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    // The sound starts after lame's information frame.
    EXPECT_EQ(chain.splitter->DataStart(), 10 + size + Mp3FrameHeader::Parse(bytes.data())->FrameLength());
  }
}

TEST(Mp3Splitter, RefusesStreamsWithoutAWholeLayer3Frame) {
  std::vector<uint8_t> mp3 = Cbr128();
  ASSERT_FALSE(mp3.empty());
  const auto information = Mp3FrameHeader::Parse(mp3.data());
  ASSERT_TRUE(information.has_value());
  // ffmpeg given no audio writes its tags and an information frame, nothing else.
  const fs::path silent = ScratchFolder() / "ffmpeg_no_samples.mp3";
  ASSERT_TRUE(testing::Run("ffmpeg -nostdin -v error -y -f lavfi -i anullsrc=r=44100 -t 0 -c:a libmp3lame '" +
                           silent.string() + "'"));
  std::vector<uint8_t> far_off(70000, 0);
  far_off.insert(far_off.end(), mp3.begin(), mp3.end());
  std::vector<uint8_t> program_stream = {0x00, 0x00, 0x01, 0xBA};
  program_stream.insert(program_stream.end(), mp3.begin(), mp3.end());
  std::vector<uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC};
  adts.insert(adts.end(), mp3.begin(), mp3.end());
  std::vector<uint8_t> layer2(4000, 0);
  for (size_t i = 0; i < layer2.size(); i += 418)
    layer2[i] = 0xFF, layer2[i + 1] = 0xFD, layer2[i + 2] = 0x90;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"three_bytes", {0xFF, 0xFB, 0x90}},
      {"zeros", std::vector<uint8_t>(100000, 0)},
      {"first_frame_beyond_the_scan", far_off},
      {"mpeg_program_stream", program_stream},
      {"adts_aac", adts},
      {"layer_2_frames", layer2},
      {"tag_larger_than_the_stream", WithId3v2({}, 5000)},
      {"cut_to_300_bytes", std::vector<uint8_t>(mp3.begin(), mp3.begin() + 300)},
      {"information_frame_alone",
       std::vector<uint8_t>(mp3.begin(), mp3.begin() + information->FrameLength())},
      {"ffmpeg_with_no_samples", ReadFile(silent)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitterChain chain(c.bytes);
    EXPECT_TRUE(FAILED(chain.ConnectInput()));
    EXPECT_FALSE(chain.splitter->InputPin()->IsConnected());
    EXPECT_TRUE(chain.splitter->Index().empty());
  }
}

TEST(Mp3Splitter, ForgetsTheStreamWhenTheInputDisconnects) {
  std::vector<uint8_t> mp3 = Cbr128();
  ASSERT_FALSE(mp3.empty());
  SplitterChain chain(mp3);
  ASSERT_EQ(chain.ConnectInput(), S_OK);
  ASSERT_EQ(chain.SourceOut()->Disconnect(), S_OK);
  ASSERT_EQ(chain.SplitterIn()->Disconnect(), S_OK);
  EXPECT_TRUE(chain.splitter->Index().empty());
  // Another source, not MP3: the first one's header must not let it in.
  HRESULT hr = S_OK;
  auto* other = new dshow::runtime::FileSource(
      std::make_unique<dshow::runtime::MemoryByteSource>(std::vector<uint8_t>(50000, 0)), Mp3StreamType(),
      &hr);
  com::ComPtr<IBaseFilter> other_ref(other);
  EXPECT_TRUE(FAILED(other->GetPin(0)->Connect(chain.SplitterIn(), nullptr)));
  other->GetPin(0)->Disconnect();
  // And the first one again: indexed afresh.
  ASSERT_EQ(chain.ConnectInput(), S_OK);
  EXPECT_FALSE(chain.splitter->Index().empty());
}

// What ffprobe reads from `bytes` as packets, less two that are no sound: an encoder's
// information frame met after junk (ffprobe knows it only where the data begins), and the
// cut-off end of a last frame (the splitter delivers whole frames only).
std::vector<ProbedFrame> FfprobePackets(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path file = WriteScratch(name + ".mp3", bytes);
  std::vector<ProbedFrame> packets = ProbePackets(file);
  fs::remove(file);
  if (!packets.empty()) {
    const ProbedFrame& first = packets.front();
    const auto header = Mp3FrameHeader::Parse(&bytes[first.pos]);
    if (header && ReadInfoFrame(*header, &bytes[first.pos], static_cast<size_t>(first.size)))
      packets.erase(packets.begin());
  }
  if (!packets.empty()) {
    const ProbedFrame& last = packets.back();
    const auto header = Mp3FrameHeader::Parse(&bytes[last.pos]);
    if (header && header->FrameLength() > last.size) packets.pop_back();
  }
  return packets;
}

// The splitter over `bytes` against ffprobe: the same frames at the same offsets and sizes, the
// same bytes delivered, every time within 1 us of its sample count over the rate. A stream of
// which ffprobe reads no packet is refused at connect.
void ExpectFrames(const std::string& name, const std::vector<uint8_t>& bytes,
                  const std::vector<ProbedFrame>& packets) {
  SCOPED_TRACE(name);
  SplitterChain chain(bytes);
  if (packets.empty()) {
    EXPECT_TRUE(FAILED(chain.ConnectInput()));
    EXPECT_FALSE(chain.splitter->InputPin()->IsConnected());
    return;
  }
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  const CMP3Splitter& splitter = *chain.splitter;
  const auto& index = splitter.Index();
  ASSERT_EQ(index.size(), packets.size());
  const auto header = Mp3FrameHeader::Parse(&bytes[splitter.DataStart()]);
  ASSERT_TRUE(header.has_value());
  const double units_per_frame = static_cast<double>(header->Samples()) * kUnits / header->sample_rate;
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(index[i].offset, packets[i].pos) << "packet " << i;
    ASSERT_EQ(index[i].size, packets[i].size) << "packet " << i;
    ASSERT_NEAR(static_cast<double>(splitter.FrameStart(i)), i * units_per_frame, 10) << "packet " << i;
    ASSERT_NEAR(static_cast<double>(splitter.FrameStart(i)), (packets[i].pts - packets[0].pts) * kUnits, 10)
        << "packet " << i;
    expected.insert(expected.end(), bytes.begin() + packets[i].pos,
                    bytes.begin() + packets[i].pos + packets[i].size);
  }
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  EXPECT_EQ(chain.DeliveredBytes(), expected);
  std::lock_guard<std::mutex> lock(chain.pin->mutex);
  size_t frame = 0;
  for (const Received& r : chain.pin->samples) {
    EXPECT_EQ(r.start, splitter.FrameStart(frame));
    for (size_t used = 0; used < r.bytes.size() && frame < index.size();) used += index[frame++].size;
    EXPECT_EQ(r.stop, splitter.FrameStart(frame));
  }
  EXPECT_EQ(frame, index.size());
}

void ExpectSameAsFfprobe(const std::string& name, const std::vector<uint8_t>& bytes) {
  ExpectFrames(name, bytes, FfprobePackets(name, bytes));
}

// An ID3v2 tag of `body` (its size in the sync-safe form), with a footer when asked.
std::vector<uint8_t> Id3v2Tag(const std::vector<uint8_t>& body, bool footer) {
  const auto size = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> head = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
  for (int shift = 21; shift >= 0; shift -= 7) head.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
  std::vector<uint8_t> tag = head;
  tag.insert(tag.end(), body.begin(), body.end());
  if (footer) {
    head[0] = '3', head[1] = 'D', head[2] = 'I';
    tag.insert(tag.end(), head.begin(), head.end());
  }
  return tag;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Taggers write several ID3v2 tags in a row, with footers and sizes above 127 in the sync-safe
// form; the sound starts after the last of them, as ffprobe finds it, even when a tag holds what
// reads as frames.
TEST(Mp3Splitter, SkipsEveryId3v2TagBeforeTheSound) {
  const std::vector<uint8_t> stream = Cbr128();
  ASSERT_FALSE(stream.empty());
  // Three whole frames of the stream (after lame's information frame), as a tag's picture might
  // hold them.
  int64_t at = Mp3FrameHeader::Parse(stream.data())->FrameLength() + 10 * 417;
  while (!Mp3FrameHeader::Parse(&stream[at])) ++at;
  int64_t end = at;
  for (int i = 0; i < 3; ++i) end += Mp3FrameHeader::Parse(&stream[end])->FrameLength();
  const std::vector<uint8_t> frames(stream.begin() + at, stream.begin() + end);
  const std::vector<uint8_t> text(300, 'x');
  const struct {
    const char* name;
    std::vector<uint8_t> tags;
  } cases[] = {
      {"two_tags", Joined({Id3v2Tag(text, false), Id3v2Tag(frames, false)})},
      {"footer_then_frames", Joined({Id3v2Tag(text, true), Id3v2Tag(frames, false)})},
      {"three_tags_with_footers",
       Joined({Id3v2Tag({}, true), Id3v2Tag(frames, true), Id3v2Tag(text, false)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Joined({c.tags, stream});
    ExpectSameAsFfprobe(c.name, bytes);
    SplitterChain chain(bytes);
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    EXPECT_EQ(chain.splitter->DataStart(),
              static_cast<int64_t>(c.tags.size()) + Mp3FrameHeader::Parse(stream.data())->FrameLength());
  }
}

// Offsets of the frames in `bytes` as ffprobe finds them.
std::vector<int64_t> FrameOffsets(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::vector<int64_t> offsets;
  for (const ProbedFrame& p : FfprobePackets(name, bytes)) offsets.push_back(p.pos);
  return offsets;
}

// ffprobe takes any sync word after damage for a frame, where the splitter wants a second header
// to confirm it; the two agree when the damaged frames hold none. The index of the first of `count`
// frames in a row from `from` that hold no sync word past their header.
size_t FramesWithoutSyncWords(const std::vector<uint8_t>& bytes, const std::vector<int64_t>& frames,
                              size_t from, size_t count) {
  size_t run = 0;
  for (size_t i = from; i + 1 < frames.size(); ++i) {
    bool sync = false;
    for (int64_t at = frames[i] + 1; at + 1 < frames[i + 1] && !sync; ++at)
      sync = bytes[at] == 0xFF && (bytes[at + 1] & 0xE0) == 0xE0;
    run = sync ? 0 : run + 1;
    if (run == count) return i + 1 - count;
  }
  return from;
}

std::vector<uint8_t> Overwritten(std::vector<uint8_t> bytes, int64_t at, const std::vector<uint8_t>& with) {
  std::copy(with.begin(), with.end(), bytes.begin() + at);
  return bytes;
}

std::vector<uint8_t> Inserted(std::vector<uint8_t> bytes, int64_t at, const std::vector<uint8_t>& with) {
  bytes.insert(bytes.begin() + at, with.begin(), with.end());
  return bytes;
}

std::vector<uint8_t> Erased(std::vector<uint8_t> bytes, int64_t at, int64_t count) {
  bytes.erase(bytes.begin() + at, bytes.begin() + at + count);
  return bytes;
}

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(Mp3Splitter, DeliversWhatFfprobeReadsFromMadeAndDamagedFiles) {
  const fs::path lame_cbr = MakeMp3("cbr128_44100_stereo", 44100, 2, 8, "-b 128");
  const fs::path lame_vbr = MakeMp3("vbr_44100_stereo", 44100, 2, 8, "-V 2");
  const fs::path lame_bare = MakeMp3("no_lame_tag_frame", 48000, 2, 8, "-b 192 -t");
  const fs::path lame_mpeg2 = MakeMp3("mpeg2_22050_mono", 22050, 1, 8, "-b 64 -m m");
  const fs::path lame_mpeg25 = MakeMp3("mpeg25_8000_mono_vbr", 8000, 1, 8, "-V 6 -m m");
  const fs::path ffmpeg_info = MakeMp3WithFfmpeg("ffmpeg_vbr", 44100, 2, 6, "-q:a 4");
  const fs::path ffmpeg_bare = MakeMp3WithFfmpeg("ffmpeg_cbr_bare", 32000, 1, 6, "-b:a 64k -write_xing 0");
  for (const fs::path& file :
       {lame_cbr, lame_vbr, lame_bare, lame_mpeg2, lame_mpeg25, ffmpeg_info, ffmpeg_bare})
    ASSERT_FALSE(file.empty()) << "ffmpeg or lame failed";
  const std::vector<uint8_t> cbr = ReadFile(lame_cbr);
  const std::vector<uint8_t> vbr = ReadFile(lame_vbr);
  const std::vector<uint8_t> mpeg2 = ReadFile(lame_mpeg2);
  const std::vector<int64_t> cbr_frames = FrameOffsets("cbr", cbr);
  const std::vector<int64_t> vbr_frames = FrameOffsets("vbr", vbr);
  const std::vector<int64_t> mpeg2_frames = FrameOffsets("mpeg2", mpeg2);
  ASSERT_GT(cbr_frames.size(), 300u);
  ASSERT_GT(vbr_frames.size(), 300u);
  ASSERT_GT(mpeg2_frames.size(), 100u);
  const int64_t cbr_middle = cbr_frames[FramesWithoutSyncWords(cbr, cbr_frames, cbr_frames.size() / 2, 1)];
  const int64_t vbr_middle = vbr_frames[FramesWithoutSyncWords(vbr, vbr_frames, vbr_frames.size() / 2, 1)];
  const int64_t mpeg2_middle =
      mpeg2_frames[FramesWithoutSyncWords(mpeg2, mpeg2_frames, mpeg2_frames.size() / 2, 1)];
  const size_t cbr_pair = FramesWithoutSyncWords(cbr, cbr_frames, cbr_frames.size() / 2, 2);
  std::mt19937 random(17);
  // Junk that holds a sync word whose frame length leads into more junk.
  std::vector<uint8_t> junk = RandomBytes(random, 400);
  junk = Inserted(junk, 400, {0xFF, 0xFB, 0x90, 0x64});
  junk = Inserted(junk, junk.size(), RandomBytes(random, 300));

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"lame_cbr_with_info_frame", cbr},
      {"lame_vbr_with_info_frame", vbr},
      {"lame_without_info_frame", ReadFile(lame_bare)},
      {"lame_mpeg2", mpeg2},
      {"lame_mpeg25_vbr", ReadFile(lame_mpeg25)},
      {"ffmpeg_with_info_frame", ReadFile(ffmpeg_info)},
      {"ffmpeg_without_info_frame", ReadFile(ffmpeg_bare)},
      {"cbr_four_bytes_damaged_on_a_header", Overwritten(cbr, cbr_middle, {0x12, 0x34, 0x56, 0x78})},
      {"vbr_four_bytes_damaged_on_a_header", Overwritten(vbr, vbr_middle, {0x12, 0x34, 0x56, 0x78})},
      {"vbr_four_bytes_damaged_inside_a_frame", Overwritten(vbr, vbr_middle + 100, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"mpeg2_four_bytes_damaged_on_a_header", Overwritten(mpeg2, mpeg2_middle, {0, 0, 0, 0})},
      {"cbr_two_headers_in_a_row_damaged", Overwritten(Overwritten(cbr, cbr_frames[cbr_pair], {0, 0, 0, 0}),
                                                       cbr_frames[cbr_pair + 1], {0, 0, 0, 0})},
      {"cbr_one_byte_missing", Erased(cbr, cbr_middle - 1, 1)},
      {"cbr_one_byte_extra", Inserted(cbr, cbr_middle, {0x55})},
      {"cbr_three_bytes_extra", Inserted(cbr, cbr_middle, {0x55, 0x55, 0x55})},
      {"vbr_a_kilobyte_of_zeros_between_frames", Inserted(vbr, vbr_middle, std::vector<uint8_t>(1024, 0))},
      {"false_sync_in_leading_junk", Inserted(cbr, 0, junk)},
      {"start_code_and_adts_bytes_before_the_first_frame",
       Inserted(cbr, 0, {0x12, 0x00, 0x00, 0x01, 0xBA, 0xFF, 0xF1, 0x50, 0x80})},
  };
  for (const auto& c : cases) ExpectSameAsFfprobe(c.name, c.bytes);
}

// A stream cut anywhere, at its head (as a capture begins) or its tail: the whole frames that
// remain, as ffprobe reads them from the whole file (ffprobe refuses some short cuts outright: it
// looks for a third frame before it reads the first). A first frame needs a header after it or
// the end of the data right after it; without one, the stream is refused.
TEST(Mp3Splitter, DeliversTheWholeFramesOfStreamsCutAnywhere) {
  const fs::path file = MakeMp3("vbr_44100_stereo", 44100, 2, 8, "-V 2");
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> bytes = ReadFile(file);
  const std::vector<ProbedFrame> whole = FfprobePackets("vbr", bytes);
  ASSERT_GT(whole.size(), 100u);
  const int64_t size = static_cast<int64_t>(bytes.size());
  ASSERT_EQ(whole.back().pos + whole.back().size, size);
  std::vector<int64_t> offsets = {1,
                                  3,
                                  300,
                                  whole[0].pos - 1,
                                  whole[0].pos,
                                  whole[0].pos + 3,
                                  whole[0].pos + 4,
                                  whole[1].pos,
                                  whole[1].pos + 2,
                                  whole[1].pos + 4,
                                  whole[2].pos - 1,
                                  whole[50].pos,
                                  whole[whole.size() - 2].pos,
                                  whole.back().pos - 2,
                                  whole.back().pos + 5};
  std::mt19937 random(1);
  for (int i = 0; i < 30; ++i) offsets.push_back(static_cast<int64_t>(random() % bytes.size()));
  for (int64_t at : offsets) {
    std::vector<ProbedFrame> head, tail;
    for (const ProbedFrame& p : whole) {
      if (p.pos >= at) tail.push_back(p);
      if (p.pos + p.size <= at) head.push_back(p);
    }
    const int64_t head_end = head.empty() ? 0 : head.back().pos + head.back().size;
    if (head.size() == 1 && head_end != at && at - head_end < 4) head.clear();
    for (ProbedFrame& p : tail) p.pos -= at;
    ExpectFrames("head_cut_at_" + std::to_string(at), std::vector<uint8_t>(bytes.begin() + at, bytes.end()),
                 tail);
    ExpectFrames("tail_cut_at_" + std::to_string(at), std::vector<uint8_t>(bytes.begin(), bytes.begin() + at),
                 head);
  }
}

TEST(Mp3Splitter, RefusesRandomBytes) {
  std::mt19937 random(1234);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    SplitterChain chain(RandomBytes(random, 100000));
    EXPECT_TRUE(FAILED(chain.ConnectInput()));
    EXPECT_TRUE(chain.splitter->Index().empty());
  }
}

// The encoder's frame count gives the duration: a frame lost to damage leaves a gap in the index,
// not in the recording's length.
TEST(Mp3Splitter, TakesTheDurationFromTheInformationFrame) {
  const fs::path file = MakeMp3("vbr_44100_stereo", 44100, 2, 8, "-V 2");
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> bytes = ReadFile(file);
  const std::vector<int64_t> frames = FrameOffsets("vbr", bytes);
  ASSERT_GT(frames.size(), 100u);
  const double whole = frames.size() * 1152.0 * kUnits / 44100;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t frames;
  } cases[] = {
      {"whole", bytes, frames.size()},
      {"one_header_damaged", Overwritten(bytes, frames[100], {0, 0, 0, 0}), frames.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitterChain chain(c.bytes);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    EXPECT_EQ(chain.splitter->Index().size(), c.frames);
    EXPECT_NEAR(static_cast<double>(chain.splitter->Duration()), whole, 1);
    com::ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(chain.SplitterOut()->QueryInterface(IID_IMediaSeeking,
                                                  reinterpret_cast<void**>(seeking.GetAddressOf())),
              S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, chain.splitter->Duration());
  }
}

// An hour of 11025 Hz MPEG-2.5 frames, each 52244.898 units long: the last sample still ends at
// the stream's exact sample count over the rate.
TEST(Mp3Splitter, TimesDoNotDriftOverAnHour) {
  const uint8_t header[4] = {0xFF, 0xE3, 0x10, 0xC0};  // MPEG-2.5 Layer III, 8 kbit/s, 11025 Hz, mono
  const auto parsed = Mp3FrameHeader::Parse(header);
  ASSERT_TRUE(parsed.has_value());
  const int64_t length = parsed->FrameLength();
  const size_t count = 3600 * 11025 / 576 + 1;
  std::vector<uint8_t> bytes(count * length, 0);
  for (size_t i = 0; i < count; ++i) std::copy(header, header + 4, bytes.begin() + i * length);
  SplitterChain chain(bytes);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  ASSERT_EQ(chain.splitter->Index().size(), count);
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  std::lock_guard<std::mutex> lock(chain.pin->mutex);
  ASSERT_GT(chain.pin->samples.size(), 100u);
  const double exact = count * 576.0 * kUnits / 11025;
  EXPECT_NEAR(static_cast<double>(chain.pin->samples.back().stop), exact, 1);
  EXPECT_NEAR(static_cast<double>(chain.splitter->Duration()), exact, 1);
}

TEST(Mp3Splitter, EndsTheStreamAtAReadThatFails) {
  const std::vector<uint8_t> bytes = Cbr128();
  ASSERT_FALSE(bytes.empty());
  SplitterChain chain(bytes);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  const auto& index = chain.splitter->Index();
  chain.memory->fail_reads_at(index[120].offset + 10, E_FAIL);
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  // Nothing past the failure, nothing lost before the sample it fell in.
  const std::vector<uint8_t> got = chain.DeliveredBytes();
  EXPECT_LE(got.size(), static_cast<size_t>(index[120].offset - index[0].offset));
  EXPECT_GE(got.size(), static_cast<size_t>(index[120].offset - index[0].offset) - kOutputBufferSize);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + index[0].offset));
}

// Seeks land on the frame that holds the time; times count from the seek's start (the frame's own
// start less it, at or below 0), media times stay absolute.
TEST(Mp3Splitter, SeeksToTheFrameHoldingTheTime) {
  const std::vector<uint8_t> bytes = Cbr128();
  ASSERT_FALSE(bytes.empty());
  SplitterChain chain(bytes);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  const CMP3Splitter& splitter = *chain.splitter;
  const auto& index = splitter.Index();
  const REFERENCE_TIME frame = index[0].end_time;
  const struct {
    const char* name;
    REFERENCE_TIME time;
    size_t frame;
  } cases[] = {
      {"start", 0, 0},
      {"inside_the_first_frame", frame / 2, 0},
      {"end_of_frame_99", index[99].end_time, 99},
      {"just_after_frame_99", index[99].end_time + 1, 100},
      {"three_seconds", 3 * kUnits, static_cast<size_t>(3 * kUnits / frame)},
      {"beyond_the_end", splitter.Duration() + 5 * kUnits, index.size() - 1},
  };
  for (bool running : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (running ? " while running" : " while stopped"));
      ASSERT_EQ(chain.Stop(), S_OK);
      chain.pin->Clear();
      if (running) {
        ASSERT_EQ(chain.Run(), S_OK);
        ASSERT_TRUE(chain.WaitForEndOfStream());
        chain.pin->Clear();
      }
      ASSERT_EQ(chain.SeekTo(c.time), S_OK);
      if (!running) {
        // Stopped: only the position moves, nothing is flushed.
        EXPECT_EQ(chain.pin->begin_flushes, 0);
        ASSERT_EQ(chain.Run(), S_OK);
      } else {
        EXPECT_EQ(chain.pin->begin_flushes, 1);
        EXPECT_EQ(chain.pin->end_flushes, 1);
      }
      ASSERT_TRUE(chain.WaitForEndOfStream());
      std::lock_guard<std::mutex> lock(chain.pin->mutex);
      ASSERT_FALSE(chain.pin->samples.empty());
      const Received& first = chain.pin->samples.front();
      ASSERT_GE(first.bytes.size(), 4u);
      EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.begin() + index[c.frame].size,
                             bytes.begin() + index[c.frame].offset));
      EXPECT_EQ(first.start, splitter.FrameStart(c.frame) - c.time);
      EXPECT_EQ(first.media_start, splitter.FrameStart(c.frame));
      EXPECT_TRUE(first.discontinuity);
      EXPECT_EQ(chain.pin->end_of_streams, 1);
    }
  }
}

// After a seek the first sample starts where its first frame starts in the stream, less the seek
// start (below 0 inside a frame), as ffprobe places that frame; every later one follows on where
// the one before stopped, to the stream's end.
TEST(Mp3Splitter, TimesAfterASeekCountFromTheSeekStartAndFollowOnWithoutGaps) {
  const struct {
    const char* name;
    int rate;
    int channels;
    const char* lame_args;
    REFERENCE_TIME seek;
    REFERENCE_TIME first_start;  // the frame's start less the seek's, from its sample count
  } cases[] = {
      // Frame 191 of 1152 samples: 4.989388 s.
      {"cbr128_44100_stereo", 44100, 2, "-b 128", 5 * kUnits, 49'893'878 - 5 * kUnits},
      {"cbr128_44100_stereo", 44100, 2, "-b 128", kUnits / 20, 261'224 - kUnits / 20},
      // Frame 27 of 576 samples at 8 kHz: 1.944 s.
      {"cbr16_8000_mono", 8000, 1, "-b 16 -m m", 2 * kUnits, 19'440'000 - 2 * kUnits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.seek));
    const fs::path file = MakeMp3(c.name, c.rate, c.channels, 8, c.lame_args);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> bytes = ReadFile(file);
    const std::vector<ProbedFrame> packets = ProbePackets(file);
    SplitterChain chain(bytes);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    const CMP3Splitter& splitter = *chain.splitter;
    ASSERT_EQ(splitter.Index().size(), packets.size());
    ASSERT_EQ(chain.SeekTo(c.seek), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_TRUE(chain.WaitForEndOfStream());

    std::lock_guard<std::mutex> lock(chain.pin->mutex);
    ASSERT_FALSE(chain.pin->samples.empty());
    const Received& first = chain.pin->samples.front();
    EXPECT_EQ(first.start, c.first_start);
    // ffprobe has a frame at that time, and the sample begins with its bytes.
    const auto at = std::find_if(packets.begin(), packets.end(), [&](const ProbedFrame& p) {
      return std::abs((p.pts - packets[0].pts) * kUnits - static_cast<double>(c.first_start + c.seek)) <= 10;
    });
    ASSERT_NE(at, packets.end());
    ASSERT_GE(first.bytes.size(), static_cast<size_t>(at->size));
    EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.begin() + at->size, bytes.begin() + at->pos));
    REFERENCE_TIME next = first.start;
    size_t delivered = 0;
    for (const Received& r : chain.pin->samples) {
      EXPECT_EQ(r.start, next);
      EXPECT_EQ(r.media_start, r.start + c.seek);
      EXPECT_EQ(r.media_stop, r.stop + c.seek);
      next = r.stop;
      delivered += r.bytes.size();
    }
    EXPECT_EQ(next, splitter.Duration() - c.seek);
    EXPECT_EQ(static_cast<int64_t>(delivered),
              splitter.Index().back().offset + splitter.Index().back().size - at->pos);
  }
}

// Two recordings of 3 s to join end to end: 44.1 kHz stereo, then 24 kHz mono.
std::pair<fs::path, fs::path> RecordingsToJoin() {
  return {MakeMp3("join_44100_stereo", 44100, 2, 3, "-b 128"),
          MakeMp3("join_24000_mono", 24000, 1, 3, "-b 64 -m m")};
}

// Recordings joined end to end (cat) with other rates and channel counts. Each sample holds
// frames of one format; the first of each later part carries its type, asked of downstream first.
TEST(Mp3Splitter, PlaysOnThroughChangesOfRateAndChannelsWithTheNewTypes) {
  const auto [a, b] = RecordingsToJoin();
  ASSERT_FALSE(a.empty() || b.empty());
  const std::vector<uint8_t> bytes = Joined({ReadFile(a), ReadFile(b), ReadFile(a)});
  const fs::path joined = WriteScratch("joined.mp3", bytes);
  // ffprobe reads every frame of all three parts, the later parts' information frames too.
  const std::vector<ProbedFrame> packets = FfprobePackets("joined", bytes);
  const size_t a_frames = ProbePackets(a).size(), b_frames = ProbePackets(b).size() + 1;
  ASSERT_EQ(packets.size(), a_frames + b_frames + a_frames + 1);

  SplitterChain chain(bytes);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  const CMP3Splitter& splitter = *chain.splitter;
  ASSERT_EQ(splitter.Index().size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(splitter.Index()[i].offset, packets[i].pos) << "packet " << i;
    ASSERT_EQ(splitter.Index()[i].size, packets[i].size) << "packet " << i;
  }
  // Each part's times from its own sample count and rate.
  const REFERENCE_TIME b_start = (a_frames * 1152 * kUnits + 22050) / 44100;
  const REFERENCE_TIME a2_start = b_start + (b_frames * 576 * kUnits + 12000) / 24000;
  const REFERENCE_TIME end = a2_start + ((a_frames + 1) * 1152 * kUnits + 22050) / 44100;
  EXPECT_EQ(splitter.Duration(), end);

  std::vector<int> rates;
  chain.pin->accepts = [&](const CMediaType& type) {
    rates.push_back(reinterpret_cast<const WAVEFORMATEX*>(type.Format())->nSamplesPerSec);
    return true;
  };
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  std::vector<uint8_t> expected;
  for (const ProbedFrame& p : packets)
    expected.insert(expected.end(), bytes.begin() + p.pos, bytes.begin() + p.pos + p.size);
  EXPECT_EQ(chain.DeliveredBytes(), expected);
  std::lock_guard<std::mutex> lock(chain.pin->mutex);
  // Asked by QueryAccept, and again as the sample arrives with its type.
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  EXPECT_EQ(rates, (std::vector<int>{24000, 44100}));
  std::vector<std::pair<REFERENCE_TIME, std::pair<int, int>>> changes;
  REFERENCE_TIME next = 0;
  for (const Received& r : chain.pin->samples) {
    EXPECT_EQ(r.start, next);
    next = r.stop;
    if (r.new_format.empty()) continue;
    ASSERT_EQ(r.new_format.size(), 19u);
    WAVEFORMATEX format;
    std::memcpy(&format, r.new_format.data(), sizeof format);
    EXPECT_EQ(format.wFormatTag, 0x0055);
    changes.push_back({r.start, {static_cast<int>(format.nSamplesPerSec), format.nChannels}});
  }
  EXPECT_EQ(next, end);
  using Change = std::pair<REFERENCE_TIME, std::pair<int, int>>;
  EXPECT_EQ(changes, (std::vector<Change>{{b_start, {24000, 1}}, {a2_start, {44100, 2}}}));
}

// A seek into another part than the one downstream last heard of starts with that part's type;
// within that part no type is sent again.
TEST(Mp3Splitter, ASeekIntoAnotherFormatStartsWithItsType) {
  const auto [a, b] = RecordingsToJoin();
  ASSERT_FALSE(a.empty() || b.empty());
  SplitterChain chain(Joined({ReadFile(a), ReadFile(b)}));
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  const REFERENCE_TIME b_start = chain.splitter->Formats().at(1).start;
  const struct {
    const char* name;
    REFERENCE_TIME time;
    int announced_rate;  // 0: none
  } seeks[] = {
      {"into the second part", b_start + kUnits, 24000},
      {"within it", b_start + kUnits / 2, 0},
      // Each run plays to the end, in the second part.
      {"back to the first", kUnits, 44100},
      // A downstream connected afresh knows the first part's type only.
      {"into the second after a new connection", b_start + kUnits, 24000},
  };
  for (const auto& c : seeks) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chain.Stop(), S_OK);
    if (std::string(c.name).find("connection") != std::string::npos) {
      ASSERT_EQ(chain.SplitterOut()->Disconnect(), S_OK);
      ASSERT_EQ(chain.SinkIn()->Disconnect(), S_OK);
      ASSERT_EQ(chain.ConnectOutput(), S_OK);
    }
    chain.pin->Clear();
    ASSERT_EQ(chain.SeekTo(c.time), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_TRUE(chain.WaitForEndOfStream());
    std::lock_guard<std::mutex> lock(chain.pin->mutex);
    ASSERT_FALSE(chain.pin->samples.empty());
    const Received& first = chain.pin->samples.front();
    EXPECT_LE(first.start, 0);
    if (c.announced_rate == 0) {
      EXPECT_TRUE(first.new_format.empty());
      continue;
    }
    ASSERT_EQ(first.new_format.size(), 19u);
    WAVEFORMATEX format;
    std::memcpy(&format, first.new_format.data(), sizeof format);
    EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(c.announced_rate));
  }
}

// Downstream that cannot take the new format stops the stream with EC_ERRORABORT and no end of
// stream, after every frame of the format it took.
TEST(Mp3Splitter, ADownstreamRefusingAChangeOfFormatStopsTheStreamWithAnError) {
  const auto [a, b] = RecordingsToJoin();
  ASSERT_FALSE(a.empty() || b.empty());
  const std::vector<uint8_t> first = ReadFile(a);
  SplitterChain chain(Joined({first, ReadFile(b)}));
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  com::ComPtr<dshow::runtime::FilterGraph> graph;
  graph.Attach(new dshow::runtime::FilterGraph());
  ASSERT_EQ(graph->AddFilter(chain.source, u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(chain.splitter, u"splitter"), S_OK);
  ASSERT_EQ(graph->AddFilter(chain.sink, u"sink"), S_OK);
  chain.pin->accepts = [](const CMediaType& type) {
    return reinterpret_cast<const WAVEFORMATEX*>(type.Format())->nSamplesPerSec == 44100;
  };
  ASSERT_EQ(chain.Run(), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(graph->GetEvent(&code, &p1, &p2, 10000), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(p1), VFW_E_TYPE_NOT_ACCEPTED);
  graph->FreeEventParams(code, p1, p2);
  ASSERT_EQ(chain.Stop(), S_OK);
  const auto& index = chain.splitter->Index();
  const size_t a_frames = ProbePackets(a).size();
  EXPECT_EQ(chain.DeliveredBytes(), std::vector<uint8_t>(first.begin() + index[0].offset, first.end()));
  std::lock_guard<std::mutex> lock(chain.pin->mutex);
  EXPECT_EQ(chain.pin->end_of_streams, 0);
  EXPECT_EQ(chain.pin->samples.back().stop, (a_frames * 1152 * kUnits + 22050) / 44100);
  for (const Received& r : chain.pin->samples) EXPECT_TRUE(r.new_format.empty());
}

TEST(Mp3Splitter, SeekRestartsTheFlowAfterTheEnd) {
  const std::vector<uint8_t> bytes = Cbr128();
  ASSERT_FALSE(bytes.empty());
  SplitterChain chain(bytes);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  const size_t delivered = chain.DeliveredBytes().size();
  chain.pin->Clear();
  ASSERT_EQ(chain.SeekTo(0), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  EXPECT_EQ(chain.DeliveredBytes().size(), delivered);
}

TEST(Mp3Splitter, RestartWithoutSeekAfterTheEndSendsOnlyEndOfStream) {
  const std::vector<uint8_t> bytes = Cbr128();
  ASSERT_FALSE(bytes.empty());
  SplitterChain chain(bytes);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  ASSERT_EQ(chain.Stop(), S_OK);
  chain.pin->Clear();
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  EXPECT_TRUE(chain.DeliveredBytes().empty());
}

TEST(Mp3Splitter, DownstreamRefusingMoreEndsTheLoopWithoutEndOfStreamUntilARestart) {
  const std::vector<uint8_t> bytes = Cbr128();
  ASSERT_FALSE(bytes.empty());
  SplitterChain chain(bytes);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  chain.pin->receive_result = S_FALSE;
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.pin->WaitFor([&] { return !chain.pin->samples.empty(); }));
  ASSERT_EQ(chain.Stop(), S_OK);
  ASSERT_EQ(chain.pin->samples.size(), 1u);
  EXPECT_EQ(chain.pin->end_of_streams, 0);

  // Started again, the stream goes on after the refused sample, marked as a break in the flow.
  const Received refused = chain.pin->samples.front();
  chain.pin->Clear();
  chain.pin->receive_result = S_OK;
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.WaitForEndOfStream());
  std::lock_guard<std::mutex> lock(chain.pin->mutex);
  ASSERT_FALSE(chain.pin->samples.empty());
  EXPECT_TRUE(chain.pin->samples.front().discontinuity);
  EXPECT_EQ(chain.pin->samples.front().media_start, refused.media_stop);
  std::vector<uint8_t> all = refused.bytes;
  for (const Received& r : chain.pin->samples) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  EXPECT_EQ(all, IndexedBytes(*chain.splitter, bytes));
}

// Stop and seeks while every buffer is held downstream and the thread waits for one.
TEST(Mp3Splitter, StopAndSeekReturnWhileThePullThreadWaitsForABuffer) {
  const std::vector<uint8_t> bytes = Cbr128();
  ASSERT_FALSE(bytes.empty());
  SplitterChain chain(bytes);
  ASSERT_EQ(chain.ConnectAll(), S_OK);
  chain.pin->hold_samples = true;
  ASSERT_EQ(chain.Run(), S_OK);
  ASSERT_TRUE(chain.pin->WaitFor([&] { return chain.pin->samples.size() == kOutputBuffers; }));

  auto seek = std::async(std::launch::async, [&] { return chain.SeekTo(2 * kUnits); });
  ASSERT_EQ(seek.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(seek.get(), S_OK);
  ASSERT_TRUE(chain.pin->WaitFor([&] { return chain.pin->samples.size() == 2 * kOutputBuffers; }));

  // The splitter alone, as if downstream were not told: it must not wait for its buffers back.
  auto stop = std::async(std::launch::async, [&] { return chain.splitter->Stop(); });
  const bool returned = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  chain.pin->ReleaseHeld();
  ASSERT_TRUE(returned);
  EXPECT_EQ(stop.get(), S_OK);
  EXPECT_EQ(chain.pin->end_of_streams, 0);
}

TEST(Mp3Splitter, PauseWithoutInputSendsOneEndOfStream) {
  SplitterChain chain(std::vector<uint8_t>{});
  chain.splitter->GetPin(0);
  ASSERT_EQ(chain.splitter->Pause(), S_OK);
  ASSERT_EQ(chain.splitter->Run(0), S_OK);
  ASSERT_EQ(chain.splitter->Pause(), S_OK);
  EXPECT_EQ(chain.pin->end_of_streams, 0);  // the output is not connected: nothing reaches the sink
  ASSERT_EQ(chain.splitter->Stop(), S_OK);

  // Connected downstream but not upstream: possible only by connecting first, then dropping the input.
  SplitterChain connected(Cbr128());
  ASSERT_EQ(connected.ConnectAll(), S_OK);
  ASSERT_EQ(connected.SourceOut()->Disconnect(), S_OK);
  ASSERT_EQ(connected.SplitterIn()->Disconnect(), S_OK);
  ASSERT_EQ(connected.sink->Pause(), S_OK);
  ASSERT_EQ(connected.splitter->Pause(), S_OK);
  ASSERT_EQ(connected.splitter->Run(0), S_OK);
  ASSERT_EQ(connected.splitter->Pause(), S_OK);
  EXPECT_EQ(connected.pin->end_of_streams, 1);
  ASSERT_EQ(connected.splitter->Stop(), S_OK);
  ASSERT_EQ(connected.splitter->Pause(), S_OK);
  EXPECT_EQ(connected.pin->end_of_streams, 2);
}

TEST(ParserFilter, FindsItsPinsByIdAndName) {
  SplitterChain chain(std::vector<uint8_t>{});
  CMP3Splitter* splitter = chain.splitter;
  EXPECT_EQ(splitter->GetPinCount(), 2);
  EXPECT_EQ(splitter->GetPin(2), nullptr);
  const struct {
    const char16_t* id;
    HRESULT hr;
    IPin* pin;
  } cases[] = {
      {u"In", S_OK, splitter->GetPin(0)},
      {u"Out", S_OK, splitter->GetPin(1)},
      {u"XForm In", VFW_E_NOT_FOUND, nullptr},
      {u"", VFW_E_NOT_FOUND, nullptr},
  };
  for (const auto& c : cases) {
    IPin* pin = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(splitter->FindPin(c.id, &pin), c.hr);
    EXPECT_EQ(pin, c.pin);
    if (pin) {
      LPWSTR id = nullptr;
      ASSERT_EQ(pin->QueryId(&id), S_OK);
      EXPECT_EQ(std::u16string(id), c.id);
      CoTaskMemFree(id);
      pin->Release();
    }
  }
  EXPECT_EQ(splitter->FindPin(nullptr, nullptr), E_POINTER);
  PIN_INFO info{};
  ASSERT_EQ(splitter->GetPin(0)->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"XForm In");
  info.pFilter->Release();
  ASSERT_EQ(splitter->GetPin(1)->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"XForm Out");
  info.pFilter->Release();
}

TEST(ParserFilter, OutputWaitsForTheInputAndOffersOnlyMp3) {
  SplitterChain chain(Cbr128());
  chain.SplitterOut();
  CMediaType type;
  EXPECT_EQ(chain.splitter->OutputPin()->GetMediaType(0, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_TRUE(FAILED(chain.ConnectOutput()));
  ASSERT_EQ(chain.ConnectInput(), S_OK);
  EXPECT_EQ(chain.splitter->OutputPin()->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(chain.splitter->OutputPin()->GetMediaType(-1, &type), E_INVALIDARG);
  // A downstream pin proposing some other type does not get it.
  CMediaType pcm;
  pcm.SetType(&MEDIATYPE_Audio);
  pcm.SetSubtype(&MEDIASUBTYPE_PCM);
  EXPECT_EQ(chain.splitter->OutputPin()->CheckMediaType(&pcm), VFW_E_TYPE_NOT_ACCEPTED);
  chain.pin->offered.push_back(pcm);
  ASSERT_EQ(chain.ConnectOutput(), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(chain.SplitterOut()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MP3);
  FreeMediaType(mt);
}

TEST(ParserFilter, RefusesAnUpstreamPinWithoutAReader) {
  SplitterChain chain(Cbr128());
  // The recording sink's pin is no reader; as an output it would be refused for direction anyway,
  // so ask the puller itself.
  chain.SplitterIn();
  CPuller& puller = chain.splitter->InputPin()->Puller();
  EXPECT_EQ(puller.Connect(chain.SinkIn()), E_NOINTERFACE);
  EXPECT_EQ(puller.Connect(chain.SourceOut()), S_OK);
  EXPECT_EQ(puller.Connect(chain.SourceOut()), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(puller.Stop(), S_FALSE);
  EXPECT_EQ(puller.Disconnect(), S_OK);
}

TEST(ParserFilter, AsksForTenBuffersOf8000Bytes) {
  SplitterChain chain(std::vector<uint8_t>{});
  ALLOCATOR_PROPERTIES request{};
  EXPECT_EQ(chain.splitter->DecideBufferSize(nullptr, &request), S_OK);
  EXPECT_EQ(request.cBuffers, 10);
  EXPECT_EQ(request.cbBuffer, 8000);
  EXPECT_EQ(request.cbAlign, 1);
  EXPECT_EQ(request.cbPrefix, 0);
  HRESULT hr = S_OK;
  com::ComPtr<IMemAllocator> allocator(new CMemAllocator("test", nullptr, &hr));
  EXPECT_EQ(chain.splitter->DecideBufferSize(allocator.Get(), &request), S_OK);
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(allocator->GetProperties(&actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 10);
  EXPECT_EQ(actual.cbBuffer, 8000);
}

}  // namespace
}  // namespace audiodemux::testing
