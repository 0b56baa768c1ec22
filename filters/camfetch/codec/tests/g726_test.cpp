/*
 * Checks G726Decoder bit-exactly against the ITU conformance vectors and, for linear output,
 * against libspandsp at each of the four rates. It then exercises G726AudioDecoder: LSB-first
 * unpacking of packed payloads, the code count for a given payload length, saturation on overload,
 * and decoder state that persists between Decode calls. Pack builds packed payloads from plain
 * code lists, so the packed decoder can be compared with a reference G726Decoder fed the same
 * codes one at a time.
 */
#include "codec/g726_audio_decoder.h"

#include <gtest/gtest.h>
// libspandsp needs its base header first.
#include <spandsp/telephony.h>

#include <spandsp/g726.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "itu_vectors.h"

namespace {

using codec_test::ReadWords;
using QJ::G726Decoder;

// One conformance pair: the code file, the file with the expected output words, and the output law
// the decoder is built for.
struct Check {
  std::string codes;
  std::string expected;
  G726Decoder::Output law;
};

// The decoder conformance checks of the ITU vectors at one rate.
std::vector<Check> ChecksAt(int rate) {
  const std::string r = std::to_string(rate);
  std::vector<Check> checks;
  // Each prefix adds four checks, and the "i" files add two more, giving ten checks per rate.
  for (const char* prefix : {"rn", "rv"}) {
    const std::string seq = prefix;
    checks.push_back({seq + r + "fa.i", seq + r + "fa.o", G726Decoder::Output::ALaw});
    checks.push_back({seq + r + "fa.i", seq + r + "fx.o", G726Decoder::Output::ULaw});
    checks.push_back({seq + r + "fm.i", seq + r + "fm.o", G726Decoder::Output::ULaw});
    checks.push_back({seq + r + "fm.i", seq + r + "fc.o", G726Decoder::Output::ALaw});
  }
  checks.push_back({"i" + r, "ri" + r + "fa.o", G726Decoder::Output::ALaw});
  checks.push_back({"i" + r, "ri" + r + "fm.o", G726Decoder::Output::ULaw});
  return checks;
}

class G726Conformance : public testing::TestWithParam<int> {};

TEST_P(G726Conformance, DecodesTheItuVectorsBitExactly) {
  const int rate = GetParam();
  // The bits per code are the rate divided by 8, so 16, 24, 32 and 40 kbit/s give 2, 3, 4 and 5
  // bits.
  const int bits = rate / 8;
  for (const Check& check : ChecksAt(rate)) {
    SCOPED_TRACE(check.codes + " -> " + check.expected);
    const auto codes = ReadWords("g726/" + check.codes);
    const auto expected = ReadWords("g726/" + check.expected);
    ASSERT_FALSE(codes.empty());
    ASSERT_EQ(codes.size(), expected.size());
    G726Decoder decoder(check.law, bits);
    // The sentinel value codes.size() means that no mismatch has been seen.
    size_t first_bad = codes.size();
    for (size_t i = 0; i < codes.size(); ++i) {
      // Decoding continues past a mismatch so that the decoder state stays in step, but only the
      // first bad index is kept.
      if (decoder.DecodeCode(codes[i]) != expected[i] && first_bad == codes.size()) first_bad = i;
    }
    EXPECT_EQ(first_bad, codes.size()) << "first mismatch at sample " << first_bad;
  }
}

TEST_P(G726Conformance, LinearOutputMatchesTheReferenceLibrary) {
  const int rate = GetParam();
  const int bits = rate / 8;
  // The normal-level sequences: on overload the library wraps where this decoder limits.
  for (const std::string& name :
       {"rn" + std::to_string(rate) + "fm.i", "rn" + std::to_string(rate) + "fa.i"}) {
    SCOPED_TRACE(name);
    const auto words = ReadWords("g726/" + name);
    ASSERT_FALSE(words.empty());
    // Each word is narrowed to one code byte, the unpacked form that G726_PACKING_NONE expects.
    std::vector<uint8_t> codes(words.begin(), words.end());
    std::vector<int16_t> reference(codes.size());
    // libspandsp takes the rate in bit/s, so 32 becomes 32000.
    g726_state_t* ref = g726_init(nullptr, rate * 1000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    ASSERT_NE(ref, nullptr);
    const int n = g726_decode(ref, reference.data(), codes.data(), static_cast<int>(codes.size()));
    g726_free(ref);
    ASSERT_EQ(n, static_cast<int>(codes.size()));
    G726Decoder ours(G726Decoder::Output::Linear, bits);
    int mismatches = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
      // Because of the short-circuit, the count rises only on a mismatch, and only the first three
      // mismatches are reported.
      if (ours.DecodeCode(codes[i]) != reference[i] && ++mismatches < 4) {
        ADD_FAILURE() << "sample " << i << ": " << reference[i];
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The parameter names become suffixes such as "32kbits".
INSTANTIATE_TEST_SUITE_P(Rates, G726Conformance, testing::Values(16, 24, 32, 40),
                         [](const auto& info) { return std::to_string(info.param) + "kbits"; });

// Packs codes least significant bit first, as cameras send them.
std::vector<unsigned char> Pack(const std::vector<int>& codes, int bits) {
  // The size rounds up to whole bytes; for example, 24 codes of 5 bits make 120 bits, which is 15
  // bytes.
  std::vector<unsigned char> out((codes.size() * bits + 7) / 8);
  size_t bit = 0;
  for (int code : codes) {
    for (int b = 0; b < bits; ++b, ++bit) {
      // Bit b of each code goes to the next free bit of the stream, bit % 8 of byte bit / 8.
      // Setting bits with OR relies on the vector starting zeroed.
      if (code & (1 << b)) out[bit / 8] |= static_cast<unsigned char>(1 << (bit % 8));
    }
  }
  return out;
}

template <int Bits>
void ExpectUnpacksLowBitsFirst() {
  std::vector<int> codes;
  // Codes are reduced modulo 2^Bits so that each one fits the width.
  for (int i = 0; i < 24; ++i) codes.push_back((i * 7 + 3) % (1 << Bits));
  const auto packed = Pack(codes, Bits);
  QJ::G726AudioDecoder<2, Bits> decoder;
  std::vector<unsigned char> pcm(codes.size() * 2 + 2);
  const int written = decoder.Decode(packed.data(), static_cast<int>(packed.size()), pcm.data(), nullptr);
  // Only whole codes count, and each yields two bytes; for example, 9 bytes at 3 bits hold 24
  // codes, giving 48 bytes.
  ASSERT_EQ(written, static_cast<int>(packed.size() * 8 / Bits) * 2);
  G726Decoder reference(G726Decoder::Output::Linear, Bits);
  for (size_t i = 0; i < codes.size(); ++i) {
    const int sample = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    ASSERT_EQ(sample, reference.DecodeCode(codes[i])) << "bits " << Bits << " code " << i;
  }
}

TEST(G726AudioDecoder, UnpacksCodesLowBitsFirstAtEveryRate) {
  ExpectUnpacksLowBitsFirst<5>();
  ExpectUnpacksLowBitsFirst<4>();
  ExpectUnpacksLowBitsFirst<3>();
  ExpectUnpacksLowBitsFirst<2>();
}

TEST(G726AudioDecoder, CountsCodesPerPayloadAndDropsLeftoverBits) {
  unsigned char src[160] = {};
  std::vector<unsigned char> dst(160 * 8 + 4);
  QJ::G726AudioDecoder<2, 5> r40;
  QJ::G726AudioDecoder<2, 4> r32;
  QJ::G726AudioDecoder<2, 3> r24;
  QJ::G726AudioDecoder<2, 2> r16;
  // 5 bytes at 5 bits give 40 bits, which is 8 codes of 2 bytes each. A single byte holds one
  // code, and its 3 leftover bits are dropped.
  EXPECT_EQ(r40.Decode(src, 5, dst.data(), nullptr), 8 * 2);
  EXPECT_EQ(r40.Decode(src, 1, dst.data(), nullptr), 1 * 2);
  EXPECT_EQ(r24.Decode(src, 3, dst.data(), nullptr), 8 * 2);
  EXPECT_EQ(r16.Decode(src, 1, dst.data(), nullptr), 4 * 2);
  EXPECT_EQ(r32.Decode(src, 160, dst.data(), nullptr), 640);
  // Zero and negative lengths both produce no output.
  EXPECT_EQ(r32.Decode(src, 0, dst.data(), nullptr), 0);
  EXPECT_EQ(r32.Decode(src, -3, dst.data(), nullptr), 0);
  QJ::G726AudioDecoder<0, 4> ulaw;
  // With u-law output each code yields one byte, so the 8 codes in 4 bytes produce 8 bytes.
  EXPECT_EQ(ulaw.Decode(src, 4, dst.data(), nullptr), 8);
}

TEST(G726AudioDecoder, LimitsOverloadInsteadOfWrapping) {
  // The overload sequence drives the reconstructed signal past 14 bits: samples saturate at the
  // 14-bit limits, where the reference library wraps; below them both agree.
  const auto words = ReadWords("g726/rv32fm.i");
  ASSERT_FALSE(words.empty());
  std::vector<uint8_t> codes(words.begin(), words.end());
  std::vector<int16_t> reference(codes.size());
  g726_state_t* ref = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
  g726_decode(ref, reference.data(), codes.data(), static_cast<int>(codes.size()));
  g726_free(ref);
  G726Decoder decoder(G726Decoder::Output::Linear, 4);
  int saturated = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const int s = decoder.DecodeCode(codes[i]);
    // The bounds of every sample are asymmetric: the top limit is 32764 and the bottom limit is
    // -32768.
    ASSERT_TRUE(s >= -32768 && s <= 32764) << i;
    if (s == 32764 || s == -32768) {
      ++saturated;
    } else {
      ASSERT_EQ(s, reference[i]) << i;
    }
  }
  // At least one sample must saturate, which confirms that the sequence really overloads.
  EXPECT_GT(saturated, 0);
}

TEST(G726AudioDecoder, CarriesItsStateAcrossCalls) {
  const auto words = ReadWords("g726/rn32fm.i");
  ASSERT_GE(words.size(), 400u);
  // 400 codes of 4 bits pack into 200 bytes and decode to 800 bytes of samples.
  std::vector<int> codes(words.begin(), words.begin() + 400);
  const auto packed = Pack(codes, 4);
  std::vector<unsigned char> whole(800), pieces(800), again(800);
  QJ::G726AudioDecoder<2, 4> one_call, many_calls;
  one_call.Decode(packed.data(), 200, whole.data(), nullptr);
  int out = 0;
  for (int off = 0; off < 200; off += 10)
    out += many_calls.Decode(packed.data() + off, 10, pieces.data() + out, nullptr);
  EXPECT_EQ(out, 800);
  EXPECT_EQ(whole, pieces);
  // The same payload again continues from the state the first pass left.
  one_call.Decode(packed.data(), 200, again.data(), nullptr);
  EXPECT_NE(again, whole);
}

}  // namespace
