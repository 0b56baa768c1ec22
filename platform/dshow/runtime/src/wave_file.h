// The RIFF/WAVE wrapping the Sample Writer puts round PCM and float audio when its file name ends
// in ".wav": the header goes first with the sizes unknown, and is put right once the samples'
// length is known (at end of stream and when the file is closed).
#pragma once

#include <cstdio>
#include <string>

#include <streams.h>

namespace dshow::runtime {

class WaveFile {
 public:
  // A file name ending in ".wav" (any case) and a PCM or IEEE float WAVEFORMATEX connection.
  static bool wanted(const std::string& path, const CMediaType& mt);

  // Writes the header for `mt` at the start of `file`; false when the write failed.
  bool begin(FILE* file, const CMediaType& mt);
  void add(LONGLONG bytes) { data_bytes_ += bytes; }
  // Puts the sizes into the header and returns to the end; false when a write failed. `last`
  // adds the pad byte a chunk of odd length needs.
  bool finish(FILE* file, bool last);

 private:
  long riff_size_at_ = 0;
  long data_size_at_ = 0;
  long header_bytes_ = 0;
  LONGLONG data_bytes_ = 0;
};

}  // namespace dshow::runtime
