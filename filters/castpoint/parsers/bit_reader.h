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
  // What follows cannot be read: the rest reads as zeros.
  void GiveUp() {
    fPos = fSize * 8;
    fOverrun = true;
  }

 private:
  uint8_t const* fData;
  size_t fSize;
  size_t fPos = 0;
  bool fOverrun = false;
};

// Exp-Golomb codes of H.264 headers. A code longer than 32 bits is taken for corruption: it
// reads as the largest value and marks the reader overrun.
class GolombReader : public BitReader {
 public:
  using BitReader::BitReader;
  uint32_t UE() {
    int zeros = 0;
    while (!Bit() && !Overrun()) {
      if (++zeros == 32) {
        GiveUp();
        return UINT32_MAX;
      }
    }
    return zeros == 0 ? 0 : (1u << zeros) - 1 + Read(static_cast<unsigned>(zeros));
  }
  int32_t SE() {
    uint32_t const v = UE();
    return v & 1 ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
  }
};

}  // namespace castpoint
