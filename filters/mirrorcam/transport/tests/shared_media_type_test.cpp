/*
 * Checks how a SharedMediaType is turned into the byte block stored in the mapping, and into and
 * out of an AM_MEDIA_TYPE. encode_type_block writes a 72-byte record with 32-bit fields, followed
 * by the format bytes. decode_type_block takes the format length from the block's own size.
 * to_am_media_type and from_am_media_type make copies that the caller owns and frees with
 * CoTaskMemFree.
 */
#include "mirrorcam/shared_media_type.h"

#include <gtest/gtest.h>

#include "mirrorcam/shared_layout.h"

namespace mirrorcam {
namespace {

// These three GUIDs appear only as values to round-trip; nothing in this file depends on what they
// name.
constexpr GUID kMajor{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtype{0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kFormat{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// The format bytes are i * 3 cut to a byte, so each position holds a known value: for example,
// byte 5 is 15.
SharedMediaType sample_type(std::size_t format_bytes) {
  SharedMediaType t;
  t.majortype = kMajor;
  t.subtype = kSubtype;
  t.bFixedSizeSamples = TRUE;
  t.lSampleSize = 1920 * 1080 * 2;
  t.formattype = kFormat;
  for (std::size_t i = 0; i < format_bytes; ++i) t.format.push_back(static_cast<BYTE>(i * 3));
  return t;
}

TEST(MirrorcamSharedMediaType, BlockIsThe32BitRecordThenTheFormat) {
  const auto block = encode_type_block(sample_type(88));
  ASSERT_TRUE(block);
  // The block is the 72-byte record with the format bytes directly after it: 72 + 88 = 160.
  ASSERT_EQ(block->size(), 72u + 88u);
  const BYTE* p = block->data();
  EXPECT_EQ(load_guid(p + 0), kMajor);
  EXPECT_EQ(load_guid(p + 16), kSubtype);
  EXPECT_EQ(load_le<std::int32_t>(p + 32), 1);
  EXPECT_EQ(load_le<std::int32_t>(p + 36), 0);
  EXPECT_EQ(load_le<std::uint32_t>(p + 40), 1920u * 1080 * 2);
  EXPECT_EQ(load_guid(p + 44), kFormat);
  // The three pointer-sized fields are written as 32-bit zeros: pUnk, and pbFormat at offset 68.
  EXPECT_EQ(load_le<std::uint32_t>(p + 60), 0u) << "pUnk";
  EXPECT_EQ(load_le<std::uint32_t>(p + 64), 88u) << "cbFormat";
  EXPECT_EQ(load_le<std::uint32_t>(p + 68), 0u) << "pbFormat";
  // Format byte 5 sits at block offset 77 and holds 5 * 3 = 15.
  EXPECT_EQ(p[72 + 5], 15);
  EXPECT_EQ(decode_type_block(*block), sample_type(88));
}

TEST(MirrorcamSharedMediaType, ReaderTrustsTheBlockLengthNotThePointersOrCbFormat) {
  auto block = *encode_type_block(sample_type(16));
  // Garbage goes into pUnk, cbFormat and pbFormat; the decoder still yields 16 format bytes,
  // because it takes the block size minus the 72-byte record.
  store_le<std::uint32_t>(block.data() + 60, 0xDEADBEEF);
  store_le<std::uint32_t>(block.data() + 64, 0x7FFFFFFF);
  store_le<std::uint32_t>(block.data() + 68, 0xCAFEF00D);
  const auto type = decode_type_block(block);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->format.size(), 16u);
  EXPECT_EQ(*type, sample_type(16));
}

TEST(MirrorcamSharedMediaType, AMMediaTypeCopiesAreDeepAndDropPUnk) {
  SharedMediaType original = sample_type(88);
  AM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(to_am_media_type(original, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->cbFormat, 88u);
  EXPECT_EQ(copy->pUnk, nullptr);
  original.format[0] = 99;  // the copy owns its own block
  EXPECT_EQ(copy->pbFormat[0], 0);
  EXPECT_EQ(from_am_media_type(*copy), sample_type(88));
  CoTaskMemFree(copy->pbFormat);
  CoTaskMemFree(copy);

  AM_MEDIA_TYPE bare{};
  bare.cbFormat = 40;  // a size without a block is no block
  EXPECT_TRUE(from_am_media_type(bare).format.empty());
  // Converting the empty result back gives a null pbFormat with cbFormat 0, so only the struct
  // needs freeing.
  ASSERT_EQ(to_am_media_type(from_am_media_type(bare), &copy), S_OK);
  EXPECT_EQ(copy->pbFormat, nullptr);
  EXPECT_EQ(copy->cbFormat, 0u);
  CoTaskMemFree(copy);
  EXPECT_EQ(to_am_media_type(SharedMediaType{}, nullptr), E_POINTER);
}

TEST(MirrorcamSharedMediaType, SizesAtTheEdges) {
  EXPECT_FALSE(decode_type_block(std::vector<BYTE>(71, 0))) << "shorter than the record";
  const auto bare = decode_type_block(std::vector<BYTE>(72, 0));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->format.empty());
  // 65463 format bytes plus the 72-byte record make 65535, the largest value the 16-bit block
  // length holds; one byte more makes 65536 and is refused.
  EXPECT_TRUE(encode_type_block(sample_type(0xFFFF - 72)));
  EXPECT_FALSE(encode_type_block(sample_type(0xFFFF - 71))) << "would not fit the 16-bit block length";
}

}  // namespace
}  // namespace mirrorcam
