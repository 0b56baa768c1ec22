/*
 * Wraps audio that the Sample Writer writes in a RIFF/WAVE header. wanted decides whether a run
 * gets one. begin writes the header with zero sizes and records where the two size fields sit, add
 * counts data bytes, and finish seeks back to write both sizes, then returns to the end so later
 * writes append. begin must run first on a seekable file.
 */
#include "wave_file.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace dshow::runtime {
namespace {

// Little-endian, low byte first: 16 becomes 10 00 00 00.
void put32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void put_tag(std::vector<BYTE>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}

// Leaves the position just after the field; callers seek to the end afterwards.
bool write32_at(FILE* file, long offset, DWORD v) {
  BYTE bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(v >> (8 * i));
  return std::fseek(file, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, file) == 4;
}

// RIFF sizes are 32-bit: a longer stream keeps the largest size the header can say.
DWORD clamp32(LONGLONG v) {
  return static_cast<DWORD>(std::clamp<LONGLONG>(v, 0, 0xFFFFFFFFLL));
}

}  // namespace

bool WaveFile::wanted(const std::string& path, const CMediaType& mt) {
  // The suffix test ignores case, so "CLIP.WAV" qualifies.
  if (path.size() < 4 || strcasecmp(path.c_str() + path.size() - 4, ".wav") != 0) return false;
  if (*mt.Type() != MEDIATYPE_Audio || *mt.FormatType() != FORMAT_WaveFormatEx) return false;
  if (*mt.Subtype() != MEDIASUBTYPE_PCM && *mt.Subtype() != MEDIASUBTYPE_IEEE_FLOAT) return false;
  // A format needs at least the 16 bytes before cbSize, and a format block must be present.
  return mt.FormatLength() >= sizeof(WAVEFORMATEX) - sizeof(WORD) && mt.Format();
}

bool WaveFile::begin(FILE* file, const CMediaType& mt) {
  WAVEFORMATEX wave{};
  // Copies at most the structure; with a 16-byte format, cbSize stays 0 from the zero fill.
  std::memcpy(&wave, mt.Format(), std::min<size_t>(sizeof wave, mt.FormatLength()));
  // A plain PCM format chunk is the 16 bytes every reader knows; others carry cbSize and their
  // extra bytes (the extensible format's channel mask and sub-format).
  size_t format_bytes = 16;
  // Example: an extensible format of 40 bytes with cbSize 22 gives 18 + 22 = 40; a 16-byte float
  // format gives min(18, 16) = 16, kept at the 16-byte floor below.
  if (wave.wFormatTag != WAVE_FORMAT_PCM || (mt.FormatLength() >= sizeof wave && wave.cbSize > 0))
    format_bytes = std::min<size_t>(sizeof wave + (mt.FormatLength() >= sizeof wave ? wave.cbSize : 0),
                                    mt.FormatLength());
  if (format_bytes < 16) format_bytes = 16;
  std::vector<BYTE> format(format_bytes, 0);
  std::memcpy(format.data(), mt.Format(), std::min<size_t>(format_bytes, mt.FormatLength()));
  // cbSize is rewritten to the extra bytes actually copied: a claim of 22 in a 30-byte format
  // becomes 12.
  if (format_bytes >= sizeof wave) {
    // cbSize as the bytes actually written say.
    const WORD extra = static_cast<WORD>(format_bytes - sizeof wave);
    std::memcpy(format.data() + 16, &extra, sizeof extra);
  }

  std::vector<BYTE> header;
  put_tag(header, "RIFF");
  put32(header, 0);  // put right by finish
  put_tag(header, "WAVE");
  put_tag(header, "fmt ");
  put32(header, static_cast<DWORD>(format.size()));
  header.insert(header.end(), format.begin(), format.end());
  // An odd format chunk gets a pad byte, while its size field keeps the unpadded length.
  if (format.size() & 1) header.push_back(0);
  put_tag(header, "data");
  put32(header, 0);  // put right by finish
  riff_size_at_ = 4;
  // For a 16-byte format the header is 12 + 8 + 16 + 8 = 44 bytes, with the data size at offset
  // 40.
  data_size_at_ = static_cast<long>(header.size()) - 4;
  header_bytes_ = static_cast<long>(header.size());
  data_bytes_ = 0;
  return std::fwrite(header.data(), 1, header.size(), file) == header.size();
}

bool WaveFile::finish(FILE* file, bool last) {
  bool ok = true;
  // The RIFF size counts everything after its first 8 bytes: a 44-byte header and 1000 data bytes
  // give 1036.
  LONGLONG riff = header_bytes_ - 8 + data_bytes_;
  // The pad byte goes only into the final patch and counts toward the RIFF size, not the data
  // size.
  if (last && (data_bytes_ & 1)) {
    ok = std::fseek(file, 0, SEEK_END) == 0 && std::fputc(0, file) != EOF;
    ++riff;
  }
  // Each write is tried even when an earlier step failed; ok only collects the failures.
  ok = write32_at(file, riff_size_at_, clamp32(riff)) && ok;
  ok = write32_at(file, data_size_at_, clamp32(data_bytes_)) && ok;
  ok = std::fseek(file, 0, SEEK_END) == 0 && ok;
  return ok && std::fflush(file) == 0;
}

}  // namespace dshow::runtime
