// The text form of one registry hive: how keys and values are written to and read from the store.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace win32::registry {

// Key and value names compare as Windows compares them: case-insensitively (ASCII letters here),
// ordered by their upper-case form.
std::u16string fold_name(std::u16string_view name);

// How many levels a key may lie below its root, as on Windows. Deeper paths are refused, and a
// store section naming one is skipped.
inline constexpr std::size_t kMaxKeyDepth = 512;

struct Value {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
  Key() = default;
  // A tree is taken apart level by level, not by recursion: its depth is not the stack's to bear.
  ~Key();
  Key(Key&&) noexcept = default;
  Key& operator=(Key&& other) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  std::u16string name;                                     // as first created
  std::map<std::u16string, std::unique_ptr<Key>> subkeys;  // by folded name
  std::vector<Value> values;                               // in the order they were first set

  // This key's section of the store file, kept so that a change rewrites only what changed;
  // whoever changes `values` calls values_changed().
  mutable std::string section;
  mutable bool section_valid = false;
  void values_changed() { section_valid = false; }

  Key* find_subkey(std::u16string_view name) const;
  Value* find_value(std::u16string_view name);
};

// A whole hive as the store file holds it. A key gets a section of its own when it has values or
// no subkeys; one with subkeys alone is implied by theirs, so that a path is not written once for
// every level above it.
std::string write_hive(const Key& root, std::string_view root_name, std::uint64_t generation);
// Reads what write_hive wrote; lines it cannot read are skipped so the rest survives, and so are
// sections deeper than kMaxKeyDepth, with their values.
void read_hive(std::string_view text, Key& root);
// The generation written in the header, or 0 when there is none.
std::uint64_t read_generation(std::string_view head);

std::optional<std::string> to_utf8(std::u16string_view text);
std::optional<std::u16string> to_utf16(std::string_view text);

}  // namespace win32::registry
