#include "wave_header.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace dshow::runtime {
namespace {

constexpr int kMostChunks = 4096;  // a walk through more chunks than this is not a WAVE file
constexpr DWORD kMostChannels = 64;
constexpr DWORD kMostRate = 1'536'000;

DWORD le32(const BYTE* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}

uint64_t le64(const BYTE* p) {
  return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// A 32-bit size that stands for a 64-bit one kept in the ds64 chunk (RF64), or that a writer which
// could not seek back left unset.
constexpr DWORD kSizeInDs64 = 0xFFFFFFFF;

bool tag_is(const BYTE* p, const char* tag) {
  return std::memcmp(p, tag, 4) == 0;
}

// Exactly `length` bytes, or VFW_E_INVALID_FILE_FORMAT when the file ends first.
HRESULT read_exact(const WaveReadFunction& read, LONGLONG position, LONG length, BYTE* buffer) {
  LONG got = 0;
  const HRESULT hr = read(position, length, buffer, &got);
  if (FAILED(hr)) return hr;
  return got == length ? S_OK : VFW_E_INVALID_FILE_FORMAT;
}

bool plain_width(bool is_float, WORD bits) {
  return is_float ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

HRESULT parse_format(const BYTE* chunk, DWORD size, WaveHeader* out) {
  WAVEFORMATEXTENSIBLE wfx{};
  std::memcpy(&wfx, chunk, std::min<DWORD>(size, sizeof wfx));
  WAVEFORMATEX& w = wfx.Format;
  GUID subtype{};
  bool is_float = false;
  if (w.wFormatTag == WAVE_FORMAT_PCM || w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    is_float = w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    subtype = is_float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    w.cbSize = 0;  // extra bytes, if any, say nothing about plain samples
  } else if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (size < sizeof(WAVEFORMATEXTENSIBLE) || w.cbSize < 22) return VFW_E_INVALID_FILE_FORMAT;
    if (wfx.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
      subtype = MEDIASUBTYPE_PCM;
    } else if (wfx.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
      subtype = MEDIASUBTYPE_IEEE_FLOAT;
      is_float = true;
    } else {
      return VFW_E_UNSUPPORTED_AUDIO;
    }
    w.cbSize = 22;
    if (wfx.Samples.wValidBitsPerSample > w.wBitsPerSample) return VFW_E_INVALID_FILE_FORMAT;
  } else {
    return VFW_E_UNSUPPORTED_AUDIO;
  }
  if (!plain_width(is_float, w.wBitsPerSample)) return VFW_E_UNSUPPORTED_AUDIO;
  if (w.nChannels == 0 || w.nChannels > kMostChannels || w.nSamplesPerSec == 0 ||
      w.nSamplesPerSec > kMostRate)
    return VFW_E_INVALID_FILE_FORMAT;
  // The block size follows from the rest; a header that says otherwise is not to be trusted.
  if (w.nBlockAlign != w.nChannels * (w.wBitsPerSample / 8)) return VFW_E_INVALID_FILE_FORMAT;
  w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
  const size_t bytes =
      w.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
  out->format.assign(reinterpret_cast<const BYTE*>(&wfx), reinterpret_cast<const BYTE*>(&wfx) + bytes);
  out->subtype = subtype;
  return S_OK;
}

}  // namespace

HRESULT parse_wave_header(const WaveReadFunction& read, LONGLONG file_length, WaveHeader* out) {
  *out = WaveHeader{};
  BYTE riff[12];
  HRESULT hr = read_exact(read, 0, sizeof riff, riff);
  if (FAILED(hr)) return hr;
  // RF64 (and its broadcast twin BW64) is RIFF/WAVE with 64-bit sizes in a ds64 chunk.
  const bool rf64 = tag_is(riff, "RF64") || tag_is(riff, "BW64");
  if (!(tag_is(riff, "RIFF") || rf64) || !tag_is(riff + 8, "WAVE")) return VFW_E_INVALID_FILE_FORMAT;
  // The RIFF size is not trusted: streaming writers leave it unset. The chunks are walked to the
  // end of the file instead.
  LONGLONG position = sizeof riff;
  bool have_format = false;
  std::optional<uint64_t> ds64_data;  // the data chunk's size, from the ds64 chunk
  for (int chunks = 0; chunks < kMostChunks; ++chunks) {
    BYTE head[8];
    LONG got = 0;
    hr = read(position, sizeof head, head, &got);
    if (FAILED(hr)) return hr;
    if (got < static_cast<LONG>(sizeof head)) break;  // the file ends: no (more) data
    const DWORD size = le32(head + 4);
    const LONGLONG body = position + sizeof head;
    if (rf64 && chunks == 0) {
      // ds64 comes first: RIFF size, data size, sample count, then a table of other sizes.
      BYTE ds64[16];
      if (!tag_is(head, "ds64") || size < 24) return VFW_E_INVALID_FILE_FORMAT;
      hr = read_exact(read, body, sizeof ds64, ds64);
      if (FAILED(hr)) return hr;
      ds64_data = le64(ds64 + 8);
    } else if (tag_is(head, "fmt ")) {
      if (have_format || size < 16 || size > 4096) return VFW_E_INVALID_FILE_FORMAT;
      BYTE chunk[sizeof(WAVEFORMATEXTENSIBLE)] = {};
      const LONG want = static_cast<LONG>(std::min<DWORD>(size, sizeof chunk));
      hr = read_exact(read, body, want, chunk);
      if (FAILED(hr)) return hr;
      hr = parse_format(chunk, size, out);
      if (FAILED(hr)) return hr;
      have_format = true;
    } else if (tag_is(head, "data")) {
      if (!have_format) return VFW_E_INVALID_FILE_FORMAT;
      const LONGLONG there = std::max<LONGLONG>(0, file_length - body);
      // A size of 0 or 0xFFFFFFFF outside RF64 is what a writer that could not seek back leaves:
      // the samples run to the end of the file, as other readers take them.
      LONGLONG length = size;
      if (size == kSizeInDs64 && ds64_data)
        length = static_cast<LONGLONG>(std::min<uint64_t>(*ds64_data, static_cast<uint64_t>(there)));
      else if (size == 0 || size == kSizeInDs64)
        length = there;
      const LONGLONG block = out->wave().nBlockAlign;
      out->data_offset = body;
      out->data_length = std::min<LONGLONG>(length, there) / block * block;
      return S_OK;
    }
    position = body + size + (size & 1);  // chunks are padded to an even size
    if (position >= file_length) break;
  }
  // Without a data chunk there is nothing to play: the file is cut short or is no WAVE file.
  return VFW_E_INVALID_FILE_FORMAT;
}

}  // namespace dshow::runtime
