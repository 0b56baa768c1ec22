/*
 * Identifies an elementary stream's kind from its first bytes, and uses the file name's extension
 * only for start-code streams that are neither MPEG-1/2 nor marked as MPEG-4. It then parses the
 * first header of that kind for picture size and frame time, or for sample rate and channels. Each
 * reader cuts the stream into units, one picture or one audio frame each, timed from zero by index
 * times one frame's duration. ReadClip ties these together and derives the byte rate from the
 * units, and ClipMediaType puts that rate and the other facts into the announced format.
 */
#include "clip_reader.h"

#include <algorithm>

#include "ac3_parser.h"
#include "adts_parser.h"
#include "bit_reader.h"
#include "h264_picture_order.h"
#include "mpeg_audio_parser.h"

namespace castpoint_test {
namespace {

using castpoint::BitReader;
using castpoint::GolombReader;

// Only the last path component's extension counts: a dot followed later by a slash belongs to a
// folder, so "clips.v2/clip" gives an empty string, while "/tmp/clip.M4V" gives "m4v" after
// lowercasing.
std::string Extension(std::string const& fileName) {
  size_t const dot = fileName.rfind('.');
  if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return {};
  std::string ext = fileName.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Offsets of every 00 00 01 in the stream.
std::vector<size_t> StartCodes(Bytes const& es) {
  // The search resumes three bytes after each hit. A code with no byte after it is not recorded,
  // so callers can always read es[offset + 3].
  std::vector<size_t> at;
  for (size_t i = castpoint::FindStartCode(es.data(), es.size(), 0); i + 3 < es.size();
       i = castpoint::FindStartCode(es.data(), es.size(), i + 3))
    at.push_back(i);
  return at;
}

// An ID3v2 tag in front of MPEG audio: its length, or 0.
size_t ID3Length(Bytes const& es) {
  // The tag size is synchsafe, four bytes of seven bits each, plus the ten-byte tag header: bytes
  // 00 00 02 01 give (2 << 7 | 1) + 10 = 267.
  if (es.size() < 10 || es[0] != 'I' || es[1] != 'D' || es[2] != '3') return 0;
  return 10 + ((size_t(es[6] & 0x7F) << 21) | (size_t(es[7] & 0x7F) << 14) | (size_t(es[8] & 0x7F) << 7) |
               size_t(es[9] & 0x7F));
}

// ---- H.264 sequence parameter set ----------------------------------------------------------

void ReadSPS(uint8_t const* nal, size_t size, ClipFacts& facts) {
  Bytes const rbsp = castpoint::H264PictureOrder::Unescape(nal, size, size);
  // Fields are read in syntax order, many only to skip them, so misreading any earlier field
  // shifts the picture size and timing read after it.
  GolombReader bits(rbsp.data(), rbsp.size());
  unsigned const profile = bits.Read(8);
  bits.Skip(16);  // constraint flags, level
  bits.UE();      // seq_parameter_set_id
  uint32_t chroma = 1;
  // Only these profiles carry chroma_format_idc, bit depths and scaling matrices; every other
  // profile implies 4:2:0, which is chroma 1.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134) {
    chroma = bits.UE();
    // The separate colour plane flag exists only for 4:4:4.
    if (chroma == 3) bits.Skip(1);
    // These are the luma and chroma bit depths, then the transform bypass flag.
    bits.UE();
    bits.UE();
    bits.Skip(1);
    // Scaling lists are walked only to advance the reader. Each list's deltas stop once next
    // becomes 0, 4x4 lists have 16 entries and 8x8 lists 64, and 4:4:4 adds four more 8x8 lists.
    if (bits.Bit()) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
        if (!bits.Bit()) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
          if (next != 0) next = (last + bits.SE() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  bits.UE();  // log2_max_frame_num_minus4
  uint32_t const pocType = bits.UE();
  // Type 0 has one length field, type 1 has a cycle of signed offsets of which at most 256 are
  // read, and type 2 has nothing here.
  if (pocType == 0) {
    bits.UE();
  } else if (pocType == 1) {
    bits.Skip(1);
    bits.SE();
    bits.SE();
    uint32_t const cycle = bits.UE();
    for (uint32_t i = 0; i < cycle && i < 256; ++i) bits.SE();
  }
  bits.UE();  // max_num_ref_frames
  bits.Skip(1);
  // Both sizes are coded minus one, in macroblocks. Without frame_mbs_only the height counts field
  // map units, which is why it is doubled below.
  uint32_t const widthMbs = bits.UE() + 1, heightMaps = bits.UE() + 1;
  uint32_t const frameMbsOnly = bits.Bit();
  if (!frameMbsOnly) bits.Skip(1);
  bits.Skip(1);
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (bits.Bit()) {
    cropLeft = bits.UE();
    cropRight = bits.UE();
    cropTop = bits.UE();
    cropBottom = bits.UE();
  }
  // Crop offsets are in chroma sample units: 2 horizontally for 4:2:0 and 4:2:2, 2 vertically for
  // 4:2:0, and doubled again for field coding. For 1080p, 120 × 16 = 1920 wide, and 68 × 16 = 1088
  // high minus 2 × 4 bottom crop = 1080.
  uint32_t const cropX = chroma == 0 || chroma == 3 ? 1 : 2;
  uint32_t const cropY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
  facts.width = static_cast<int>(widthMbs * 16 - cropX * (cropLeft + cropRight));
  facts.height = static_cast<int>((2 - frameMbsOnly) * heightMaps * 16 - cropY * (cropTop + cropBottom));
  // The fields before timing are skipped: extended aspect ratio (idc 255) adds two 16-bit values,
  // video signal type adds 4 bits plus 24 of colour description, and chroma location adds two
  // codes.
  if (bits.Bit()) {  // VUI
    if (bits.Bit() && bits.Read(8) == 255) bits.Skip(32);
    if (bits.Bit()) bits.Skip(1);
    if (bits.Bit()) {
      bits.Skip(4);
      if (bits.Bit()) bits.Skip(24);
    }
    if (bits.Bit()) {
      bits.UE();
      bits.UE();
    }
    if (bits.Bit()) {
      // A tick is a field, so a frame is two ticks, expressed in 100 ns units: 1001 and 60000 give
      // 20000000 × 1001 / 60000 = 333666, about 29.97 frames a second. A truncated SPS or a zero
      // value leaves the time unset.
      uint32_t const units = bits.Read(32), scale = bits.Read(32);
      if (!bits.Overrun() && units > 0 && scale > 0)
        facts.frameTime = static_cast<REFERENCE_TIME>(20000000ull * units / scale);
    }
  }
}

bool ReadH264(Bytes const& es, ClipFacts& facts, std::vector<Unit>& units) {
  // Only the first sequence parameter set is parsed, and its payload runs to the next start code.
  for (size_t at = castpoint::FindStartCode(es.data(), es.size(), 0); at + 3 < es.size();) {
    size_t const begin = at + 3, end = castpoint::FindStartCode(es.data(), es.size(), begin);
    if ((es[begin] & 0x1F) == 7) {
      ReadSPS(es.data() + begin, end - begin, facts);
      break;
    }
    at = end;
  }
  // Without timing in the SPS the default frame time applies. Success depends only on a positive
  // picture size.
  if (facts.frameTime <= 0) facts.frameTime = kFrameTime;
  units = H264AccessUnits(es, facts.frameTime);
  return facts.width > 0 && facts.height > 0;
}

// ---- MPEG-4 visual and MPEG-1/2 video --------------------------------------------------------

// Cuts at the first start code after a picture: each unit holds the headers before its picture.
std::vector<Unit> Pictures(Bytes const& es, std::vector<size_t> const& starts, uint8_t pictureCode,
                           REFERENCE_TIME frameTime) {
  std::vector<Unit> units;
  // Bytes before the first start code are dropped, and each unit ends where the next begins.
  size_t unitStart = starts.empty() ? 0 : starts[0];
  // MPEG-1/2: a picture is its header, extensions and slices; MPEG-4: the VOP unit alone.
  bool const slices = pictureCode == 0x00;
  bool sawPicture = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    uint8_t const code = es[starts[k] + 3];
    // Codes 01 to AF are MPEG-1/2 slices. A cut waits until a non-slice code follows them, so the
    // next sequence, GOP or picture header opens the next unit.
    bool const isSlice = slices && code >= 0x01 && code <= 0xAF;
    if (sawPicture && !isSlice) {
      units.push_back(
          {Bytes(es.begin() + static_cast<long>(unitStart), es.begin() + static_cast<long>(starts[k]))});
      unitStart = starts[k];
      sawPicture = false;
    }
    // For MPEG-4, any start code after a VOP ends the unit.
    sawPicture = sawPicture || (slices ? isSlice : code == pictureCode);
  }
  // A trailing stretch is kept only if it reached a picture; headers alone at the end are dropped.
  if (sawPicture) units.push_back({Bytes(es.begin() + static_cast<long>(unitStart), es.end())});
  for (size_t i = 0; i < units.size(); ++i) {
    // Times follow stream order, one frame each: with a frame time of 400000, the third unit runs
    // from 800000 to 1200000.
    units[i].start = static_cast<REFERENCE_TIME>(i) * frameTime;
    units[i].stop = units[i].start + frameTime;
  }
  return units;
}

bool ReadMPEG4(Bytes const& es, ClipFacts& facts, std::vector<Unit>& units) {
  std::vector<size_t> const starts = StartCodes(es);
  for (size_t start : starts) {
    uint8_t const code = es[start + 3];
    // Only video object layer codes (20 to 2F) hold the size and rate, and only the first one
    // found is used.
    if (code < 0x20 || code > 0x2F) continue;
    BitReader bits(es.data() + start + 4, es.size() - start - 4);
    // This skips the random access flag and object type. A layer identifier brings version and
    // priority, aspect ratio 15 adds a 16-bit extended ratio, and control parameters with VBV data
    // add 79 bits.
    bits.Skip(9);
    unsigned verid = 1;
    if (bits.Bit()) {
      verid = bits.Read(4);
      bits.Skip(3);
    }
    if (bits.Read(4) == 15) bits.Skip(16);
    if (bits.Bit()) {
      bits.Skip(3);
      if (bits.Bit()) bits.Skip(79);
    }
    unsigned const shape = bits.Read(2);
    if (shape == 3 && verid != 1) bits.Skip(4);
    bits.Skip(1);
    // This is the time increment resolution, in ticks per second, between marker bits.
    uint32_t const rate = bits.Read(16);
    bits.Skip(1);
    unsigned incrementBits = 1;
    while (incrementBits < 16 && (1u << incrementBits) < rate) ++incrementBits;
    uint32_t increment = 1;
    if (bits.Bit()) increment = bits.Read(incrementBits);
    // Only rectangular shape codes the width and height, each 13 bits after a marker.
    if (shape == 0) {
      bits.Skip(1);
      facts.width = static_cast<int>(bits.Read(13));
      bits.Skip(1);
      facts.height = static_cast<int>(bits.Read(13));
    }
    // The frame time is the increment over the resolution, in 100 ns units: 1 / 25 gives 400000.
    if (!bits.Overrun() && rate > 0 && increment > 0) facts.frameTime = 10000000LL * increment / rate;
    break;
  }
  if (facts.frameTime <= 0) facts.frameTime = kFrameTime;
  units = Pictures(es, starts, 0xB6, facts.frameTime);
  return facts.width > 0 && facts.height > 0;
}

bool ReadMPEGVideo(Bytes const& es, ClipFacts& facts, std::vector<Unit>& units) {
  std::vector<size_t> const starts = StartCodes(es);
  // The stream must open with a sequence header (B3) and hold four bytes after its code.
  if (starts.empty() || es[starts[0] + 3] != 0xB3 || starts[0] + 8 > es.size()) return false;
  uint8_t const* h = es.data() + starts[0] + 4;
  // The 12-bit width and height share the middle byte: bytes 0A 00 F0 give 160 × 240.
  facts.width = h[0] << 4 | h[1] >> 4;
  facts.height = (h[1] & 0x0F) << 8 | h[2];
  static constexpr int64_t kRates[][2] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                          {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  // The low nibble of the fourth byte indexes the table: code 4 gives 10000000 × 1001 / 30000 =
  // 333666, while 0 and values above 8 fall back to the default.
  unsigned const code = h[3] & 0x0F;
  facts.frameTime = code >= 1 && code <= 8 ? 10000000LL * kRates[code][1] / kRates[code][0] : kFrameTime;
  units = Pictures(es, starts, 0x00, facts.frameTime);
  return facts.width > 0 && facts.height > 0;
}

// ---- audio -----------------------------------------------------------------------------------

template <typename FrameLength>
std::vector<Unit> AudioFrames(Bytes const& es, size_t from, int64_t samples, int rate, FrameLength length) {
  std::vector<Unit> units;
  // Each frame's length comes from its own header. Parsing stops at the first spot that is not a
  // header or at a frame running past the end, and the rest is dropped.
  for (size_t at = from; at < es.size();) {
    size_t const n = length(es.data() + at, es.size() - at);
    if (n == 0 || at + n > es.size()) break;
    // Times are computed from the index rather than summed, so rounding never accumulates: 1024
    // samples at 44100 Hz put frame 1 at 232199 and frame 2 at 464399.
    REFERENCE_TIME const start = static_cast<REFERENCE_TIME>(units.size()) * samples * 10000000LL / rate;
    REFERENCE_TIME const stop = static_cast<REFERENCE_TIME>(units.size() + 1) * samples * 10000000LL / rate;
    units.push_back(
        {Bytes(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(at + n)), start, stop});
    at += n;
  }
  return units;
}

bool ReadADTS(Bytes const& es, ClipFacts& facts, std::vector<Unit>& units) {
  castpoint::ADTSParser::FrameHeader header{};
  if (es.size() < 7 || !castpoint::ADTSParser::ReadHeader(es.data(), header)) return false;
  // Rate and channels come from the first header only; every frame counts as 1024 samples.
  facts.sampleRate = static_cast<int>(header.sampleRate);
  facts.channels = static_cast<int>(header.channels);
  units = AudioFrames(es, 0, 1024, facts.sampleRate, [](uint8_t const* p, size_t left) -> size_t {
    castpoint::ADTSParser::FrameHeader h{};
    return left >= 7 && castpoint::ADTSParser::ReadHeader(p, h) ? h.frameLength : 0;
  });
  return facts.sampleRate > 0;
}

bool ReadAC3(Bytes const& es, ClipFacts& facts, std::vector<Unit>& units) {
  castpoint::AC3Parser::FrameHeader header{};
  if (es.size() < 8 || !castpoint::AC3Parser::ReadHeader(es.data(), header)) return false;
  facts.sampleRate = static_cast<int>(header.sampleRate);
  // Channels from the coding mode, and the low-frequency channel after the mix levels.
  BitReader bits(es.data() + 6, es.size() - 6);
  unsigned const acmod = bits.Read(3);
  // Each mix level exists only for the layout that uses it: centre level for three front channels,
  // surround level when there are surrounds, and surround mode for 2/0. The bit after them is the
  // low-frequency flag.
  if ((acmod & 1) && acmod != 1) bits.Skip(2);
  if (acmod & 4) bits.Skip(2);
  if (acmod == 2) bits.Skip(2);
  // These are channels per acmod, with dual mono (0) counting two: 3/2 (7) with the LFE bit set
  // gives 5 + 1 = 6.
  static constexpr int kChannels[] = {2, 1, 2, 3, 3, 4, 4, 5};
  facts.channels = kChannels[acmod] + static_cast<int>(bits.Bit());
  units = AudioFrames(es, 0, 1536, facts.sampleRate, [](uint8_t const* p, size_t left) -> size_t {
    castpoint::AC3Parser::FrameHeader h{};
    return left >= 6 && castpoint::AC3Parser::ReadHeader(p, h) ? h.length : 0;
  });
  return facts.sampleRate > 0;
}

bool ReadMPEGAudio(Bytes const& es, ClipFacts& facts, std::vector<Unit>& units) {
  // Frames start after any ID3v2 tag, which is neither a unit nor counted in the byte rate.
  size_t const from = ID3Length(es);
  castpoint::MPEGAudioParser::FrameHeader header{};
  if (from + 4 > es.size() || !castpoint::MPEGAudioParser::ReadHeader(es.data() + from, header)) return false;
  facts.sampleRate = static_cast<int>(header.sampleRate);
  // Channel mode 3 is mono; every other mode is counted as two channels.
  facts.channels = header.channelMode == 3 ? 1 : 2;
  facts.layer = header.layer;
  units =
      AudioFrames(es, from, header.samples, facts.sampleRate, [](uint8_t const* p, size_t left) -> size_t {
        castpoint::MPEGAudioParser::FrameHeader h{};
        return left >= 4 && castpoint::MPEGAudioParser::ReadHeader(p, h) ? h.length : 0;
      });
  return facts.sampleRate > 0;
}

}  // namespace

ClipKind ClipKindOf(Bytes const& es, std::string const& fileName) {
  std::string const ext = Extension(fileName);
  // Checks run from fixed sync patterns down to start codes; H.264 is whatever has a start code
  // and matches nothing else.
  if (es.size() < 4) return ClipKind::Unknown;
  if (es[0] == 0x0B && es[1] == 0x77) return ClipKind::AC3;
  if (ID3Length(es) > 0) return ClipKind::MPEGAudio;
  // These are twelve sync bits with layer bits 00.
  if (es[0] == 0xFF && (es[1] & 0xF6) == 0xF0) return ClipKind::ADTS;  // layer bits 00
  // These are eleven sync bits with a nonzero layer.
  if (es[0] == 0xFF && (es[1] & 0xE0) == 0xE0 && (es[1] & 0x06) != 0) return ClipKind::MPEGAudio;
  size_t const start = castpoint::FindStartCode(es.data(), es.size(), 0);
  if (start + 3 >= es.size()) return ClipKind::Unknown;
  uint8_t const first = es[start + 3];
  if (first == 0xB3) return ClipKind::MPEGVideo;
  // B3 is tested first, because MPEG-2 streams also use B5.
  if (first == 0xB0 || first == 0xB5) return ClipKind::MPEG4Video;
  // A video object (00-1F) or layer (20-2F) start code reads as an H.264 NAL header too.
  if (ext == "m4v" || ext == "mp4v" || ext == "cmp") return ClipKind::MPEG4Video;
  return ClipKind::H264;
}

bool ReadClip(Bytes const& es, std::string const& fileName, ClipFacts& facts, std::vector<Unit>& units) {
  // Facts and units are reset, so a failed read leaves nothing from an earlier clip.
  facts = ClipFacts{};
  facts.kind = ClipKindOf(es, fileName);
  units.clear();
  bool ok = false;
  switch (facts.kind) {
    case ClipKind::H264:
      ok = ReadH264(es, facts, units);
      break;
    case ClipKind::MPEG4Video:
      ok = ReadMPEG4(es, facts, units);
      break;
    case ClipKind::MPEGVideo:
      ok = ReadMPEGVideo(es, facts, units);
      break;
    case ClipKind::ADTS:
      ok = ReadADTS(es, facts, units);
      break;
    case ClipKind::AC3:
      ok = ReadAC3(es, facts, units);
      break;
    case ClipKind::MPEGAudio:
      ok = ReadMPEGAudio(es, facts, units);
      break;
    case ClipKind::Unknown:
      break;
  }
  // A header that parsed but yielded no frames still fails.
  if (!ok || units.empty()) return false;
  int64_t bytes = 0;
  for (Unit const& unit : units) bytes += static_cast<int64_t>(unit.data.size());
  REFERENCE_TIME const span = units.back().stop - units.front().start;
  // The byte rate is bytes over the span the units cover, in 100 ns units: 25 units of 4000 bytes
  // over 10000000 give 100000 bytes a second.
  if (span > 0) facts.bytesPerSecond = bytes * 10000000LL / span;
  return true;
}

CMediaType ClipMediaType(ClipFacts const& facts) {
  // MEDIASUBTYPE_MP3 (WAVE_FORMAT_MPEGLAYER3).
  static constexpr GUID kSubtypeMP3 = {
      0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  auto audio = [&](GUID const& subtype, WORD tag) {
    CMediaType mt =
        AudioType(subtype, tag, static_cast<WORD>(facts.channels), static_cast<DWORD>(facts.sampleRate));
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.Format());
    // The byte rate is clamped into a DWORD, and video's bit rate below is eight times it, clamped
    // the same way.
    wfx->nAvgBytesPerSec = static_cast<DWORD>(std::clamp<int64_t>(facts.bytesPerSecond, 0, UINT32_MAX));
    return mt;
  };
  auto video = [&](GUID const& subtype) {
    CMediaType mt = VideoType(subtype, facts.width, facts.height, facts.frameTime);
    reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->dwBitRate =
        static_cast<DWORD>(std::clamp<int64_t>(facts.bytesPerSecond * 8, 0, UINT32_MAX));
    return mt;
  };
  switch (facts.kind) {
    case ClipKind::H264:
      return video(kSubtypeH264);
    case ClipKind::MPEG4Video:
      return video(kSubtypeMP4V);
    case ClipKind::MPEGVideo:
      return video(kSubtypeMpeg2Video);
    case ClipKind::ADTS:
      return audio(kSubtypeAAC, 0xFF);  // no configuration bytes: the ADTS headers carry it
    case ClipKind::AC3:
      return audio(kSubtypeDolbyAC3, 0x2000);
    case ClipKind::MPEGAudio:
      // Layer 3 is announced as MP3, and any other layer as MPEG-1 audio payload.
      return facts.layer == 3 ? audio(kSubtypeMP3, 0x55) : audio(kSubtypeMpeg1AudioPayload, 0x50);
    case ClipKind::Unknown:
      break;
  }
  // Unknown kinds get an empty media type.
  return CMediaType();
}

}  // namespace castpoint_test
