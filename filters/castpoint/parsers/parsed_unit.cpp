#include "parsed_unit.h"

#include <cstring>

namespace castpoint {

size_t FindStartCode(uint8_t const* data, size_t size, size_t from) {
  // memchr for the 01, then look back: start codes are rare, zero runs short.
  size_t i = from + 2;
  while (i < size) {
    auto* hit = static_cast<uint8_t const*>(std::memchr(data + i, 1, size - i));
    if (!hit) return size;
    i = static_cast<size_t>(hit - data);
    if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
    i += 1;
  }
  return size;
}

}  // namespace castpoint
