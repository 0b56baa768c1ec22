/*
 * Tests the multipart cutter directly. A HTTPAVFileReaderHTTPClientCallback bound to a reader is
 * fed bytes through OnRecv, the frames it caches are taken with PopVideo and PopAudio, and the
 * streams it registers show up on the reader. Cases cover part lengths and missing lengths,
 * line-break styles, boundaries from the answer, unknown types, preambles, JPEG decoding and size
 * agreement, parts larger than the buffer, bare streams, cache caps and the last part of a body.
 * Feeding the same bytes in many chunk sizes checks that how reads split the data never changes
 * the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gdiplus/wic_scaler.h>

#include "pictures.h"
#include "qj/http_av_file_reader.h"
#include "qj/http_av_file_reader_http_client_callback.h"

namespace {

using QJ::CachedFrame;
using QJ::HTTPAVFileReader;
using QJ::HTTPAVFileReaderHTTPClientCallback;
using QJ::StreamInfo;

// One part: the delimiter line, header lines, a blank line, the payload and the line break
// that precedes the next delimiter.
std::string Part(const std::string& delimiter, const std::vector<std::string>& headers,
                 const std::string& payload, const std::string& eol = "\r\n") {
  // Headers end with an empty line, and the trailing eol is the line break that comes before the
  // next delimiter.
  std::string out = delimiter + eol;
  for (const auto& h : headers) out += h + eol;
  return out + eol + payload + eol;
}

struct Parsed {
  std::vector<StreamInfo> streams;
  std::vector<std::string> video;
  std::vector<std::string> audio;
  // Bytes the parser skipped, as dropped_bytes reports them.
  size_t dropped = 0;
};

class MultipartParser : public testing::Test {
 protected:
  // Feeds `stream` in chunks of `chunk` bytes to a fresh parser, then takes every cached frame.
  Parsed Feed(const std::string& stream, size_t chunk, const std::string& boundary = "") {
    HTTPAVFileReader reader;
    HTTPAVFileReaderHTTPClientCallback parser(reader);
    // With parse on, the parser cuts the input into parts instead of treating it as a bare stream.
    parser.parse = true;
    // An empty boundary keeps the parser's default, which the "--myboundary" cases below rely on.
    if (!boundary.empty()) parser.SetBoundary(boundary);
    // The last chunk is shorter when the stream size is not a multiple of the chunk size.
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      const size_t n = std::min(chunk, stream.size() - pos);
      parser.OnRecv(reinterpret_cast<const unsigned char*>(stream.data() + pos), static_cast<int>(n));
    }
    Parsed out;
    out.streams = reader.GetStreams();
    CachedFrame frame;
    while (parser.PopVideo(&frame)) {
      EXPECT_EQ(frame.kind, CachedFrame::kVideo);
      out.video.push_back(frame.payload);
    }
    while (parser.PopAudio(&frame)) {
      EXPECT_EQ(frame.kind, CachedFrame::kAudio);
      out.audio.push_back(frame.payload);
    }
    out.dropped = parser.dropped_bytes();
    return out;
  }

  qj_test::GdiplusSession gdiplus_;
};

// Codec ids in the order the streams were registered.
std::vector<int> Codecs(const std::vector<StreamInfo>& streams) {
  std::vector<int> ids;
  for (const auto& s : streams) ids.push_back(s.codecId);
  return ids;
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::string boundary;  // as the answer's Content-Type names it; empty for the default
  std::vector<int> codecs;
  std::vector<std::string> video;
  std::vector<std::string> audio;
};

TEST_F(MultipartParser, CutsEveryStreamAlikeWhateverTheChunkSize) {
  const std::string d = "--myboundary";
  const std::string h264 = "video/h264";
  // With a length, the payload is that many bytes when the part is at least that long.
  // Content-Length 0, a length that runs past the delimiter, or LF-only headers all fall back to
  // the delimiter, and a DataLen header counts as a length too. Six type names collapse into four
  // G.726 streams, yet all six payloads reach the audio cache in order.
  const StreamCase cases[] = {
      {"length exact",
       Part(d, {"Content-Type: video/h264", "Content-Length: 5"}, "ABCDE") + d,
       "",
       {6},
       {"ABCDE"},
       {}},
      {"length zero takes up to the delimiter without its line break",
       Part(d, {"Content-Type: video/h264", "Content-Length: 0"}, "AB\r\nCDE") + d,
       "",
       {6},
       {"AB\r\nCDE"},
       {}},
      {"length too large",
       Part(d, {"Content-Type: video/h264", "Content-Length: 500"}, "ABCDE") + d,
       "",
       {6},
       {"ABCDE"},
       {}},
      {"length shorter than the part",
       Part(d, {"Content-Type: video/h264", "DataLen: 3"}, "ABCDE") + d,
       "",
       {6},
       {"ABC"},
       {}},
      {"no length", Part(d, {"Content-type: video/mpeg4"}, "XYZ") + d, "", {7}, {"XYZ"}, {}},
      {"LF headers ignore the length",
       Part(d, {"Content-Type: video/h264", "Content-Length: 2"}, "ABCDE", "\n") + d,
       "",
       {6},
       {"ABCDE"},
       {}},
      {"boundary from the answer's header",
       Part("--frameb", {"Content-Type: video/h264", "Content-length: 4"}, "WXYZ") + "--frameb",
       "frameb",
       {6},
       {"WXYZ"},
       {}},
      {"quoted boundary with dashes",
       Part("--cam", {"Content-Type: video/h264"}, "Q") + "--cam--\r\n",
       "\"--cam\"",
       {6},
       {"Q"},
       {}},
      {"three audio parts, one stream",
       Part(d, {"Content-Type: audio/PCMU", "Content-Length: 4"}, "aaaa") +
           Part(d, {"Content-Type: audio/PCMU", "Content-Length: 2"}, "bb") +
           Part(d, {"Content-Type: audio/PCMU"}, "ccc") + d,
       "",
       {26},
       {},
       {"aaaa", "bb", "ccc"}},
      {"G.726 names",
       Part(d, {"Content-Type: audio/g726"}, "1") + Part(d, {"Content-Type: audio/g726-mixed"}, "2") +
           Part(d, {"Content-Type: audio/40kadpcm"}, "3") + Part(d, {"Content-Type: audio/24kadpcm"}, "4") +
           Part(d, {"Content-Type: audio/16kadpcm"}, "5") + Part(d, {"Content-Type: audio/32kadpcm"}, "6") +
           d,
       "",
       {31, 30, 32, 33},
       {},
       {"1", "2", "3", "4", "5", "6"}},
      {"unknown types and unsplittable headers are skipped",
       Part(d, {"Content-Type: text/plain"}, "note") + Part(d, {"Content-Type:video/h264"}, "raw") +
           Part(d, {"Content-Type: video/h264", "X-Odd: a: b"}, "ok") + d,
       "",
       {6},
       {"ok"},
       {}},
      {"preamble before the first delimiter",
       "some preamble\r\nContent-Type: audio/PCMU\r\n\r\n" + Part(d, {"Content-Type: audio/PCMU"}, "p") + d,
       "",
       {26},
       {},
       {"p"}},
  };
  for (const StreamCase& c : cases) {
    // Chunk sizes run from single bytes to more than the whole stream; with one-byte chunks every
    // delimiter and header is split at every position.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, size_t{13}, size_t{64}, size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      const Parsed p = Feed(c.stream, chunk, c.boundary);
      EXPECT_EQ(Codecs(p.streams), c.codecs);
      EXPECT_EQ(p.video, c.video);
      EXPECT_EQ(p.audio, c.audio);
    }
  }
}

TEST_F(MultipartParser, DecodesJpegPartsAndKeepsTheOrderStreamsAppear) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  // 321 pixels give 963-byte rows, each padded to 964.
  const std::string jpeg = qj_test::MakeJpeg(321, 241);
  int w = 0, h = 0;
  const std::string rows = qj_test::ReferenceRows(jpeg, &w, &h);
  const std::string d = "--myboundary";
  const std::string stream =
      Part(d, {"Content-Type: image/jpeg", "Content-Length: " + std::to_string(jpeg.size())}, jpeg) +
      Part(d, {"Content-Type: audio/PCMU"}, "au") + Part(d, {"Content-Type: image/jpeg"}, jpeg) + d;
  for (size_t chunk : {size_t{7}, size_t{4096}}) {
    const Parsed p = Feed(stream, chunk);
    // The picture stream is registered first because its part came first.
    EXPECT_EQ(Codecs(p.streams), (std::vector<int>{14, 26}));
    ASSERT_EQ(p.video.size(), 2u);
    EXPECT_EQ(p.video[0].size(), 964u * 241u);  // rows padded to four bytes
    EXPECT_TRUE(p.video[0] == rows);
    EXPECT_TRUE(p.video[1] == rows);  // without a length the trailing line break is not fed to the decoder
    EXPECT_EQ(p.audio, (std::vector<std::string>{"au"}));
  }
}

struct SizeCase {
  const char* name;
  std::vector<std::string> parts;  // image/jpeg parts, in order
  int width;                       // the stream's size they set
  int height;
  size_t frames;  // cached, every one of that size
};

// The stream's size is the first that two pictures in a row have: an odd first part (a picture
// of another size, a PNG, no picture at all) does not set it. Later pictures of another size are
// scaled to it rather than dropped.
TEST_F(MultipartParser, TakesTheSizeTwoPicturesAgreeOnAndScalesOthersToIt) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg/djpeg are not installed";
  const std::string small = qj_test::MakeJpeg(32, 16);
  const std::string normal = qj_test::MakeJpeg(64, 48);
  const std::string odd = qj_test::MakeJpeg(321, 241);
  // The odd 321x241 first JPEG is not cached, leaving three of four parts, and a PNG or
  // non-picture first part is not cached either. When the size changes mid-stream, the normal
  // picture is scaled to 32x16 and still counted.
  const SizeCase cases[] = {
      {"one size", {normal, normal, normal}, 64, 48, 3},
      {"odd first JPEG", {odd, normal, normal, normal}, 64, 48, 3},
      {"PNG first", {qj_test::MakePng(50, 40), normal, normal}, 64, 48, 2},
      {"no picture first", {"<html><body>camera</body></html>", normal, normal}, 64, 48, 2},
      {"size changes mid-stream", {small, small, normal, small}, 32, 16, 4},
  };
  const std::string d = "--myboundary";
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream;
    for (const std::string& part : c.parts) stream += Part(d, {"Content-Type: image/jpeg"}, part);
    stream += d;
    HTTPAVFileReader reader;
    HTTPAVFileReaderHTTPClientCallback parser(reader);
    parser.parse = true;
    // Everything is fed in one call, and the closing delimiter ends the last part.
    parser.OnRecv(reinterpret_cast<const unsigned char*>(stream.data()), static_cast<int>(stream.size()));
    EXPECT_EQ(reader.GetSettings().pictureWidth, c.width);
    EXPECT_EQ(reader.GetSettings().pictureHeight, c.height);
    // Row pitch rounded up to four bytes: 192 for 64 wide, 96 for 32 wide.
    const size_t pitch = (static_cast<size_t>(c.width) * 3 + 3) & ~size_t{3};
    std::vector<std::string> frames;
    CachedFrame frame;
    while (parser.PopVideo(&frame)) frames.push_back(frame.payload);
    EXPECT_EQ(frames.size(), c.frames);
    for (const std::string& f : frames) EXPECT_EQ(f.size(), pitch * static_cast<size_t>(c.height));
  }
  // The scaled picture is the larger one resampled, as the imaging component's scaler does it.
  int w = 0, h = 0;
  const std::string rows = qj_test::ReferenceRows(normal, &w, &h);
  // A 32x16 picture at a 96-byte pitch takes 1536 bytes.
  std::string expected(96 * 16, '\0');
  // Source is 64x48 at pitch 192 with 3 bytes per pixel; destination is 32x16 at pitch 96.
  wic::ScaleNearestNeighbor(reinterpret_cast<const BYTE*>(rows.data()), 64, 48, 192, 3,
                            reinterpret_cast<BYTE*>(expected.data()), 32, 16, 96);
  const std::string stream = Part(d, {"Content-Type: image/jpeg"}, small) +
                             Part(d, {"Content-Type: image/jpeg"}, small) +
                             Part(d, {"Content-Type: image/jpeg"}, normal) + d;
  HTTPAVFileReader reader;
  HTTPAVFileReaderHTTPClientCallback parser(reader);
  parser.parse = true;
  parser.OnRecv(reinterpret_cast<const unsigned char*>(stream.data()), static_cast<int>(stream.size()));
  CachedFrame frame;
  // The third frame popped is the normal picture scaled down to the stream's size.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(parser.PopVideo(&frame));
  EXPECT_TRUE(frame.payload == expected);
}

TEST_F(MultipartParser, SurvivesPartsLargerThanItsBufferAndWrongBoundaries) {
  const std::string d = "--myboundary";
  // Without a length, this part can only end at a delimiter that lies beyond what the buffer
  // holds.
  const std::string big(HTTPAVFileReaderHTTPClientCallback::kBufferBytes + 12345, 'x');
  const std::string stream = Part(d, {"Content-Type: video/h264"}, big) +
                             Part(d, {"Content-Type: video/h264", "Content-Length: 2"}, "ok") + d;
  const Parsed p = Feed(stream, 4096);
  EXPECT_EQ(p.video, (std::vector<std::string>{"ok"}));
  // At least half the buffer's size was skipped before the parser got back in step.
  EXPECT_GE(p.dropped, HTTPAVFileReaderHTTPClientCallback::kBufferBytes / 2);

  // A stream cut at another boundary never yields a part and never outgrows the buffer.
  const std::string other =
      Part("--other", {"Content-Type: video/h264"}, std::string(3 << 20, 'y')) + "--other";
  std::string endless;
  for (int i = 0; i < 4; ++i) endless += other;
  const Parsed q = Feed(endless, 65536);
  EXPECT_TRUE(q.video.empty());
  EXPECT_GT(q.dropped, 0u);
}

TEST_F(MultipartParser, KeepsNothingOfABareStream) {
  HTTPAVFileReader reader;
  HTTPAVFileReaderHTTPClientCallback parser(reader);
  parser.parse = false;  // a bare H.264 answer
  const std::string chunk(1 << 20, '\0');
  for (int i = 0; i < 12; ++i) {
    parser.OnRecv(reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
  }
  EXPECT_EQ(parser.CachedFrames(), 0u);
  // All 12 MiB fed are counted as dropped, and nothing is cached.
  EXPECT_EQ(parser.dropped_bytes(), 12u << 20);
}

TEST_F(MultipartParser, CapsItsCachesDroppingTheOldest) {
  const std::string d = "--myboundary";
  std::string stream;
  for (int i = 0; i < 700; ++i) {
    // Content-Length is the digit count of i, so each video payload is exactly the number.
    stream +=
        Part(d, {"Content-Type: video/h264", "Content-Length: " + std::to_string(std::to_string(i).size())},
             std::to_string(i));
    stream += Part(d, {"Content-Type: audio/PCMU"}, "a" + std::to_string(i));
  }
  const Parsed p = Feed(stream + d, 65536);
  // The caps hold and the newest part survives, so the oldest parts were the ones dropped.
  ASSERT_EQ(p.video.size(), HTTPAVFileReaderHTTPClientCallback::kMaxVideoFrames);
  EXPECT_EQ(p.video.back(), "699");
  ASSERT_EQ(p.audio.size(), HTTPAVFileReaderHTTPClientCallback::kMaxAudioFrames);
  EXPECT_EQ(p.audio.back(), "a699");
}

// Records bare messages, without the stamp Log adds, so tests can match them by prefix.
class LineLog : public QJ::InterfaceLog {
 public:
  QJ::LogSettings& GetSettings() override { return settings_; }
  void Write(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;

 private:
  QJ::LogSettings settings_;
};

// When the camera ends its body, the part it was sending ends there too: without a length (or
// with LF-only headers, whose length is not used) it has no other end, so the body's end is its end.
TEST_F(MultipartParser, TakesTheLastPartOfABodyAtItsEnd) {
  const std::string d = "--myboundary";
  struct Case {
    const char* name;
    std::string stream;
  } cases[] = {
      {"crlf without length",
       Part(d, {"Content-Type: audio/PCMU"}, "one") + Part(d, {"Content-Type: audio/PCMU"}, "two")},
      {"lf only", Part(d, {"Content-Type: audio/PCMU", "Content-Length: 3"}, "one", "\n") +
                      Part(d, {"Content-Type: audio/PCMU", "Content-Length: 3"}, "two", "\n")},
      {"no line break at the end",
       Part(d, {"Content-Type: audio/PCMU"}, "one") + d + "\r\nContent-Type: audio/PCMU\r\n\r\ntwo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPAVFileReader reader;
    HTTPAVFileReaderHTTPClientCallback parser(reader);
    parser.parse = true;
    parser.OnRecv(reinterpret_cast<const unsigned char*>(c.stream.data()), static_cast<int>(c.stream.size()));
    // Only the first part is complete, because nothing closes the second.
    EXPECT_EQ(parser.CachedFrames(), 1u);
    // The end of the body closes the pending part.
    parser.OnRecvFinish();
    std::vector<std::string> audio;
    CachedFrame frame;
    while (parser.PopAudio(&frame)) audio.push_back(frame.payload);
    EXPECT_EQ(audio, (std::vector<std::string>{"one", "two"}));
  }
}

// Every byte skipped to get back in step is counted in one log line, however the skipping went.
TEST_F(MultipartParser, LogsAllItDroppedToResynchronise) {
  const std::string d = "--myboundary";
  const size_t big = 10u << 20;
  // 10 MiB with no length, far beyond the buffer.
  const std::string part = Part(d, {"Content-Type: video/h264"}, std::string(big, 'x'));
  const std::string stream = part + Part(d, {"Content-Type: video/h264", "Content-Length: 2"}, "ok") + d;
  HTTPAVFileReader reader;
  LineLog log;
  reader.GetSettings().log = &log;
  HTTPAVFileReaderHTTPClientCallback parser(reader);
  parser.parse = true;
  for (size_t pos = 0; pos < stream.size(); pos += 4096) {
    const size_t n = std::min<size_t>(4096, stream.size() - pos);
    parser.OnRecv(reinterpret_cast<const unsigned char*>(stream.data() + pos), static_cast<int>(n));
  }
  std::vector<std::string> drops;
  for (const std::string& line : log.lines) {
    if (line.rfind("HTTPAVFileReaderHTTPClientCallback dropped ", 0) == 0) drops.push_back(line);
  }
  // One line covers all the skipping, however many reads it spanned.
  ASSERT_EQ(drops.size(), 1u);
  // The whole part, but for the line break before the next delimiter when it came first in a read.
  const std::string prefix = "HTTPAVFileReaderHTTPClientCallback dropped ";
  // The count comes right after the fixed prefix.
  const size_t logged = std::stoul(drops[0].substr(prefix.size()));
  EXPECT_GE(logged, part.size() - 2);
  EXPECT_LE(logged, part.size());
  // The logged count matches the parser's own total.
  EXPECT_EQ(parser.dropped_bytes(), logged);
  EXPECT_EQ(parser.CachedFrames(), 1u);
}

// Audio is capped in bytes too: large parts nobody takes keep at most the cap.
TEST_F(MultipartParser, CapsTheAudioCacheInBytes) {
  HTTPAVFileReader reader;
  HTTPAVFileReaderHTTPClientCallback parser(reader);
  // 100 parts of 1 MiB are pushed straight into the audio cache without going through the parser.
  const size_t part = 1u << 20;
  for (int i = 0; i < 100; ++i) {
    CachedFrame frame;
    frame.kind = CachedFrame::kAudio;
    frame.payload.assign(part, static_cast<char>(i));
    parser.PushAudio(std::move(frame));
  }
  const size_t kept = parser.CachedFrames();
  // What remains is the byte cap divided by the part size, rounded down.
  EXPECT_EQ(kept, HTTPAVFileReaderHTTPClientCallback::kMaxAudioBytes / part);
  CachedFrame newest;
  for (size_t i = 0; i < kept; ++i) ASSERT_TRUE(parser.PopAudio(&newest));
  // The last frame popped is the newest, filled with byte 99, so the oldest frames were the ones
  // dropped.
  EXPECT_EQ(newest.payload[0], static_cast<char>(99));
}

}  // namespace
