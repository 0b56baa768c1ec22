// A registry key handle that closes itself, and the value reads the runtime needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace dshow::runtime {

// Move-only owner of an HKEY. A default-built or moved-from key holds null, and its destructor
// closes nothing.
class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(HKEY key) : key_(key) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  // The moved-from key is left null, so only one object ever closes the handle.
  RegistryKey(RegistryKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }

  static std::optional<RegistryKey> open(HKEY root, const std::u16string& path, REGSAM access = KEY_READ);
  static std::optional<RegistryKey> create(HKEY root, const std::u16string& path);

  // Returns the handle without giving up ownership; the destructor still closes it.
  HKEY get() const { return key_; }
  std::vector<std::u16string> subkeys() const;
  // Each reader returns nullopt when the value is missing or has another type.
  std::optional<std::u16string> string_value(const char16_t* name) const;
  std::optional<DWORD> dword_value(const char16_t* name) const;
  std::optional<std::vector<BYTE>> binary_value(const char16_t* name) const;
  // The value's type and raw bytes.
  std::optional<std::pair<DWORD, std::vector<BYTE>>> raw_value(const char16_t* name) const;

  // Each setter returns the Win32 status, ERROR_SUCCESS on success.
  LSTATUS set_string(const char16_t* name, const std::u16string& value);
  LSTATUS set_dword(const char16_t* name, DWORD value);
  LSTATUS set_binary(const char16_t* name, const std::vector<BYTE>& value);

 private:
  HKEY key_ = nullptr;
};

// "{xxxxxxxx-...}" for a GUID.
std::u16string guid_text(REFGUID guid);

}  // namespace dshow::runtime
