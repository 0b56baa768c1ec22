/*
 * Gives each test its own registry store, a fresh folder under /tmp named through
 * PLATFORM_REGISTRY_DIR, clears and installs the RecordingMapper, then loads the library and looks
 * up its entry points; TearDown undoes these steps.
 */
#include "dshow_testing/filter_library_test.h"

#include <dlfcn.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "dshow_testing/recording_mapper.h"

namespace dshow_testing {

FilterLibraryTest::FilterLibraryTest(std::string library, std::string store_prefix)
    : library_(std::move(library)), store_prefix_(std::move(store_prefix)) {}

void FilterLibraryTest::SetUp() {
  std::string pattern = "/tmp/" + store_prefix_ + ".XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  ASSERT_NE(mkdtemp(buffer.data()), nullptr);
  dir_ = buffer.data();
  setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
  RecordingMapper::instance().reset();
  RecordingMapper::install();
  handle_ = dlopen(library_.c_str(), RTLD_NOW);
  ASSERT_NE(handle_, nullptr) << dlerror();
  register_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "DllRegisterServer"));
  unregister_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "DllUnregisterServer"));
  can_unload_ = reinterpret_cast<EntryPoint>(dlsym(handle_, "DllCanUnloadNow"));
  // DllCanUnloadNow may be absent, leaving can_unload_ null; only the other two are required.
  ASSERT_TRUE(register_ && unregister_);
}

void FilterLibraryTest::TearDown() {
  CoFreeUnusedLibraries();
  if (handle_) dlclose(handle_);
  RecordingMapper::remove();
  unsetenv("PLATFORM_REGISTRY_DIR");
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

}  // namespace dshow_testing
