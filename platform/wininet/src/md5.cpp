/*
 * Computes the MD5 digest of a byte string and renders it as hexadecimal text. Md5Hex feeds every
 * whole 64-byte block of the input to Block, then pads the leftover tail into one or two more
 * blocks. Block folds each block into the shared four-word state using the sine-derived table,
 * which is built once in a function-local static, and the per-step shift table. Blocks must arrive
 * in input order, because each one changes the state the next one starts from.
 */
#include "md5.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace wininet {
namespace {

constexpr std::uint32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

struct Constants {
  std::uint32_t k[64];
  Constants() {
    // floor(2^32 * |sin(i + 1)|), as the RFC defines its table.
    for (int i = 0; i < 64; ++i)
      k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  }
};

// Every shift in kShifts lies between 4 and 23, so n is never 0 or 32 here.
std::uint32_t RotateLeft(std::uint32_t x, std::uint32_t n) {
  return (x << n) | (x >> (32 - n));
}

// Reads the block as sixteen little-endian words and runs 64 steps. Each quarter of the steps uses
// its own mixing function and its own order of message words. The result is then added back into
// state.
void Block(const unsigned char* p, std::uint32_t state[4], const Constants& c) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<std::uint32_t>(p[4 * i]) | static_cast<std::uint32_t>(p[4 * i + 1]) << 8 |
           static_cast<std::uint32_t>(p[4 * i + 2]) << 16 | static_cast<std::uint32_t>(p[4 * i + 3]) << 24;
  }
  std::uint32_t a = state[0], b = state[1], cc = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f = 0;
    int g = 0;
    if (i < 16) {
      f = (b & cc) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & cc);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ cc ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = cc ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t next = d;
    d = cc;
    cc = b;
    b = b + RotateLeft(a + f + c.k[i] + m[g], kShifts[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += cc;
  state[3] += d;
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  static const Constants constants;
  std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t whole = bytes.size() / 64 * 64;
  for (size_t i = 0; i < whole; i += 64) Block(data + i, state, constants);
  // The tail, a 1 bit, zeros, and the length in bits (little-endian), in one or two blocks.
  unsigned char tail[128] = {};
  const size_t rest = bytes.size() - whole;
  std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  // Padding needs the 0x80 byte plus eight length bytes after the tail. A 55-byte tail fits, since
  // 55 + 9 = 64, in one block; a 56-byte tail spills into a second block.
  const size_t blocks = rest + 9 > 64 ? 2 : 1;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < blocks; ++i) Block(tail + 64 * i, state, constants);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each state word is written low byte first, and within a byte the high nibble comes before the
  // low nibble.
  for (std::uint32_t word : state) {
    for (int i = 0; i < 4; ++i) {
      const unsigned byte = (word >> (8 * i)) & 0xFF;
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace wininet
