// Parser throughput beside a plain memchr scan of the same bytes: the scan is the floor any
// start-code or sync-word search pays.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "ac3_parser.h"
#include "h264_parser.h"
#include "mpeg_audio_parser.h"
#include "mpeg_video_parser.h"

namespace {

using castpoint::kNoTime;
using castpoint::ParsedUnit;

// Random payload without start codes, cut into units of about `unitSize` behind 00 00 00 01 `header`.
std::vector<uint8_t> StartCodeStream(size_t total, size_t unitSize, std::vector<uint8_t> const& headers) {
  // Fixed seed, so every run builds the same stream and unit counts can be compared across runs.
  std::mt19937 random(7);
  std::vector<uint8_t> out;
  size_t k = 0;
  // Stops once the size reaches total, so the stream overshoots by less than one unit: 8 << 20
  // bytes with 6000-byte units gives 1397 units of 6005 bytes, 8,388,985 bytes in all.
  while (out.size() < total) {
    out.insert(out.end(), {0, 0, 0, 1, headers[k++ % headers.size()]});
    // Payload bytes run from 1 to 255 and are never 0, so no start code can form inside a unit.
    for (size_t i = 0; i < unitSize; ++i) out.push_back(static_cast<uint8_t>(random() % 255 + 1));
  }
  return out;
}

std::vector<uint8_t> const& H264Stream() {
  static auto s = StartCodeStream(8 << 20, 6000, {0x65, 0x41, 0x41, 0x41});
  return s;
}
std::vector<uint8_t> const& MpegVideoStream() {
  static auto s = [] {
    auto v = StartCodeStream(8 << 20, 1500, {0x00, 0x01, 0x02, 0x03, 0x04});
    std::vector<uint8_t> seq = {0, 0, 1, 0xB3, 0x0A, 0x00, 0x78, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
    // Inserted at the front, so these 12 bytes reach the parser before any unit.
    v.insert(v.begin(), seq.begin(), seq.end());
    return v;
  }();
  return s;
}
std::vector<uint8_t> const& MpegAudioStream() {
  static auto s = [] {
    std::mt19937 random(9);
    std::vector<uint8_t> v;
    while (v.size() < (8u << 20)) {
      size_t at = v.size();
      v.resize(at + 417);
      // Payload bytes are masked below 0x80, so 0xFF appears only as the first byte of each
      // 417-byte frame; 8 << 20 bytes take 20117 frames.
      for (size_t i = 4; i < 417; ++i) v[at + i] = static_cast<uint8_t>(random() & 0x7F);
      v[at] = 0xFF, v[at + 1] = 0xFB, v[at + 2] = 0x90, v[at + 3] = 0x00;
    }
    return v;
  }();
  return s;
}
std::vector<uint8_t> const& AC3Stream() {
  static auto s = [] {
    std::mt19937 random(11);
    std::vector<uint8_t> v;
    while (v.size() < (8u << 20)) {
      size_t at = v.size();
      v.resize(at + 768);
      // Frames of 768 bytes behind the same six header bytes; the loop ends after 10923 of them.
      for (size_t i = 6; i < 768; ++i) v[at + i] = static_cast<uint8_t>(random() & 0x7F);
      v[at] = 0x0B, v[at + 1] = 0x77, v[at + 2] = 0, v[at + 3] = 0, v[at + 4] = 0x14, v[at + 5] = 0x40;
    }
    return v;
  }();
  return s;
}

constexpr size_t kSample = 4096;  // bytes per sample, as a splitter would deliver

template <typename Feed>
void Run(benchmark::State& state, std::vector<uint8_t> const& stream, Feed feed) {
  size_t units = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reported below is one pass's units, not a total over
    // iterations.
    units = 0;
    // Slices of kSample bytes, with a shorter last one: 8,388,985 bytes give 2048 full slices and
    // one of 377.
    for (size_t at = 0; at < stream.size(); at += kSample) {
      feed(stream.data() + at, std::min(kSample, stream.size() - at), units);
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["units"] = static_cast<double>(units);
}

void BM_H264Parser(benchmark::State& state) {
  // The parser lives across all iterations, so whatever it holds at the end of one pass carries
  // into the next.
  castpoint::H264Parser parser;
  parser.Configure(true, 4);
  Run(state, H264Stream(), [&](uint8_t const* d, size_t n, size_t& units) {
    parser.Parse(d, n, kNoTime, kNoTime, [&](ParsedUnit const&) { ++units; });
  });
}
void BM_MPEGVideoParser(benchmark::State& state) {
  castpoint::MPEGVideoParser parser;
  Run(state, MpegVideoStream(), [&](uint8_t const* d, size_t n, size_t& units) {
    parser.Parse(d, n, kNoTime, kNoTime, [&](ParsedUnit const&) { ++units; });
  });
}
void BM_MPEGAudioParser(benchmark::State& state) {
  castpoint::MPEGAudioParser parser;
  Run(state, MpegAudioStream(), [&](uint8_t const* d, size_t n, size_t& units) {
    parser.Parse(d, n, kNoTime, [&](ParsedUnit const&) { ++units; });
  });
}
void BM_AC3Parser(benchmark::State& state) {
  castpoint::AC3Parser parser;
  Run(state, AC3Stream(), [&](uint8_t const* d, size_t n, size_t& units) {
    parser.Parse(d, n, kNoTime, [&](ParsedUnit const&) { ++units; });
  });
}

// The reference: memchr over the same bytes for the byte that starts every unit.
void Memchr(benchmark::State& state, std::vector<uint8_t> const& stream, int byte) {
  Run(state, stream, [&](uint8_t const* d, size_t n, size_t& units) {
    // Searches only the rest of the slice, n - (p - d) bytes, and resumes one past each hit; a
    // null result ends the slice. Every occurrence of the byte counts, payload included.
    for (auto* p = d; (p = static_cast<uint8_t const*>(std::memchr(p, byte, n - (p - d)))); ++p) ++units;
  });
}
void BM_MemchrH264(benchmark::State& state) {
  Memchr(state, H264Stream(), 1);
}
void BM_MemchrMPEGVideo(benchmark::State& state) {
  Memchr(state, MpegVideoStream(), 1);
}
void BM_MemchrMPEGAudio(benchmark::State& state) {
  Memchr(state, MpegAudioStream(), 0xFF);
}
void BM_MemchrAC3(benchmark::State& state) {
  Memchr(state, AC3Stream(), 0x0B);
}

// Each parser is registered next to its memchr floor, so the two figures appear side by side.
BENCHMARK(BM_H264Parser);
BENCHMARK(BM_MemchrH264);
BENCHMARK(BM_MPEGVideoParser);
BENCHMARK(BM_MemchrMPEGVideo);
BENCHMARK(BM_MPEGAudioParser);
BENCHMARK(BM_MemchrMPEGAudio);
BENCHMARK(BM_AC3Parser);
BENCHMARK(BM_MemchrAC3);

}  // namespace

BENCHMARK_MAIN();
