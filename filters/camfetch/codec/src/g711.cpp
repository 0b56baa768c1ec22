/*
 * Implements G.711 A-law and u-law companding of 16-bit samples, the direct conversions between
 * the two code sets, and loops that apply each over a buffer. Encoders work on a one's-complement
 * magnitude and decoders return a step's reconstruction value with the sign applied; the buffer
 * forms report bytes written.
 */
#include "codec/g711.h"

namespace {

// Magnitude of a 16-bit sample as G.711 sees it: negative values take the one's complement, so
// -1 and 0 fall into the same step.
int OnesComplementMagnitude(int sample) {
  return sample < 0 ? ~sample : sample;
}

}  // namespace

unsigned char G711::ALawEncode(short sample) {
  // A-law works on the upper 12 bits.
  int ix = OnesComplementMagnitude(sample) >> 4;
  // Example: 1000 gives ix 62, which halves once to 31 with exponent 2, becomes 15 + 32 = 47,
  // takes the sign bit (175) and encodes as 0xFA.
  if (ix > 15) {
    int exponent = 1;
    while (ix > 16 + 15) {
      ix >>= 1;
      ++exponent;
    }
    ix -= 16;
    ix += exponent << 4;
  }
  if (sample >= 0) ix |= 0x80;
  return static_cast<unsigned char>(ix ^ 0x55);
}

int G711::ALawDecode(unsigned char code) {
  // Example: 0xFA gives ix 175, exponent 2, mantissa 15 + 16 = 31, then 31 * 16 + 8 = 504, shifted
  // once to 1008; 0xD5 decodes to 8.
  const int ix = code ^ 0x55;
  const int exponent = (ix & 0x7F) >> 4;
  int mantissa = ix & 0x0F;
  if (exponent > 0) mantissa += 16;
  mantissa = (mantissa << 4) + 8;
  if (exponent > 1) mantissa <<= exponent - 1;
  return ix > 127 ? mantissa : -mantissa;
}

unsigned char G711::ULawEncode(short sample) {
  // u-law works on the upper 14 bits with a bias of 33; larger magnitudes clip.
  int biased = (OnesComplementMagnitude(sample) >> 2) + 33;
  // Magnitudes that bias past 0x1FFF clip to the top segment.
  if (biased > 0x1FFF) biased = 0x1FFF;
  int segment = 1;
  // Segment is one plus the bit length of biased >> 6: for 4000, biased is 1033 and 1033 >> 6 = 16
  // gives segment 6 and code 0xAF.
  for (int i = biased >> 6; i != 0; i >>= 1) ++segment;
  const int high = 8 - segment;
  const int low = 0x0F - ((biased >> segment) & 0x0F);
  int code = (high << 4) | low;
  if (sample >= 0) code |= 0x80;
  return static_cast<unsigned char>(code);
}

int G711::ULawDecode(unsigned char code) {
  const int inverted = ~code & 0xFF;
  const int exponent = (inverted >> 4) & 0x07;
  const int mantissa = inverted & 0x0F;
  const int step = 4 << (exponent + 1);
  // Example: 0xAF gives exponent 5, mantissa 0, step 256, so 4096 + 128 - 132 = 4092; 0xFF and
  // 0x7F both decode to 0.
  const int magnitude = (0x80 << exponent) + step * mantissa + step / 2 - 4 * 33;
  return code < 0x80 ? -magnitude : magnitude;
}

unsigned int G711::ALawEncode(unsigned char* dst, short* src, unsigned int srcBytes) {
  // An odd srcBytes drops the last byte: 5 bytes encode 2 samples and answer 2.
  const unsigned int n = srcBytes / 2;
  for (unsigned int i = 0; i < n; ++i) dst[i] = ALawEncode(src[i]);
  return n;
}

unsigned int G711::ULawEncode(unsigned char* dst, short* src, unsigned int srcBytes) {
  const unsigned int n = srcBytes / 2;
  for (unsigned int i = 0; i < n; ++i) dst[i] = ULawEncode(src[i]);
  return n;
}

unsigned int G711::ALawDecode(short* dst, const unsigned char* src, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) dst[i] = static_cast<short>(ALawDecode(src[i]));
  // Answers bytes written, two per code.
  return count * 2;
}

unsigned int G711::ULawDecode(short* dst, const unsigned char* src, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) dst[i] = static_cast<short>(ULawDecode(src[i]));
  return count * 2;
}

unsigned char G711::ALawToULaw(unsigned char code) {
  // The sign bit passes through unchanged; only the low seven bits are remapped in piecewise
  // ranges.
  const int sign = code & 0x80;
  const int b = (code & 0x7F) ^ 0x55;
  int v;
  if (b <= 7) {
    v = 2 * b + 1;
  } else if (b <= 23) {
    v = b + 8;
  } else if (b <= 31) {
    v = (b >> 1) + 20;
  } else if (b <= 44) {
    v = b + 4;
  } else if (b <= 46) {
    v = b + 3;
  } else if (b <= 62) {
    v = b + 2;
  } else if (b <= 78) {
    v = b + 1;
  } else {
    v = b;
  }
  return static_cast<unsigned char>(sign ^ v ^ 0x7F);
}

unsigned char G711::ULawToALaw(unsigned char code) {
  const int sign = code & 0x80;
  const int m = code & 0x7F;
  // The sign bit passes through; the inverted seven-bit value is remapped in piecewise ranges
  // keyed on the raw value m.
  const int b = m ^ 0x7F;
  int c;
  if (m < 0x30) {
    c = b;
  } else if (m <= 0x3F) {
    c = b - 1;
  } else if (m <= 0x4E) {
    c = b - 2;
  } else if (m == 0x4F) {
    c = 0x2D;
  } else if (m <= 0x5B) {
    c = b - 4;
  } else if (m <= 0x5E) {
    c = 2 * b - 40;
  } else if (m <= 0x6F) {
    c = b - 8;
  } else {
    c = b >> 1;
  }
  return static_cast<unsigned char>(sign ^ c ^ 0x55);
}

unsigned int G711::ALawToULaw(unsigned char* dst, const unsigned char* src, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) dst[i] = ALawToULaw(src[i]);
  return count;
}

unsigned int G711::ULawToALaw(unsigned char* dst, const unsigned char* src, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) dst[i] = ULawToALaw(src[i]);
  return count;
}
