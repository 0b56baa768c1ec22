/*
 * Reads back, through the platform's registry calls, what a filter library's registration wrote
 * under HKEY_CLASSES_ROOT, and lists a library's exported symbols by running nm.
 */
#include "dshow_testing/registry_values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace dshow_testing {

std::string bin_path(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  // Without PROJECT_BIN_DIR the name is taken relative to the current directory.
  return std::filesystem::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

std::u16string wide(const std::string& s) {
  // Each byte becomes one code unit, so only ASCII text converts faithfully.
  return std::u16string(s.begin(), s.end());
}

std::u16string clsid_key(REFCLSID clsid) {
  // A braced GUID string is 38 characters plus the terminator, within 40.
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return u"CLSID\\" + std::u16string(text);
}

std::u16string read_value(const std::u16string& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<absent>";
  WCHAR data[1024] = {};
  // One WCHAR is held back so the zeroed buffer stays null-terminated even when the value fills
  // it.
  DWORD size = sizeof(data) - sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  // A value of any type other than REG_SZ reads as absent.
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : u"<absent>";
}

bool key_exists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::optional<std::set<std::string>> exported_symbols(const std::string& path) {
  const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::set<std::string> exported;
  if (!pipe) {
    ADD_FAILURE() << "cannot run: " << command;
    return exported;
  }
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // With --defined-only each line holds an address, a type letter and the name, so the name
    // follows the last space.
    const size_t space = text.rfind(' ');
    if (space == std::string::npos) continue;
    const std::string name = text.substr(space + 1);
    // Section bounds the linker defines when a library in the link (libX11 under the platform)
    // defines them too; no code of the library exports them.
    if (name == "__bss_start" || name == "_edata" || name == "_end") continue;
    exported.insert(name);
  }
  // A failed nm with no output, such as when nm cannot be found, gives nullopt.
  if (pclose(pipe) != 0 && exported.empty()) return std::nullopt;
  return exported;
}

}  // namespace dshow_testing
