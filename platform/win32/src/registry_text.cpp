/*
 * Converts a registry hive between its in-memory tree of keys and values and a line-based text
 * form, in both directions. write_hive walks the tree depth first. It writes a bracketed section
 * for each key, whose path is built from escaped key names, and a name = type:data line for each
 * value. read_hive splits text into lines, rebuilds keys along each section path and parses every
 * value line into the current key. Names and string data pass through quote and take_quoted, which
 * carry every UTF-16 unit, lone surrogates included, as UTF-8 with escapes, while value data falls
 * back to a raw hex form whenever the readable form would not read back exactly.
 */
#include "registry_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "win32/registry.h"

namespace win32::registry {
namespace {

// Header prefix written by write_hive and searched for by read_generation, so both sides must use
// the same text.
constexpr std::string_view kGenerationTag = "; generation ";

// A high unit in D800–DBFF followed by a low unit in DC00–DFFF encodes one code point above FFFF.
bool is_high_surrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Picks 1 to 4 bytes by range, so U+00E9 gives C0|3 = C3 then 80|29 = A9; callers in this file
// join surrogate pairs before calling.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Writes the low `digits` hex digits of value, most significant first and zero-padded, dropping
// higher bits, so 0x1F with 4 digits gives "001f".
void append_hex(std::string& out, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// Returns -1 for any non-hex character, which callers treat as a parse failure.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hex digits from the front of `text`.
std::optional<unsigned> take_hex(std::string_view& text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    // Builds the value most significant digit first, so "1f" gives 1 and then 0x1f.
    v = (v << 4) | static_cast<unsigned>(d);
  }
  // The prefix is removed only after every digit parses, so a failure leaves text unchanged.
  text.remove_prefix(digits);
  return v;
}

// Quoted text: UTF-8, with C-like escapes for quotes, backslashes, control characters and
// code units that UTF-8 cannot carry (lone surrogates), so that any name survives the trip.
bool plain_ascii(char16_t c) {
  // These characters are copied verbatim; the quote and backslash are left out because they must
  // be escaped.
  return c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\';
}

std::string quote(std::u16string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (plain_ascii(c)) {
      // Most names and texts are plain ASCII: copy such runs whole.
      std::size_t end = i + 1;
      while (end < s.size() && plain_ascii(s[end])) ++end;
      // Resizes once and writes the whole run through a pointer, then sets i to the run's last
      // unit because the loop increments it.
      std::size_t at = out.size();
      out.resize(at + (end - i));
      char* p = out.data() + at;
      for (std::size_t k = i; k < end; ++k) *p++ = static_cast<char>(s[k]);
      i = end - 1;
    } else if (c == u'"' || c == u'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (is_high_surrogate(c) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      out += "\\u";
      append_hex(out, c, 4);
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back('"');
  return out;
}

// Decodes one UTF-8 sequence from the front of text.
std::optional<char32_t> take_utf8(std::string_view& text) {
  // Precondition: text is not empty, because callers loop only while bytes remain. The lead byte's
  // high bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4, and
  // anything else is refused.
  auto b0 = static_cast<unsigned char>(text[0]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || text.size() < static_cast<std::size_t>(len)) return std::nullopt;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b >> 6) != 0x2) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms by the minimum value for each length (C0 80 decodes to 0, which is
  // below 0x80), values past U+10FFFF and encoded surrogates; text is consumed only on success.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  text.remove_prefix(len);
  return cp;
}

// Values above FFFF split into a pair: 0x1F600 - 0x10000 = 0xF600, which gives D800+0x3D = D83D
// and DC00+0x200 = DE00.
void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Reads a quoted string from the front of text, leaving what follows it.
std::optional<std::u16string> take_quoted(std::string_view& text) {
  // On success text starts just after the closing quote; a missing closing quote, a bad escape or
  // a bad UTF-8 sequence yields nullopt.
  if (text.empty() || text[0] != '"') return std::nullopt;
  text.remove_prefix(1);
  std::u16string out;
  while (!text.empty()) {
    char c = text[0];
    if (c == '"') {
      text.remove_prefix(1);
      return out;
    }
    if (c != '\\') {
      auto cp = take_utf8(text);
      if (!cp) return std::nullopt;
      append_utf16(out, *cp);
      continue;
    }
    // A backslash needs an escape letter after it, and both are consumed before the switch.
    if (text.size() < 2) return std::nullopt;
    char e = text[1];
    text.remove_prefix(2);
    switch (e) {
      case '"':
      case '\\':
        out.push_back(static_cast<char16_t>(e));
        break;
      case 'n':
        out.push_back(u'\n');
        break;
      case 'r':
        out.push_back(u'\r');
        break;
      case 't':
        out.push_back(u'\t');
        break;
      case 'x':
      case 'u': {
        auto v = take_hex(text, e == 'x' ? 2 : 4);
        if (!v) return std::nullopt;
        out.push_back(static_cast<char16_t>(*v));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// Key names go between brackets; '%' escapes what could not stand there.
std::string escape_key_name(std::u16string_view s) {
  // Key names sit inside [ ] and read_hive splits them on backslash, so backslash, ']', '%',
  // control characters and lone surrogates become %u plus 4 hex digits; for example a\b becomes
  // a%u005cb.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (is_high_surrogate(c) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (c < 0x20 || c == 0x7F || c == u'%' || c == u']' || c == u'\\' || is_high_surrogate(c) ||
               is_low_surrogate(c)) {
      out += "%u";
      append_hex(out, c, 4);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

// Only %u followed by exactly 4 hex digits is accepted; any other % form or bad UTF-8 makes the
// whole name unreadable.
std::optional<std::u16string> unescape_key_name(std::string_view s) {
  std::u16string out;
  while (!s.empty()) {
    if (s[0] == '%') {
      if (s.size() < 2 || s[1] != 'u') return std::nullopt;
      s.remove_prefix(2);
      auto v = take_hex(s, 4);
      if (!v) return std::nullopt;
      out.push_back(static_cast<char16_t>(*v));
      continue;
    }
    auto cp = take_utf8(s);
    if (!cp) return std::nullopt;
    append_utf16(out, *cp);
  }
  return out;
}

// Reads the bytes as UTF-16 units in host order; an odd trailing byte is dropped because the size
// is halved.
std::u16string units_of(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2, u'\0');
  std::memcpy(s.data(), data.data(), s.size() * 2);
  return s;
}

// Writes two bytes per unit in host order and adds no terminator.
std::vector<BYTE> bytes_of(std::u16string_view s) {
  std::vector<BYTE> out(s.size() * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// Fills the string with commas first and then overwrites positions 0-1, 3-4 and so on with digits,
// so {0x1F, 0x02} gives "1f,02" (5 characters) and empty data gives "".
std::string hex_list(const std::vector<BYTE>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(data.empty() ? 0 : data.size() * 3 - 1, ',');
  char* p = out.data();
  for (std::size_t i = 0; i < data.size(); ++i, p += 3) {
    p[0] = kDigits[data[i] >> 4];
    p[1] = kDigits[data[i] & 0xF];
  }
  return out;
}

// Accepts exactly what hex_list writes: two-digit bytes separated by single commas with no
// trailing comma; an empty string gives empty data.
std::optional<std::vector<BYTE>> parse_hex_list(std::string_view s) {
  std::vector<BYTE> out;
  while (!s.empty()) {
    auto v = take_hex(s, 2);
    if (!v) return std::nullopt;
    out.push_back(static_cast<BYTE>(*v));
    if (s.empty()) break;
    if (s[0] != ',') return std::nullopt;
    s.remove_prefix(1);
  }
  return out;
}

// The readable form of a value's data; the caller checks that it reads back to the same bytes.
std::string format_pretty(const Value& v) {
  // An empty result means the data does not fit its type's readable form, which format_data takes
  // as the cue to write raw hex.
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // A string needs whole UTF-16 units and a final null; that null is dropped here and restored
      // by parse_data.
      if (v.data.size() < 2 || v.data.size() % 2) break;
      std::u16string s = units_of(v.data);
      if (s.back() != u'\0') break;
      s.pop_back();
      return (v.type == REG_SZ ? "sz:" : "expand_sz:") + quote(s);
    }
    case REG_MULTI_SZ: {
      if (v.data.size() < 4 || v.data.size() % 2) break;
      std::u16string s = units_of(v.data);
      // Only a list closed as Windows closes one (an empty string after the last) has this form;
      // other bytes of this type are kept raw, whatever the caller stored.
      if (s[s.size() - 1] != u'\0' || s[s.size() - 2] != u'\0') break;
      std::string out = "multi_sz:";
      std::size_t start = 0;
      bool first = true;
      // Walks the null-terminated strings up to the final extra null. Units a,0,b,0,0 give "a",
      // then "b", stopping at start 4, while a bare 0,0 writes one empty string, multi_sz:"".
      while (start + 1 < s.size()) {
        std::size_t end = s.find(u'\0', start);
        if (!first) out.push_back(',');
        out += quote(std::u16string_view(s).substr(start, end - start));
        first = false;
        start = end + 1;
      }
      return out;
    }
    case REG_DWORD:
      if (v.data.size() == 4) {
        std::uint32_t d;
        // The 4 stored bytes are read in host order and written as 8 digits, so the value 1 gives
        // dword:00000001.
        std::memcpy(&d, v.data.data(), 4);
        std::string out = "dword:";
        append_hex(out, d, 8);
        return out;
      }
      break;
    case REG_QWORD:
      if (v.data.size() == 8) {
        std::uint64_t q;
        std::memcpy(&q, v.data.data(), 8);
        std::string out = "qword:";
        // The high 32 bits come first, then the low 32 bits, matching the two take_hex calls in
        // parse_data.
        append_hex(out, static_cast<unsigned>(q >> 32), 8);
        append_hex(out, static_cast<unsigned>(q), 8);
        return out;
      }
      break;
    case REG_BINARY:
      // Binary data of any length has a readable form, so this type never falls back to raw.
      return "hex:" + hex_list(v.data);
    default:
      break;
  }
  return {};
}

// Fallback form for any type and data: the type number in lowercase hex in parentheses, then the
// byte list.
std::string format_raw(const Value& v) {
  std::string out = "hex(";
  char type[16];
  std::snprintf(type, sizeof type, "%x", v.type);
  return out + type + "):" + hex_list(v.data);
}

std::optional<Value> parse_data(std::string_view s) {
  Value v;
  // Removes the prefix only when it matches, so each else-if tests its form against untouched
  // text.
  auto starts = [&](std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
  };
  bool expand = false;
  // expand is assigned only when sz: did not match, because || stops at the first true operand.
  if (starts("sz:") || (expand = starts("expand_sz:"))) {
    v.type = expand ? REG_EXPAND_SZ : REG_SZ;
    auto text = take_quoted(s);
    // The quoted text must end the line, and its terminating null is put back before conversion.
    if (!text || !s.empty()) return std::nullopt;
    text->push_back(u'\0');
    v.data = bytes_of(*text);
  } else if (starts("multi_sz:")) {
    v.type = REG_MULTI_SZ;
    std::u16string all;
    // Reads quoted strings one after another, skipping a comma between them when present; each
    // gets a null, and one more null closes the list.
    while (!s.empty()) {
      auto text = take_quoted(s);
      if (!text) return std::nullopt;
      all += *text;
      all.push_back(u'\0');
      if (!s.empty() && s[0] == ',') s.remove_prefix(1);
    }
    all.push_back(u'\0');
    v.data = bytes_of(all);
  } else if (starts("dword:")) {
    v.type = REG_DWORD;
    auto d = take_hex(s, 8);
    if (!d || !s.empty()) return std::nullopt;
    std::uint32_t d32 = *d;
    v.data.resize(4);
    std::memcpy(v.data.data(), &d32, 4);
  } else if (starts("qword:")) {
    v.type = REG_QWORD;
    auto hi = take_hex(s, 8);
    auto lo = take_hex(s, 8);
    if (!hi || !lo || !s.empty()) return std::nullopt;
    std::uint64_t q = (static_cast<std::uint64_t>(*hi) << 32) | *lo;
    v.data.resize(8);
    std::memcpy(v.data.data(), &q, 8);
  } else if (starts("hex:")) {
    v.type = REG_BINARY;
    auto bytes = parse_hex_list(s);
    if (!bytes) return std::nullopt;
    v.data = std::move(*bytes);
  } else if (starts("hex(")) {
    std::size_t close = s.find("):");
    // The type needs 1 to 8 hex digits before "):", so it fits in 32 bits.
    if (close == 0 || close == std::string_view::npos || close > 8) return std::nullopt;
    std::string_view digits = s.substr(0, close);
    unsigned type = 0;
    for (char c : digits) {
      int d = hex_digit(c);
      if (d < 0) return std::nullopt;
      type = (type << 4) | static_cast<unsigned>(d);
    }
    v.type = type;
    auto bytes = parse_hex_list(s.substr(close + 2));
    if (!bytes) return std::nullopt;
    v.data = std::move(*bytes);
  } else {
    return std::nullopt;
  }
  return v;
}

// Uses the readable form unless there is none or, for string lists, parsing it back does not give
// the same bytes.
std::string format_data(const Value& v) {
  std::string pretty = format_pretty(v);
  if (pretty.empty()) return format_raw(v);
  // Only a string list can be ambiguous (empty strings in it); the other forms are exact.
  if (v.type != REG_MULTI_SZ) return pretty;
  auto back = parse_data(pretty);
  return back && back->data == v.data ? pretty : format_raw(v);
}

void write_section(std::string& out, const Key& key, const std::string& path) {
  // Requires out to hold at least two characters, which the write_hive header supplies; one
  // newline is added unless out already ends in a blank line, so sections are separated by exactly
  // one blank line.
  if (out.back() != '\n' || out[out.size() - 2] != '\n') out += '\n';
  out += '[';
  out += path;
  out += "]\n";
  for (const Value& v : key.values) {
    // An empty name is the default value, written as @, and every other name is quoted so that any
    // character survives.
    out += v.name.empty() ? std::string("@") : quote(v.name);
    out += " = ";
    out += format_data(v);
    out += '\n';
  }
}

// Depth first, in the order of the subkeys, with the walk kept here rather than on the stack.
void write_keys(std::string& out, const Key& root) {
  // One entry for each key on the current path, holding the next subkey to visit and the path
  // length to restore when the walk leaves it.
  struct Level {
    const Key* key;
    std::map<std::u16string, std::unique_ptr<Key>>::const_iterator next;
    std::size_t path_size;  // of the path before this key's name was added
  };
  std::string path;
  std::vector<Level> walk;
  // The root's path is empty, so its section reads [], and it is written only when the root has
  // values.
  if (!root.values.empty()) write_section(out, root, path);
  walk.push_back({&root, root.subkeys.begin(), 0});
  while (!walk.empty()) {
    Level& level = walk.back();
    if (level.next == level.key->subkeys.end()) {
      path.resize(level.path_size);
      walk.pop_back();
      continue;
    }
    // The iterator advances before the child is pushed; level must not be used after push_back,
    // which may reallocate walk.
    const Key& sub = *(level.next++)->second;
    const std::size_t size = path.size();
    if (!path.empty()) path += '\\';
    path += escape_key_name(sub.name);
    // A leaf must be written for read_hive to recreate it, while a key with subkeys only is
    // recreated from their paths.
    if (!sub.values.empty() || sub.subkeys.empty()) write_section(out, sub, path);
    walk.push_back({&sub, sub.subkeys.begin(), size});
  }
}

}  // namespace

// Folds only ASCII a-z, so names that differ only in non-ASCII case stay distinct.
std::u16string fold_name(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Moves subkeys into a worklist before clearing the map and repeats this for each popped key, so
// every Key destroyed here has no subkeys and destruction never recurses past one level, whatever
// the tree's depth.
Key::~Key() {
  std::vector<std::unique_ptr<Key>> doomed;
  for (auto& [folded, sub] : subkeys) doomed.push_back(std::move(sub));
  subkeys.clear();
  while (!doomed.empty()) {
    std::unique_ptr<Key> key = std::move(doomed.back());
    doomed.pop_back();
    for (auto& [folded, sub] : key->subkeys) doomed.push_back(std::move(sub));
    key->subkeys.clear();
  }  // each key goes with no subkeys left to it
}

// The current tree moves into old and is destroyed only at the end of the block, after other's
// members are taken, so other may even lie inside the replaced tree.
Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    Key old(std::move(*this));  // the tree replaced goes through the destructor above
    name = std::move(other.name);
    subkeys = std::move(other.subkeys);
    values = std::move(other.values);
    section = std::move(other.section);
    section_valid = other.section_valid;
  }
  return *this;
}

// Looks keys up by folded name, so "software" finds a key created as "Software"; the map keeps
// ownership of the returned key.
Key* Key::find_subkey(std::u16string_view name) const {
  auto it = subkeys.find(fold_name(name));
  return it == subkeys.end() ? nullptr : it->second.get();
}

// Searches linearly with the same ASCII folding as fold_name, comparing lengths first, and returns
// the first match in insertion order or nullptr.
Value* Key::find_value(std::u16string_view name) {
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
  for (Value& v : values) {
    if (v.name.size() != name.size()) continue;
    std::size_t i = 0;
    while (i < name.size() && upper(v.name[i]) == upper(name[i])) ++i;
    if (i == name.size()) return &v;
  }
  return nullptr;
}

// The header ends with "\n\n", so write_section adds no extra newline before the first section.
std::string write_hive(const Key& root, std::string_view root_name, std::uint64_t generation) {
  std::string out = "; ";
  out += root_name;
  out += ": one [key] per section, then its values as name = type:data; @ is the default value\n";
  out += kGenerationTag;
  out += std::to_string(generation);
  out += "\n\n";
  write_keys(out, root);
  return out;
}

// Adds to root rather than replacing it: keys found by path are reused and values with an existing
// name are overwritten.
void read_hive(std::string_view text, Key& root) {
  Key* current = &root;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack a newline, and a trailing \r is stripped so CRLF text reads the same.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // current is cleared first so that values under an unreadable header are dropped instead of
      // joining the previous key.
      current = nullptr;
      if (line.back() != ']') continue;
      std::string_view path = line.substr(1, line.size() - 2);
      // Up to kMaxKeyDepth names, that is kMaxKeyDepth - 1 backslashes, are accepted; an empty
      // path, [], selects the root.
      if (!path.empty() &&
          static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\')) >= kMaxKeyDepth)
        continue;  // deeper than a key may be: its values go with it
      Key* key = &root;
      while (!path.empty() && key) {
        std::size_t sep = path.find('\\');
        auto name = unescape_key_name(path.substr(0, sep));
        path.remove_prefix(sep == std::string_view::npos ? path.size() : sep + 1);
        // An empty or badly escaped name spoils the whole section, though keys already created for
        // earlier names on the path remain.
        if (!name || name->empty()) {
          key = nullptr;
          break;
        }
        // operator[] creates missing keys along the path, and the name is set only on creation,
        // keeping the case first seen.
        auto& slot = key->subkeys[fold_name(*name)];
        if (!slot) {
          slot = std::make_unique<Key>();
          slot->name = *name;
        }
        key = slot.get();
      }
      current = key;
      continue;
    }
    if (!current) continue;  // values of a key that could not be read
    std::u16string name;
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else {
      auto quoted = take_quoted(line);
      if (!quoted) continue;
      name = std::move(*quoted);
    }
    // The separator must be exactly " = ", as write_section writes it.
    if (line.substr(0, 3) != " = ") continue;
    auto value = parse_data(line.substr(3));
    if (!value) continue;
    value->name = std::move(name);
    // A repeated name overwrites the earlier value in place, so the last line wins while the order
    // of first appearance is kept.
    if (Value* existing = current->find_value(value->name))
      *existing = std::move(*value);
    else
      current->values.push_back(std::move(*value));
  }
}

// Reads the decimal digits right after the tag; a missing tag or no digits gives 0.
std::uint64_t read_generation(std::string_view head) {
  std::size_t at = head.find(kGenerationTag);
  if (at == std::string_view::npos) return 0;
  std::uint64_t g = 0;
  for (char c : head.substr(at + kGenerationTag.size())) {
    if (c < '0' || c > '9') break;
    g = g * 10 + static_cast<unsigned>(c - '0');
  }
  return g;
}

// Joined pairs become one code point, but any lone surrogate fails the whole string instead of
// being escaped as quote does.
std::optional<std::string> to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      return std::nullopt;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

// Fails on any sequence take_utf8 refuses, such as an overlong form or an encoded surrogate.
std::optional<std::u16string> to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto cp = take_utf8(text);
    if (!cp) return std::nullopt;
    append_utf16(out, *cp);
  }
  return out;
}

}  // namespace win32::registry
