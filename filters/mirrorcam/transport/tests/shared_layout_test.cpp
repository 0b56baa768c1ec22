/*
 * Checks the shared mapping's byte layout directly, without any process sharing a mapping.
 * HeaderView and SlotView read and write fields at fixed little-endian offsets in a caller's
 * buffer. mapping_size and slot_address do the arithmetic that places the 40-byte header, the type
 * block and each slot. The tests compare raw bytes against expected sequences and then read the
 * values back through the same views.
 */
#include "mirrorcam/shared_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirrorcam {
namespace {

// Copies count bytes starting at offset; the caller keeps offset + count within the buffer,
// because nothing here checks it.
std::vector<BYTE> bytes_at(const std::vector<BYTE>& buffer, std::size_t offset, std::size_t count) {
  return {buffer.begin() + static_cast<std::ptrdiff_t>(offset),
          buffer.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

TEST(MirrorcamSharedLayout, HeaderFieldsLandLittleEndianAtTheirOffsets) {
  // The buffer starts filled with 0xEE, so any byte a setter writes outside its own field would
  // show up as a changed 0xEE.
  std::vector<BYTE> buffer(kHeaderSize, 0xEE);
  const HeaderView header(buffer.data());
  header.set_slot_count(3);
  header.set_commit_sequence(0x01020304);
  header.set_slot_capacity(0x0000000500000002LL);
  header.set_reader_count(0x0102);
  header.set_writer_present(1);
  header.set_stop_marker(kStopBit);
  header.set_multi_reader(-1);
  header.set_type_block_length(160);

  EXPECT_EQ(bytes_at(buffer, 0, 4), (std::vector<BYTE>{3, 0, 0, 0}));
  EXPECT_EQ(bytes_at(buffer, 4, 4), (std::vector<BYTE>{4, 3, 2, 1}));
  // The 64-bit capacity is stored low 32 bits first: 2 at offset 8 and 5 at offset 12.
  EXPECT_EQ(bytes_at(buffer, 8, 8), (std::vector<BYTE>{2, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(bytes_at(buffer, 16, 2), (std::vector<BYTE>{2, 1}));
  EXPECT_EQ(bytes_at(buffer, 18, 2), (std::vector<BYTE>{0xEE, 0xEE})) << "reserved bytes untouched";
  EXPECT_EQ(bytes_at(buffer, 20, 4), (std::vector<BYTE>{1, 0, 0, 0}));
  // The stop marker is two bytes wide, and kStopBit lands as 00 02 in them.
  EXPECT_EQ(bytes_at(buffer, 24, 2), (std::vector<BYTE>{0x00, 0x02}));
  EXPECT_EQ(bytes_at(buffer, 28, 4), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bytes_at(buffer, 32, 2), (std::vector<BYTE>{160, 0}));
  EXPECT_EQ(bytes_at(buffer, 34, 6), std::vector<BYTE>(6, 0xEE));

  EXPECT_EQ(header.slot_capacity(), 0x0000000500000002LL);
  EXPECT_EQ(header.multi_reader(), -1);
  EXPECT_EQ(header.reader_count(), 0x0102);
}

TEST(MirrorcamSharedLayout, SlotHeadersNeedNoAlignment) {
  // A 160-byte type block puts slot 0 at offset 200 and slot 1 at 200 + capacity + 40: with an odd
  // capacity every other slot header is misaligned.
  const std::int64_t capacity = 13;
  // With capacity 13, two slots and a 160-byte block, the size is (13 + 40) * 2 + 160 + 40 = 306
  // bytes.
  std::vector<BYTE> buffer(static_cast<std::size_t>(mapping_size(capacity, 2, 160)), 0);
  BYTE* slot1 = slot_address(buffer.data(), 160, capacity, 1);
  // Slot 1 starts after the 40-byte header, the 160-byte type block and slot 0 (40-byte header
  // plus 13 data bytes): 253, an odd offset.
  ASSERT_EQ(slot1 - buffer.data(), 40 + 160 + 53);
  const SlotView slot(slot1);
  slot.set_data_length(-2);
  slot.set_state(kSlotWriting);
  slot.set_stamp(0xFFFFFFFE);
  slot.set_sample_flags(kFlagSyncPoint | kFlagDiscontinuity);
  slot.set_pending_reads(7);
  slot.set_sequence(9);
  slot.set_start_time(-333333);
  slot.set_stop_time(0x7FFFFFFFFFFFFFFFLL);

  const std::size_t at = static_cast<std::size_t>(slot1 - buffer.data());
  // data_length is a signed 64-bit field, so -2 is stored as FE followed by seven FF bytes.
  EXPECT_EQ(bytes_at(buffer, at + 0, 8), (std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bytes_at(buffer, at + 8, 4), (std::vector<BYTE>{2, 0, 0, 0}));
  EXPECT_EQ(bytes_at(buffer, at + 12, 4), (std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bytes_at(buffer, at + 16, 2), (std::vector<BYTE>{5, 0}));
  EXPECT_EQ(bytes_at(buffer, at + 18, 2), (std::vector<BYTE>{7, 0}));
  EXPECT_EQ(bytes_at(buffer, at + 20, 4), (std::vector<BYTE>{9, 0, 0, 0}));
  EXPECT_EQ(bytes_at(buffer, at + 32, 8),
            (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(slot.start_time(), -333333);
  EXPECT_EQ(slot.data_length(), -2);
  EXPECT_EQ(slot.data(), slot1 + 40);
}

TEST(MirrorcamSharedLayout, MappingSizeIsComputedIn64BitsAndRefusesOverflow) {
  // 1920 * 1080 * 2 = 4147200 data bytes; (4147200 + 40) * 3 + 160 + 40 = 12441920.
  EXPECT_EQ(mapping_size(1920 * 1080 * 2, 3, 160), (1920ull * 1080 * 2 + 40) * 3 + 160 + 40);
  // 3 x 2 GiB would wrap a 32-bit size.
  EXPECT_EQ(mapping_size(0x80000000LL, 3, 0), (0x80000000ull + 40) * 3 + 40);
  // Both a product that overflows 64 bits and a negative capacity come back as 0, so 0 is how the
  // function refuses a size.
  EXPECT_EQ(mapping_size(INT64_MAX, 3, 0), 0u);
  EXPECT_EQ(mapping_size(-1, 3, 0), 0u);
}

}  // namespace
}  // namespace mirrorcam
