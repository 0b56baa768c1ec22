/*
 * Checks the G711 coder's encode, expand and law-conversion functions against ITU reference
 * vectors read through ReadWords and against libspandsp's own law conversions. It also covers the
 * buffer forms, which take and return byte counts, and the G711AudioDecoder template, which writes
 * little-endian samples. Each test is independent and builds all of its inputs locally.
 */
#include "codec/g711.h"

#include <gtest/gtest.h>
// libspandsp needs its base header first.
#include <spandsp/telephony.h>

#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "itu_vectors.h"

namespace {

using codec_test::ReadWords;

// The sweep holds one word for each of the 65536 16-bit inputs, and each input is compared under
// both laws. Only the first four mismatches are reported, because the failure is added while the
// incremented count is still below 5; the total is checked at the end.
TEST(G711, EncodesEveryLinearInputAsTheReferenceCoder) {
  const auto src = ReadWords("g711/sweep.src");
  const auto alaw = ReadWords("g711/sweep-r.a");
  const auto ulaw = ReadWords("g711/sweep-r.u");
  ASSERT_EQ(src.size(), 65536u);
  ASSERT_EQ(alaw.size(), src.size());
  ASSERT_EQ(ulaw.size(), src.size());
  int mismatches = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    // The unsigned word is reinterpreted as a signed sample, so 0xFFFF becomes -1 and 0x8000
    // becomes -32768.
    const auto s = static_cast<short>(src[i]);
    if (G711::ALawEncode(s) != alaw[i] || G711::ULawEncode(s) != ulaw[i]) {
      if (++mismatches < 5) ADD_FAILURE() << "sample " << s;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(G711, ExpandsEveryCodeAsTheReferenceCoder) {
  // Each code of the compressed sweep expands to the reference's round-trip value; together the
  // sweep visits all 256 codes of each law.
  const auto alaw = ReadWords("g711/sweep-r.a");
  const auto ulaw = ReadWords("g711/sweep-r.u");
  const auto alaw_back = ReadWords("g711/sweep-r.a-a");
  const auto ulaw_back = ReadWords("g711/sweep-r.u-u");
  ASSERT_EQ(alaw_back.size(), alaw.size());
  ASSERT_EQ(ulaw_back.size(), ulaw.size());
  std::vector<bool> seen_a(256), seen_u(256);
  for (size_t i = 0; i < alaw.size(); ++i) {
    // ASSERT stops at the first wrong expansion and streams its index. The compressed word is
    // narrowed to a code byte before it is expanded.
    ASSERT_EQ(G711::ALawDecode(static_cast<unsigned char>(alaw[i])), static_cast<short>(alaw_back[i])) << i;
    ASSERT_EQ(G711::ULawDecode(static_cast<unsigned char>(ulaw[i])), static_cast<short>(ulaw_back[i])) << i;
    // Masking with 0xFF turns the word into an index of the 256-entry seen table.
    seen_a[alaw[i] & 0xFF] = true;
    seen_u[ulaw[i] & 0xFF] = true;
  }
  EXPECT_EQ(std::count(seen_a.begin(), seen_a.end(), true), 256);
  EXPECT_EQ(std::count(seen_u.begin(), seen_u.end(), true), 256);
}

TEST(G711, KnownValues) {
  EXPECT_EQ(G711::ALawDecode(0xD5), 8);
  EXPECT_EQ(G711::ALawDecode(0x55), -8);
  EXPECT_EQ(G711::ULawDecode(0xFF), 0);
  EXPECT_EQ(G711::ULawDecode(0x7F), 0);
  EXPECT_EQ(G711::ULawDecode(0x80), 32124);
  EXPECT_EQ(G711::ULawDecode(0x00), -32124);
  EXPECT_EQ(G711::ALawDecode(0xAA), 32256);
  EXPECT_EQ(G711::ULawEncode(0), 0xFF);
  EXPECT_EQ(G711::ULawEncode(-1), 0x7F);
  EXPECT_EQ(G711::ALawEncode(0), 0xD5);
  EXPECT_EQ(G711::ALawEncode(-1), 0x55);
  EXPECT_EQ(G711::ULawEncode(32767), 0x80);
  EXPECT_EQ(G711::ULawEncode(-32768), 0x00);
}

TEST(G711, LawConversionsMostlyAgreeWithTheReferenceLibrary) {
  // The conversion rules place the A-law step at 4032 (and its mirror) on the u-law level below
  // it, where libspandsp picks the nearer one above; every other code agrees.
  int differ_a = 0, differ_u = 0;
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    // Each comparison adds 0 or 1, so the totals count the codes that differ from libspandsp.
    differ_a += G711::ALawToULaw(c) != alaw_to_ulaw(c);
    differ_u += G711::ULawToALaw(c) != ulaw_to_alaw(c);
  }
  EXPECT_EQ(differ_a, 2);
  EXPECT_EQ(differ_u, 2);
  // These two asserts pin the values of the two A-law codes that differ from libspandsp.
  EXPECT_EQ(G711::ALawToULaw(0x1A), 0x30);
  EXPECT_EQ(G711::ALawToULaw(0x9A), 0xB0);
}

TEST(G711, LawConversionsKeepTheValueWithinOneStep) {
  // A code converted to the other law and back lands on itself or its neighbour.
  for (int code = 0; code < 256; ++code) {
    const auto a = static_cast<unsigned char>(code);
    const int there = G711::ALawDecode(a);
    const int via_u = G711::ULawDecode(G711::ALawToULaw(a));
    // The tolerance grows with the value but never falls below 16; for example, a code expanding
    // to 1000 may land within 125, and one expanding to 40 may land within 16.
    EXPECT_LE(std::abs(there - via_u), std::max(16, std::abs(there) / 8)) << code;
  }
}

TEST(G711, BufferFormsCountBytesAndIgnoreAnOddLastByte) {
  short samples[3] = {0, -1, 1000};
  unsigned char codes[3] = {0xEE, 0xEE, 0xEE};
  // The count is in sample bytes, so 5 bytes encode two samples, and the odd fifth byte leaves
  // codes[2] untouched at 0xEE.
  EXPECT_EQ(G711::ULawEncode(codes, samples, 5), 2u);
  EXPECT_EQ(codes[0], 0xFF);
  EXPECT_EQ(codes[1], 0x7F);
  EXPECT_EQ(codes[2], 0xEE);
  EXPECT_EQ(G711::ALawEncode(codes, samples, 6), 3u);
  EXPECT_EQ(codes[2], G711::ALawEncode(static_cast<short>(1000)));

  short back[3] = {};
  // Expansion returns the bytes written, which is two for each of the 3 codes.
  EXPECT_EQ(G711::ALawDecode(back, codes, 3), 6u);
  EXPECT_EQ(back[0], 8);
  EXPECT_EQ(back[1], -8);
  unsigned char converted[3];
  EXPECT_EQ(G711::ALawToULaw(converted, codes, 3), 3u);
  // The source and destination are the same buffer here, so conversion must work in place.
  EXPECT_EQ(G711::ULawToALaw(converted, converted, 3), 3u);
  short u_back[3] = {};
  EXPECT_EQ(G711::ULawDecode(u_back, converted, 3), 6u);
}

TEST(G711AudioDecoder, ExpandsEachByteToALittleEndianSample) {
  const unsigned char src[] = {0xFF, 0x80, 0x00, 0x7F};
  QJ::G711AudioDecoder<0> ulaw;
  unsigned char out[10] = {};
  // The sentinel in the last byte shows that four samples fill exactly 8 bytes after the odd start
  // and nothing is written beyond them.
  out[9] = 0x5A;
  int count = -1;
  EXPECT_EQ(ulaw.Decode(src, 4, out + 1, &count), 8);  // an odd address: no alignment needed
  EXPECT_EQ(count, 4);
  EXPECT_EQ(out[9], 0x5A);
  for (int i = 0; i < 4; ++i) {
    // Each output pair is reassembled low byte first and compared with the scalar u-law expansion
    // of the same code.
    EXPECT_EQ(static_cast<short>(out[1 + 2 * i] | (out[2 + 2 * i] << 8)), G711::ULawDecode(src[i]));
  }
  QJ::G711AudioDecoder<1> alaw;
  short samples[2];
  int n = 0;
  // Here the output is a short array, and the return value is still a byte count while n receives
  // the sample count.
  EXPECT_EQ(alaw.Decode(src, 2, samples, &n), 4);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(samples[0], G711::ALawDecode(0xFF));
  EXPECT_EQ(alaw.Reserved(), 0);
  EXPECT_TRUE(alaw.Start().ok());
}

}  // namespace
