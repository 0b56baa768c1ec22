/*
 * Turns a filter's REGFILTER2 description into a FilterRecord, writes that record as the flat byte
 * layout described in filter_data.h, and reads such bytes back. Registration goes REGFILTER2 →
 * record_from_regfilter2 → serialise_filter_data; lookup goes stored bytes → parse_filter_data.
 * Writer and Reader only append or consume raw bytes in order, so field order in serialise and
 * parse must match exactly. Each count that parse takes from the bytes is checked against
 * kMaxCount before it is used. Parse accepts only input that is complete and has no trailing
 * bytes.
 */
#include "filter_data.h"

#include <cstring>

namespace dshow::runtime {
namespace {

// The only version that serialise writes and parse accepts; version 1 input is converted into this
// layout rather than stored as such.
constexpr DWORD kVersion = 2;
// Bounds a corrupt record cannot make us exceed.
constexpr DWORD kMaxCount = 4096;

// Appends fields in call order with no padding; take moves the buffer out, leaving the writer
// empty.
class Writer {
 public:
  void dword(DWORD v) { raw(&v, sizeof v); }
  void guid(const GUID& g) { raw(&g, sizeof g); }
  std::vector<BYTE> take() { return std::move(bytes_); }

 private:
  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const BYTE*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<BYTE> bytes_;
};

// Consumes fields in order from a borrowed vector, which must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::vector<BYTE>& bytes) : bytes_(bytes) {}
  bool dword(DWORD* v) { return raw(v, sizeof *v); }
  bool guid(GUID* g) { return raw(g, sizeof *g); }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  // A short read fails without moving pos_; because pos_ never passes size(), the subtraction
  // cannot wrap.
  bool raw(void* p, size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    std::memcpy(p, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  const std::vector<BYTE>& bytes_;
  size_t pos_ = 0;
};

// A null type pointer in REGFILTERPINS/REGFILTER2 stands for "any", and it is stored as GUID_NULL.
GUID or_null(const CLSID* p) {
  return p ? *p : GUID_NULL;
}

}  // namespace

// The record is built in a local and copied to *out only on success, so a failure leaves *out
// unchanged. Version 1 pins keep instances 0, no mediums and no category.
HRESULT record_from_regfilter2(const REGFILTER2& rf2, FilterRecord* out) {
  FilterRecord record;
  record.merit = rf2.dwMerit;
  if (rf2.dwVersion == 1) {
    if (rf2.cPins && !rf2.rgPins) return E_INVALIDARG;
    for (ULONG i = 0; i < rf2.cPins; ++i) {
      const REGFILTERPINS& p = rf2.rgPins[i];
      PinRecord pin;
      if (p.bRendered) pin.flags |= REG_PINFLAG_B_RENDERER;
      if (p.bOutput) pin.flags |= REG_PINFLAG_B_OUTPUT;
      if (p.bZero) pin.flags |= REG_PINFLAG_B_ZERO;
      if (p.bMany) pin.flags |= REG_PINFLAG_B_MANY;
      if (p.nMediaTypes && !p.lpMediaType) return E_INVALIDARG;
      for (UINT t = 0; t < p.nMediaTypes; ++t)
        pin.types.emplace_back(or_null(p.lpMediaType[t].clsMajorType),
                               or_null(p.lpMediaType[t].clsMinorType));
      record.pins.push_back(std::move(pin));
    }
  } else if (rf2.dwVersion == 2) {
    if (rf2.cPins2 && !rf2.rgPins2) return E_INVALIDARG;
    for (ULONG i = 0; i < rf2.cPins2; ++i) {
      const REGFILTERPINS2& p = rf2.rgPins2[i];
      PinRecord pin;
      pin.flags = p.dwFlags;
      pin.instances = p.cInstances;
      if ((p.nMediaTypes && !p.lpMediaType) || (p.nMediums && !p.lpMedium)) return E_INVALIDARG;
      for (UINT t = 0; t < p.nMediaTypes; ++t)
        pin.types.emplace_back(or_null(p.lpMediaType[t].clsMajorType),
                               or_null(p.lpMediaType[t].clsMinorType));
      // When nMediums is 0 the range is empty, so a null lpMedium is accepted there.
      pin.mediums.assign(p.lpMedium, p.lpMedium + p.nMediums);
      if (p.clsPinCategory) pin.category = *p.clsPinCategory;
      record.pins.push_back(std::move(pin));
    }
  } else {
    return E_INVALIDARG;
  }
  // Checked after conversion so that parse, which rejects more than kMaxCount pins, can read back
  // anything this function accepts.
  if (record.pins.size() > kMaxCount) return E_INVALIDARG;
  *out = std::move(record);
  return S_OK;
}

// Example: one pin with one type, no medium and no category gives 16 header bytes, 20 pin bytes
// and 32 type bytes, 68 in all.
std::vector<BYTE> serialise_filter_data(const FilterRecord& record) {
  Writer w;
  w.dword(kVersion);
  w.dword(record.merit);
  w.dword(static_cast<DWORD>(record.pins.size()));
  w.dword(0);
  for (const PinRecord& pin : record.pins) {
    w.dword(pin.flags);
    w.dword(pin.instances);
    w.dword(static_cast<DWORD>(pin.types.size()));
    w.dword(static_cast<DWORD>(pin.mediums.size()));
    // The flag comes before the optional GUID so that parse knows whether to read it.
    w.dword(pin.category ? 1 : 0);
    if (pin.category) w.guid(*pin.category);
    for (const auto& [major, minor] : pin.types) {
      w.guid(major);
      w.guid(minor);
    }
    for (const REGPINMEDIUM& m : pin.mediums) {
      w.guid(m.clsMedium);
      w.dword(m.dw1);
      w.dword(m.dw2);
    }
  }
  return w.take();
}

// Returns nullopt on short data, any version other than 2, a count above kMaxCount, a has-category
// value other than 0 or 1, or leftover bytes.
std::optional<FilterRecord> parse_filter_data(const std::vector<BYTE>& bytes) {
  Reader r(bytes);
  DWORD version = 0, pins = 0, reserved = 0;
  FilterRecord record;
  // The pin count is bounded before the loop, so a corrupt count cannot drive an oversized loop or
  // allocation.
  if (!r.dword(&version) || version != kVersion || !r.dword(&record.merit) || !r.dword(&pins) ||
      !r.dword(&reserved) || pins > kMaxCount)
    return std::nullopt;
  for (DWORD i = 0; i < pins; ++i) {
    PinRecord pin;
    DWORD types = 0, mediums = 0, has_category = 0;
    if (!r.dword(&pin.flags) || !r.dword(&pin.instances) || !r.dword(&types) || !r.dword(&mediums) ||
        !r.dword(&has_category) || types > kMaxCount || mediums > kMaxCount || has_category > 1)
      return std::nullopt;
    if (has_category) {
      GUID category;
      if (!r.guid(&category)) return std::nullopt;
      pin.category = category;
    }
    for (DWORD t = 0; t < types; ++t) {
      GUID major, minor;
      if (!r.guid(&major) || !r.guid(&minor)) return std::nullopt;
      pin.types.emplace_back(major, minor);
    }
    for (DWORD m = 0; m < mediums; ++m) {
      REGPINMEDIUM medium{};
      if (!r.guid(&medium.clsMedium) || !r.dword(&medium.dw1) || !r.dword(&medium.dw2)) return std::nullopt;
      pin.mediums.push_back(medium);
    }
    record.pins.push_back(std::move(pin));
  }
  // Trailing bytes mean the counts did not describe the whole buffer, so the record is rejected.
  if (!r.at_end()) return std::nullopt;
  return record;
}

}  // namespace dshow::runtime
