/*
 * Converts GUIDs to and from their braced hexadecimal text form. Formatting writes upper-case hex
 * in the 8-4-4-4-12 layout; parsing accepts that layout with or without braces and any letter
 * case. The wide forms are ASCII-only wrappers over the narrow ones.
 */
#include "win32/guid.h"

#include <cstdio>

namespace win32 {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on anything else.
bool read_hex(std::string_view text, std::size_t pos, int digits, std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    // Callers check the length first, so pos plus digits stays inside the text.
    int v = hex_value(text[pos + i]);
    if (v < 0) return false;
    out = (out << 4) | static_cast<std::uint32_t>(v);
  }
  return true;
}

}  // namespace

std::string guid_to_string(REFGUID g) {
  // The braced form takes 38 characters plus the terminator, which fits in 40.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

std::u16string guid_to_wstring(REFGUID guid) {
  std::string s = guid_to_string(guid);
  // Each ASCII byte widens to one char16_t unchanged.
  return std::u16string(s.begin(), s.end());
}

std::optional<GUID> guid_from_string(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    // Braces are stripped only when the text has exactly 38 characters; anything else must be the
    // bare 36.
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  GUID g{};
  std::uint32_t v;
  if (!read_hex(text, 0, 8, v)) return std::nullopt;
  g.Data1 = v;
  if (!read_hex(text, 9, 4, v)) return std::nullopt;
  g.Data2 = static_cast<WORD>(v);
  if (!read_hex(text, 14, 4, v)) return std::nullopt;
  g.Data3 = static_cast<WORD>(v);
  // The first two bytes sit before the hyphen at 23 and the last six after it, each two hex digits
  // apart.
  static constexpr std::size_t byte_pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!read_hex(text, byte_pos[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  return g;
}

std::optional<GUID> guid_from_wstring(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t c : text) {
    // Any non-ASCII character rejects the text before narrowing, so no character is cut to a
    // look-alike.
    if (c > 0x7f) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return guid_from_string(narrow);
}

}  // namespace win32
