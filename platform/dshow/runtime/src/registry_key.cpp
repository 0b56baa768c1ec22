/*
 * Wraps the Win32 registry calls behind RegistryKey. open and create return an owning key or
 * nothing. Every typed read goes through raw_value, which fetches the value's type and bytes; the
 * typed readers then check the type and reinterpret the bytes. The setters pass the Win32 status
 * code straight through. guid_text formats a GUID as braced text.
 */
#include "registry_key.h"

#include <cstring>

#include <objbase.h>

namespace dshow::runtime {

std::optional<RegistryKey> RegistryKey::open(HKEY root, const std::u16string& path, REGSAM access) {
  HKEY key = nullptr;
  // Any failure code, including a missing key, collapses to nullopt.
  if (RegOpenKeyExW(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) return std::nullopt;
  return RegistryKey(key);
}

std::optional<RegistryKey> RegistryKey::create(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  // Opens the key if it already exists, otherwise creates it, with full access either way.
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return std::nullopt;
  return RegistryKey(key);
}

std::vector<std::u16string> RegistryKey::subkeys() const {
  std::vector<std::u16string> names;
  // The loop ends at the first failing RegEnumKeyExW call, which includes ERROR_NO_MORE_ITEMS. A
  // name that does not fit in 512 characters also ends the loop.
  for (DWORD i = 0;; ++i) {
    WCHAR name[512];
    DWORD length = 512;
    if (RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

std::optional<std::pair<DWORD, std::vector<BYTE>>> RegistryKey::raw_value(const char16_t* name) const {
  DWORD type = 0;
  DWORD size = 0;
  // The first call, with no buffer, only learns the size; the second fills the buffer. If the
  // value grows between the two calls, the second call fails and the result is nullopt.
  if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> bytes(size);
  if (RegQueryValueExW(key_, name, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  // Trims the buffer to the size the second call actually wrote.
  bytes.resize(size);
  return std::make_pair(type, std::move(bytes));
}

std::optional<std::u16string> RegistryKey::string_value(const char16_t* name) const {
  auto raw = raw_value(name);
  if (!raw || (raw->first != REG_SZ && raw->first != REG_EXPAND_SZ)) return std::nullopt;
  // The bytes are read as whole char16_t units, and an odd trailing byte is dropped. Trailing NULs
  // are then trimmed, so "ab" stored with its terminator comes back as "ab". REG_EXPAND_SZ text is
  // returned unexpanded.
  std::u16string text(raw->second.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), raw->second.data(), text.size() * sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

std::optional<DWORD> RegistryKey::dword_value(const char16_t* name) const {
  auto raw = raw_value(name);
  // The value must be exactly four bytes of type REG_DWORD.
  if (!raw || raw->first != REG_DWORD || raw->second.size() != sizeof(DWORD)) return std::nullopt;
  DWORD value = 0;
  std::memcpy(&value, raw->second.data(), sizeof value);
  return value;
}

std::optional<std::vector<BYTE>> RegistryKey::binary_value(const char16_t* name) const {
  auto raw = raw_value(name);
  if (!raw || raw->first != REG_BINARY) return std::nullopt;
  return std::move(raw->second);
}

LSTATUS RegistryKey::set_string(const char16_t* name, const std::u16string& value) {
  return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

LSTATUS RegistryKey::set_dword(const char16_t* name, DWORD value) {
  return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS RegistryKey::set_binary(const char16_t* name, const std::vector<BYTE>& value) {
  return RegSetValueExW(key_, name, 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

std::u16string guid_text(REFGUID guid) {
  WCHAR text[40];
  // The braced form is 38 characters, which fits in 40 with the terminator.
  StringFromGUID2(guid, text, 40);
  return text;
}

}  // namespace dshow::runtime
