// Byte layout of the virtual camera's shared mapping, as the 32-bit writer and readers agree on it.
//
// The mapping is read by other processes (and other builds), so nothing here relies on the host's
// struct layout at run time: the structs below only document the layout and carry the
// static_asserts; every field is read and written through the little-endian accessors at its
// fixed offset. Slots start at 40 + type-block length, so slot headers are often not 8-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <windows.h>

namespace mirrorcam {

// --- little-endian fixed-width access at any alignment -------------------------------------------

template <typename T>
inline T load_le(const BYTE* p) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>(v | (static_cast<U>(p[i]) << (8 * i)));
  return static_cast<T>(v);
}

template <typename T>
inline void store_le(BYTE* p, T value) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  const U v = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline GUID load_guid(const BYTE* p) {
  GUID g{};
  g.Data1 = load_le<DWORD>(p);
  g.Data2 = load_le<WORD>(p + 4);
  g.Data3 = load_le<WORD>(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

inline void store_guid(BYTE* p, const GUID& g) {
  store_le<DWORD>(p, g.Data1);
  store_le<WORD>(p + 4, g.Data2);
  store_le<WORD>(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}

// --- the records --------------------------------------------------------------------------------

// At offset 0 of the mapping.
struct SharedMemoryHeader {
  std::int32_t slot_count;        // at least 1 once the creator has initialised the mapping
  std::uint32_t commit_sequence;  // last commit number handed out (0 at creation)
  std::int64_t slot_capacity;     // data bytes per slot, without its header
  std::uint16_t reader_count;     // attachments without the writer flag
  std::uint8_t reserved18[2];
  std::int32_t writer_present;  // 1 while an owning writer is attached
  std::uint16_t stop_marker;    // kStopBit set: no writer is running
  std::uint8_t reserved26[2];
  std::int32_t multi_reader;        // non-zero: several readers may attach
  std::uint16_t type_block_length;  // 0, or 72 + cbFormat
  std::uint8_t reserved34[6];
};
static_assert(sizeof(SharedMemoryHeader) == 40);
static_assert(offsetof(SharedMemoryHeader, slot_count) == 0);
static_assert(offsetof(SharedMemoryHeader, commit_sequence) == 4);
static_assert(offsetof(SharedMemoryHeader, slot_capacity) == 8);
static_assert(offsetof(SharedMemoryHeader, reader_count) == 16);
static_assert(offsetof(SharedMemoryHeader, writer_present) == 20);
static_assert(offsetof(SharedMemoryHeader, stop_marker) == 24);
static_assert(offsetof(SharedMemoryHeader, multi_reader) == 28);
static_assert(offsetof(SharedMemoryHeader, type_block_length) == 32);

// At the start of every slot, followed by the slot's data bytes.
struct SlotHeader {
  std::int64_t data_length;     // bytes of the committed frame; 0 in a free slot
  std::int32_t state;           // SlotState
  std::uint32_t stamp;          // tick of the last commit, or of the moment the slot became free
  std::uint16_t sample_flags;   // 1 sync point, 2 preroll, 4 discontinuity
  std::uint16_t pending_reads;  // readers that still have to read the committed frame
  std::uint32_t sequence;       // commit number of the frame held, so readers keep commit order
  std::int64_t start_time;      // 100-ns units
  std::int64_t stop_time;
};
static_assert(sizeof(SlotHeader) == 40);
static_assert(offsetof(SlotHeader, data_length) == 0);
static_assert(offsetof(SlotHeader, state) == 8);
static_assert(offsetof(SlotHeader, stamp) == 12);
static_assert(offsetof(SlotHeader, sample_flags) == 16);
static_assert(offsetof(SlotHeader, pending_reads) == 18);
static_assert(offsetof(SlotHeader, sequence) == 20);
static_assert(offsetof(SlotHeader, start_time) == 24);
static_assert(offsetof(SlotHeader, stop_time) == 32);

// AM_MEDIA_TYPE as a 32-bit process holds it: its two pointers are 4 bytes wide. The writer
// stores 0 in both; readers ignore them.
struct MediaTypeRecord32 {
  GUID majortype;
  GUID subtype;
  std::int32_t bFixedSizeSamples;
  std::int32_t bTemporalCompression;
  std::uint32_t lSampleSize;
  GUID formattype;
  std::uint32_t pUnk;
  std::uint32_t cbFormat;
  std::uint32_t pbFormat;
};
static_assert(sizeof(MediaTypeRecord32) == 72);
static_assert(offsetof(MediaTypeRecord32, majortype) == 0);
static_assert(offsetof(MediaTypeRecord32, subtype) == 16);
static_assert(offsetof(MediaTypeRecord32, bFixedSizeSamples) == 32);
static_assert(offsetof(MediaTypeRecord32, bTemporalCompression) == 36);
static_assert(offsetof(MediaTypeRecord32, lSampleSize) == 40);
static_assert(offsetof(MediaTypeRecord32, formattype) == 44);
static_assert(offsetof(MediaTypeRecord32, pUnk) == 60);
static_assert(offsetof(MediaTypeRecord32, cbFormat) == 64);
static_assert(offsetof(MediaTypeRecord32, pbFormat) == 68);

inline constexpr std::size_t kHeaderSize = sizeof(SharedMemoryHeader);
inline constexpr std::size_t kSlotHeaderSize = sizeof(SlotHeader);
inline constexpr std::size_t kTypeRecordSize = sizeof(MediaTypeRecord32);
inline constexpr std::size_t kMaxTypeBlockLength = 0xFFFF;
inline constexpr std::uint16_t kStopBit = 0x200;

enum SlotState : std::int32_t { kSlotIdle = 0, kSlotReading = 1, kSlotWriting = 2 };

// Sample flags as slots carry them.
inline constexpr WORD kFlagSyncPoint = 1;
inline constexpr WORD kFlagPreroll = 2;
inline constexpr WORD kFlagDiscontinuity = 4;

// Whole-mapping size for the given geometry, or 0 when it does not fit 64 bits.
inline std::uint64_t mapping_size(std::int64_t slot_capacity, std::int32_t slot_count,
                                  std::size_t block_length) {
  if (slot_capacity < 0 || slot_count < 0) return 0;
  const std::uint64_t per_slot = static_cast<std::uint64_t>(slot_capacity) + kSlotHeaderSize;
  const std::uint64_t count = static_cast<std::uint64_t>(slot_count);
  if (count != 0 && per_slot > (UINT64_MAX - kHeaderSize - block_length) / count) return 0;
  return per_slot * count + block_length + kHeaderSize;
}

// --- views --------------------------------------------------------------------------------------

#define MIRRORCAM_FIELD(Record, type, field)                \
  type field() const {                                      \
    return load_le<type>(base_ + offsetof(Record, field));  \
  }                                                         \
  void set_##field(type value) const {                      \
    store_le<type>(base_ + offsetof(Record, field), value); \
  }

// The mapping's header, at its start.
class HeaderView {
 public:
  explicit HeaderView(BYTE* base) : base_(base) {}
  MIRRORCAM_FIELD(SharedMemoryHeader, std::int32_t, slot_count)
  MIRRORCAM_FIELD(SharedMemoryHeader, std::uint32_t, commit_sequence)
  MIRRORCAM_FIELD(SharedMemoryHeader, std::int64_t, slot_capacity)
  MIRRORCAM_FIELD(SharedMemoryHeader, std::uint16_t, reader_count)
  MIRRORCAM_FIELD(SharedMemoryHeader, std::int32_t, writer_present)
  MIRRORCAM_FIELD(SharedMemoryHeader, std::uint16_t, stop_marker)
  MIRRORCAM_FIELD(SharedMemoryHeader, std::int32_t, multi_reader)
  MIRRORCAM_FIELD(SharedMemoryHeader, std::uint16_t, type_block_length)
  BYTE* base() const { return base_; }
  BYTE* type_block() const { return base_ + kHeaderSize; }

 private:
  BYTE* base_;
};

// One slot's header; its data follows it.
class SlotView {
 public:
  explicit SlotView(BYTE* base) : base_(base) {}
  MIRRORCAM_FIELD(SlotHeader, std::int64_t, data_length)
  MIRRORCAM_FIELD(SlotHeader, std::int32_t, state)
  MIRRORCAM_FIELD(SlotHeader, std::uint32_t, stamp)
  MIRRORCAM_FIELD(SlotHeader, std::uint16_t, sample_flags)
  MIRRORCAM_FIELD(SlotHeader, std::uint16_t, pending_reads)
  MIRRORCAM_FIELD(SlotHeader, std::uint32_t, sequence)
  MIRRORCAM_FIELD(SlotHeader, std::int64_t, start_time)
  MIRRORCAM_FIELD(SlotHeader, std::int64_t, stop_time)
  BYTE* base() const { return base_; }
  BYTE* data() const { return base_ + kSlotHeaderSize; }

 private:
  BYTE* base_;
};

#undef MIRRORCAM_FIELD

// Slot i of a mapping whose type block is `block_length` bytes long.
inline BYTE* slot_address(BYTE* mapping, std::size_t block_length, std::int64_t slot_capacity, int index) {
  return mapping + kHeaderSize + block_length +
         (static_cast<std::uint64_t>(slot_capacity) + kSlotHeaderSize) * static_cast<std::uint64_t>(index);
}

}  // namespace mirrorcam
