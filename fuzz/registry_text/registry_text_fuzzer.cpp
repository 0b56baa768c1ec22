// The registry store's text, as another process (or a hand edit) may have left it: read into a key
// tree, written back, and read again. What was read must write out the same way twice: a store that
// changes on every rewrite, or loses keys, would be a fault even without a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using win32::registry::Key;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Key first;
  win32::registry::read_hive(text, first);
  const std::string written = win32::registry::write_hive(first, "HKEY_CLASSES_ROOT", 7);
  if (win32::registry::read_generation(written) != 7) std::abort();
  Key second;
  win32::registry::read_hive(written, second);
  if (win32::registry::write_hive(second, "HKEY_CLASSES_ROOT", 7) != written) std::abort();
  return 0;
}
