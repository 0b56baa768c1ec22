// G.726 ADPCM decoder at 40, 32, 24 and 16 kbit/s, in the Recommendation's integer arithmetic.
#pragma once

#include <cstdint>

#include "codec/audio_decoder.h"

namespace QJ {

// The decoder state of G.726 and one decoding step; the rate is fixed at construction.
class G726Decoder {
 public:
  enum class Output { ULaw = 0, ALaw = 1, Linear = 2 };

  G726Decoder(Output output, int bits);

  // Decodes one code of `bits` bits. Linear output answers a 16-bit sample (the 14-bit
  // reconstructed signal times four); log output answers the PCM byte after the synchronous
  // coding adjustment.
  int DecodeCode(int code);

  int bits() const { return bits_; }
  Output output() const { return output_; }

 private:
  int QuantizeDifference(int dln, int ds) const;
  int Compress(int sr) const;
  int Synchronise(int code, int sp, int se, int y) const;

  Output output_;
  int bits_;
  // State with the Recommendation's reset values; floating-format fields hold sign, exponent, mantissa.
  int yl_ = 34816;
  int yu_ = 544;
  int dms_ = 0;
  int dml_ = 0;
  int ap_ = 0;
  int a_[2] = {0, 0};
  int b_[6] = {0, 0, 0, 0, 0, 0};
  int pk_[2] = {0, 0};
  int dq_[6] = {32, 32, 32, 32, 32, 32};
  int sr_[2] = {32, 32};
  int td_ = 0;
};

// output: 0 u-law bytes, 1 A-law bytes, 2 16-bit linear samples; bits per code: 5, 4, 3 or 2.
template <int OutputKind, int Bits>
class G726AudioDecoder : public InterfaceAudioDecoder {
  static_assert(OutputKind >= 0 && OutputKind <= 2);
  static_assert(Bits >= 2 && Bits <= 5);

 public:
  G726AudioDecoder() : decoder_(static_cast<G726Decoder::Output>(OutputKind), Bits) {}

  // Codes are packed least significant bit first; bits left at the end are dropped. dst needs
  // room for (srcBytes * 8 / Bits) outputs of 2 bytes (linear) or 1 byte (log). The state carries
  // over from call to call. Answers the bytes written; count is neither read nor written.
  int Decode(const unsigned char* src, int srcBytes, unsigned char* dst, int* /*count*/) override {
    if (srcBytes <= 0) return 0;
    const long long codes = static_cast<long long>(srcBytes) * 8 / Bits;
    std::uint32_t acc = 0;
    int held = 0;
    int in = 0;
    int written = 0;
    for (long long i = 0; i < codes; ++i) {
      while (held < Bits) {
        acc |= static_cast<std::uint32_t>(src[in++]) << held;
        held += 8;
      }
      const int code = static_cast<int>(acc & ((1u << Bits) - 1));
      acc >>= Bits;
      held -= Bits;
      const int out = decoder_.DecodeCode(code);
      if constexpr (OutputKind == 2) {
        dst[written++] = static_cast<unsigned char>(out & 0xFF);
        dst[written++] = static_cast<unsigned char>((out >> 8) & 0xFF);
      } else {
        dst[written++] = static_cast<unsigned char>(out);
      }
    }
    return written;
  }

 private:
  G726Decoder decoder_;
};

}  // namespace QJ
