// The layout of a RIFF/WAVE file as the Wave Parser reads it: the format of its samples and where
// its whole frames lie. Only what can be played plainly is taken: PCM of 8, 16, 24 or 32 bits,
// IEEE float of 32 or 64 bits, either one also as WAVE_FORMAT_EXTENSIBLE.
#pragma once

#include <functional>
#include <vector>

#include <dshow.h>

namespace dshow::runtime {

struct WaveHeader {
  // WAVEFORMATEX with cbSize 0, or WAVEFORMATEXTENSIBLE (cbSize 22), as a media type carries it.
  std::vector<BYTE> format;
  GUID subtype{};  // MEDIASUBTYPE_PCM or MEDIASUBTYPE_IEEE_FLOAT
  LONGLONG data_offset = 0;
  // Bytes of whole frames that the file holds: a data chunk that claims more than the file has
  // (cut short) counts what is there.
  LONGLONG data_length = 0;

  const WAVEFORMATEX& wave() const { return *reinterpret_cast<const WAVEFORMATEX*>(format.data()); }
};

// Reads up to `length` bytes at `position`; the count read (short at the end), or a failure.
using WaveReadFunction = std::function<HRESULT(LONGLONG position, LONG length, BYTE* buffer, LONG* read)>;

// RIFF/WAVE, or RF64/BW64 with its ds64 chunk; a data size of 0 or 0xFFFFFFFF (without ds64)
// runs to the end of the file. VFW_E_INVALID_FILE_FORMAT when the bytes are not WAVE, its format
// chunk is damaged or no data chunk follows it, VFW_E_UNSUPPORTED_AUDIO for an encoding other than those
// above, a read's failure as it is.
HRESULT parse_wave_header(const WaveReadFunction& read, LONGLONG file_length, WaveHeader* out);

}  // namespace dshow::runtime
