/*
 * Converts a media type between the platform's AM_MEDIA_TYPE, the process-local SharedMediaType
 * and the byte block kept in the mapping's header. The block is a fixed record of kTypeRecordSize
 * bytes, GUIDs and little-endian integers at the offsets of MediaTypeRecord32, followed directly
 * by the format bytes. Encoding refuses a format that would push the block past
 * kMaxTypeBlockLength, and decoding takes every byte after the record as the format, so a block
 * written by one process reads back the same in another.
 */
#include "mirrorcam/shared_media_type.h"

#include <cstring>

#include "mirrorcam/shared_layout.h"

namespace mirrorcam {

SharedMediaType from_am_media_type(const AM_MEDIA_TYPE& type) {
  SharedMediaType t;
  t.majortype = type.majortype;
  t.subtype = type.subtype;
  t.bFixedSizeSamples = type.bFixedSizeSamples;
  t.bTemporalCompression = type.bTemporalCompression;
  t.lSampleSize = type.lSampleSize;
  t.formattype = type.formattype;
  // A null format pointer or a zero length leaves the format empty, whichever of the two is set.
  if (type.pbFormat != nullptr && type.cbFormat > 0)
    t.format.assign(type.pbFormat, type.pbFormat + type.cbFormat);
  return t;
}

HRESULT to_am_media_type(const SharedMediaType& type, AM_MEDIA_TYPE** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Allocated with CoTaskMemAlloc like the platform's media types, so the caller frees pbFormat
  // and the structure with CoTaskMemFree.
  auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  *copy = AM_MEDIA_TYPE{};
  copy->majortype = type.majortype;
  copy->subtype = type.subtype;
  copy->bFixedSizeSamples = type.bFixedSizeSamples;
  copy->bTemporalCompression = type.bTemporalCompression;
  copy->lSampleSize = type.lSampleSize;
  copy->formattype = type.formattype;
  if (!type.format.empty()) {
    copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.format.size()));
    if (copy->pbFormat == nullptr) {
      // The structure is freed before returning, so *out stays null and nothing is left allocated.
      CoTaskMemFree(copy);
      return E_OUTOFMEMORY;
    }
    std::memcpy(copy->pbFormat, type.format.data(), type.format.size());
    copy->cbFormat = static_cast<ULONG>(type.format.size());
  }
  *out = copy;
  return S_OK;
}

std::optional<std::vector<BYTE>> encode_type_block(const SharedMediaType& type) {
  // Compared against the room left after the record, so an enormous format size cannot wrap the
  // sum.
  if (type.format.size() > kMaxTypeBlockLength - kTypeRecordSize) return std::nullopt;
  // Zero-filled, so every field not stored below reads as 0.
  std::vector<BYTE> block(kTypeRecordSize + type.format.size(), 0);
  BYTE* p = block.data();
  store_guid(p + offsetof(MediaTypeRecord32, majortype), type.majortype);
  store_guid(p + offsetof(MediaTypeRecord32, subtype), type.subtype);
  store_le<std::int32_t>(p + offsetof(MediaTypeRecord32, bFixedSizeSamples), type.bFixedSizeSamples);
  store_le<std::int32_t>(p + offsetof(MediaTypeRecord32, bTemporalCompression), type.bTemporalCompression);
  store_le<std::uint32_t>(p + offsetof(MediaTypeRecord32, lSampleSize), type.lSampleSize);
  store_guid(p + offsetof(MediaTypeRecord32, formattype), type.formattype);
  // Pointers of the writer's address space mean nothing elsewhere: both stay 0.
  store_le<std::uint32_t>(p + offsetof(MediaTypeRecord32, cbFormat),
                          static_cast<std::uint32_t>(type.format.size()));
  if (!type.format.empty()) std::memcpy(p + kTypeRecordSize, type.format.data(), type.format.size());
  return block;
}

std::optional<SharedMediaType> decode_type_block(std::span<const BYTE> block) {
  // A block shorter than the record is refused; for a longer one the block's own length, not the
  // stored cbFormat, decides the format's size.
  if (block.size() < kTypeRecordSize) return std::nullopt;
  const BYTE* p = block.data();
  SharedMediaType type;
  type.majortype = load_guid(p + offsetof(MediaTypeRecord32, majortype));
  type.subtype = load_guid(p + offsetof(MediaTypeRecord32, subtype));
  type.bFixedSizeSamples = load_le<std::int32_t>(p + offsetof(MediaTypeRecord32, bFixedSizeSamples));
  type.bTemporalCompression = load_le<std::int32_t>(p + offsetof(MediaTypeRecord32, bTemporalCompression));
  type.lSampleSize = load_le<std::uint32_t>(p + offsetof(MediaTypeRecord32, lSampleSize));
  type.formattype = load_guid(p + offsetof(MediaTypeRecord32, formattype));
  type.format.assign(p + kTypeRecordSize, p + block.size());
  return type;
}

}  // namespace mirrorcam
