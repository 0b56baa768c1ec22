// The media type a writer publishes in the mapping, and its wire form: the 72-byte 32-bit
// AM_MEDIA_TYPE record followed by the format block.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include <dshow.h>

namespace mirrorcam {

struct SharedMediaType {
  GUID majortype{};
  GUID subtype{};
  BOOL bFixedSizeSamples = FALSE;
  BOOL bTemporalCompression = FALSE;
  ULONG lSampleSize = 0;
  GUID formattype{};
  std::vector<BYTE> format;

  friend bool operator==(const SharedMediaType&, const SharedMediaType&) = default;
};

// A deep copy of an AM_MEDIA_TYPE, without its pUnk (which means nothing to another process).
SharedMediaType from_am_media_type(const AM_MEDIA_TYPE& type);
// A new AM_MEDIA_TYPE from the COM task allocator, format block included, that the caller frees
// (format block, then the record). E_OUTOFMEMORY when allocation fails.
HRESULT to_am_media_type(const SharedMediaType& type, AM_MEDIA_TYPE** out);

// Empty when the format block does not fit the 16-bit block length.
std::optional<std::vector<BYTE>> encode_type_block(const SharedMediaType& type);
// Nothing for a block too short to hold the record. The format is the rest of the block, whatever
// the record's cbFormat claims, so a reader never looks past what the block length covers.
std::optional<SharedMediaType> decode_type_block(std::span<const BYTE> block);

}  // namespace mirrorcam
