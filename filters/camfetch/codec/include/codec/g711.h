// G.711 companding, bit-exact with the ITU-T G.191 tool library on 16-bit two's-complement samples.
#pragma once

#include <cstdint>

#include "codec/audio_decoder.h"

#if defined(__GNUC__)
#define G711_EXPORT __attribute__((visibility("default")))
#else
#define G711_EXPORT
#endif

// Exported by name from the filter library for any caller that loads it.
class G711_EXPORT G711 {
 public:
  static unsigned char ALawEncode(short sample);
  // Encodes srcBytes / 2 samples (an odd last byte is ignored); answers the bytes written.
  static unsigned int ALawEncode(unsigned char* dst, short* src, unsigned int srcBytes);
  static int ALawDecode(unsigned char code);
  // Answers the bytes written, count * 2.
  static unsigned int ALawDecode(short* dst, const unsigned char* src, unsigned int count);

  static unsigned char ULawEncode(short sample);
  static unsigned int ULawEncode(unsigned char* dst, short* src, unsigned int srcBytes);
  static int ULawDecode(unsigned char code);
  static unsigned int ULawDecode(short* dst, const unsigned char* src, unsigned int count);

  static unsigned char ALawToULaw(unsigned char code);
  static unsigned int ALawToULaw(unsigned char* dst, const unsigned char* src, unsigned int count);
  static unsigned char ULawToALaw(unsigned char code);
  static unsigned int ULawToALaw(unsigned char* dst, const unsigned char* src, unsigned int count);
};

namespace QJ {

// Law 0 is u-law, 1 is A-law. Stateless: each byte expands to one 16-bit sample.
template <int Law>
class G711AudioDecoder : public InterfaceAudioDecoder {
  static_assert(Law == 0 || Law == 1);

 public:
  // dst receives count samples; *samples is set to count; answers the bytes written.
  int Decode(const unsigned char* src, int count, short* dst, int* samples) {
    if (count < 0) count = 0;
    for (int i = 0; i < count; ++i) {
      dst[i] = static_cast<short>(Law == 0 ? G711::ULawDecode(src[i]) : G711::ALawDecode(src[i]));
    }
    if (samples) *samples = count;
    return count * 2;
  }
  // Byte-buffer form: samples little-endian, the destination needs no alignment.
  int Decode(const unsigned char* src, int srcBytes, unsigned char* dst, int* count) override {
    if (srcBytes < 0) srcBytes = 0;
    for (int i = 0; i < srcBytes; ++i) {
      const int v = Law == 0 ? G711::ULawDecode(src[i]) : G711::ALawDecode(src[i]);
      dst[2 * i] = static_cast<unsigned char>(v & 0xFF);
      dst[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    }
    if (count) *count = srcBytes;
    return srcBytes * 2;
  }
};

}  // namespace QJ
