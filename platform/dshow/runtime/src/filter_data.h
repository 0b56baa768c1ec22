// The FilterData registry value: a filter's REGFILTER2 record as bytes.
//
// Layout (little-endian, no padding; GUIDs as their 16 in-memory bytes):
//   header   DWORD version (always 2), DWORD merit, DWORD pin count, DWORD reserved (0)
//   per pin  DWORD flags (REG_PINFLAG_B_*), DWORD instances, DWORD type count,
//            DWORD medium count, DWORD has-category (0 or 1), [GUID category when 1]
//            then per type GUID major, GUID minor (a null pointer is written as GUID_NULL)
//            then per medium GUID medium, DWORD dw1, DWORD dw2
// Version 1 records are stored as version 2: bRendered/bOutput/bZero/bMany become the flags;
// the connects-to filter and pin names are not kept.
#pragma once

#include <optional>
#include <vector>

#include <dshow.h>

namespace dshow::runtime {

struct PinRecord {
  DWORD flags = 0;
  DWORD instances = 0;
  std::vector<std::pair<GUID, GUID>> types;
  std::vector<REGPINMEDIUM> mediums;
  std::optional<GUID> category;
};

struct FilterRecord {
  DWORD merit = 0;
  std::vector<PinRecord> pins;
};

// E_INVALIDARG for an unknown version or a record with pins but no pin array.
HRESULT record_from_regfilter2(const REGFILTER2& rf2, FilterRecord* out);
std::vector<BYTE> serialise_filter_data(const FilterRecord& record);
// Null when the bytes are not a whole, well-formed record.
std::optional<FilterRecord> parse_filter_data(const std::vector<BYTE>& bytes);

}  // namespace dshow::runtime
