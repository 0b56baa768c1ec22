// Reads bits most significant first from a header in memory; past the end it reads zeros and
// remembers that it ran out, so a truncated header is noticed rather than read beyond.
#pragma once

#include <cstddef>
#include <cstdint>

namespace castpoint {

class BitReader {
 public:
  BitReader(uint8_t const* data, size_t size) : fData(data), fSize(size) {}

  uint32_t Read(unsigned bits) {
    uint32_t value = 0;
    for (unsigned i = 0; i < bits; ++i) value = value << 1 | Bit();
    return value;
  }
  uint32_t Bit() {
    if (fPos >= fSize * 8) {
      fOverrun = true;
      return 0;
    }
    uint32_t const bit = (fData[fPos / 8] >> (7 - fPos % 8)) & 1;
    ++fPos;
    return bit;
  }
  void Skip(unsigned bits) { Read(bits); }
  bool Overrun() const { return fOverrun; }

 private:
  uint8_t const* fData;
  size_t fSize;
  size_t fPos = 0;
  bool fOverrun = false;
};

}  // namespace castpoint
