// Writes keys and values into the registry store while other writers do the same, then checks
// that everything it wrote is still there. Usage: win32_child_registry_writer ID COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

std::u16string wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

bool write_all(int id, int count) {
  HKEY shared = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Stress\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  DWORD seen = 0;
  for (int i = 0; i < count && ok; ++i) {
    // A key of this writer's own, and a value in the one key every writer shares.
    std::u16string path = wide("Stress\\Writer" + std::to_string(id) + "\\Key" + std::to_string(i));
    HKEY key = nullptr;
    DWORD value = static_cast<DWORD>(id * 1000 + i);
    ok = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                         nullptr) == ERROR_SUCCESS &&
         RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) ==
             ERROR_SUCCESS;
    if (key) RegCloseKey(key);
    std::u16string name = wide("w" + std::to_string(id) + "-" + std::to_string(i));
    ok = ok && RegSetValueExW(shared, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) ==
                   ERROR_SUCCESS;
    // Writers only add, so the shared key never shrinks: a writer that stored a stale copy of
    // the store would make it.
    DWORD count = 0;
    ok = ok && RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                                nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    if (ok && count < seen) {
      std::fprintf(stderr, "writer %d saw %u values after %u\n", id, count, seen);
      ok = false;
    }
    seen = count;
  }
  for (int i = 0; i < count && ok; ++i) {
    std::u16string name = wide("w" + std::to_string(id) + "-" + std::to_string(i));
    DWORD value = 0, size = 4;
    ok = RegQueryValueExW(shared, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
             ERROR_SUCCESS &&
         value == static_cast<DWORD>(id * 1000 + i);
  }
  RegCloseKey(shared);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return write_all(std::atoi(argv[1]), std::atoi(argv[2])) ? 0 : 1;
}
