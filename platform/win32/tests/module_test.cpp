// Modules: the executable and this platform's own shared library, found by name and by address.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "spawned_child.h"

namespace {

// Copies up to 4096 UTF-16 units; the count answered excludes the terminator, so the string holds
// exactly the name.
std::u16string file_name_of(HMODULE module) {
  WCHAR buffer[4096];
  const DWORD n = GetModuleFileNameW(module, buffer, 4096);
  return std::u16string(buffer, n);
}

// With no '/' rfind gives npos, and npos + 1 wraps to 0, keeping the whole path.
std::u16string base_name(const std::u16string& path) {
  return path.substr(path.rfind(u'/') + 1);
}

TEST(Module, TheExecutableIsFoundByNullAndByAddress) {
  const std::u16string exe = file_name_of(nullptr);
  EXPECT_EQ(base_name(exe), u"win32_module_test");
  EXPECT_EQ(exe[0], u'/');
  HMODULE by_null = GetModuleHandleW(nullptr);
  ASSERT_NE(by_null, nullptr);
  HMODULE by_address = nullptr;
  // An address inside this executable's code finds the executable's module; UNCHANGED_REFCOUNT
  // means no FreeLibrary is owed.
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&file_name_of), &by_address));
  EXPECT_EQ(by_address, by_null);
  EXPECT_EQ(file_name_of(by_null), exe);
}

TEST(Module, ASharedLibraryIsFoundByAddressAndByName) {
  HMODULE library = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&GetTickCount), &library));
  EXPECT_NE(library, GetModuleHandleW(nullptr));
  const std::u16string path = file_name_of(library);
  EXPECT_EQ(base_name(path), u"libplatform_win32.so");
  EXPECT_EQ(GetModuleHandleW(u"libplatform_win32.so"), library);
  // Module names match without regard to case.
  EXPECT_EQ(GetModuleHandleW(u"LIBPLATFORM_WIN32.SO"), library);
  EXPECT_EQ(GetModuleHandleW(u"no-such-module.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, FileNameIsTruncatedIntoASmallBuffer) {
  const std::u16string exe = file_name_of(nullptr);
  WCHAR small[8];
  SetLastError(0);
  // With 8 units the call fills the buffer, answers 8 and sets ERROR_INSUFFICIENT_BUFFER; the
  // buffer holds 7 characters and a terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), exe.substr(0, 7));
  // Exactly long enough for the name and its terminator.
  std::u16string fits(exe.size() + 1, u'#');
  // With room for the terminator it answers the length alone, exe.size().
  EXPECT_EQ(GetModuleFileNameW(nullptr, fits.data(), static_cast<DWORD>(fits.size())), exe.size());
  // A stack address belongs to no module.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&small), small, 8), 0u) << "not a module";
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, ALibraryLoadsFindsItselfAndUnloads) {
  const std::u16string path = win32::to_utf16(test_support::bin_dir() + "/testing/win32_library_probe.so");
  EXPECT_EQ(GetModuleHandleW(u"win32_library_probe.so"), nullptr) << "not loaded before the test";
  HMODULE library = LoadLibraryW(path.c_str());
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"win32_library_probe.so"), library);
  EXPECT_EQ(file_name_of(library), path);

  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(library, "probe_answer"));
  auto own_module = reinterpret_cast<HMODULE (*)()>(GetProcAddress(library, "probe_own_module"));
  ASSERT_TRUE(answer && own_module);
  EXPECT_EQ(answer(), 42);
  // The handle the library finds for itself equals the one LoadLibraryW answered.
  EXPECT_EQ(own_module(), library);
  // Only the module's own exports: not what it reaches through the libraries it uses.
  EXPECT_EQ(GetProcAddress(library, "GetTickCount"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(library, "no_such_export"), nullptr);
  // Lookup by ordinal, a small integer passed in place of a name, finds nothing either.
  EXPECT_EQ(GetProcAddress(library, reinterpret_cast<LPCSTR>(1)), nullptr) << "ordinals";

  // Two loads, two frees: unloaded only after the second.
  EXPECT_EQ(LoadLibraryW(path.c_str()), library);
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleW(u"win32_library_probe.so"), library);
  HMODULE referenced = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(0, u"win32_library_probe.so", &referenced));
  EXPECT_EQ(referenced, library);
  EXPECT_TRUE(FreeLibrary(referenced));
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleW(u"win32_library_probe.so"), nullptr);
  // The handle of an unloaded library is refused.
  EXPECT_FALSE(FreeLibrary(library));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Module, LoadLibraryReportsWhatCannotBeLoaded) {
  const auto text =
      std::filesystem::temp_directory_path() / ("w32module." + std::to_string(getpid()) + ".so");
  // A text file named .so fails with ERROR_BAD_EXE_FORMAT, while a missing absolute path and a
  // missing bare name both give ERROR_MOD_NOT_FOUND.
  std::ofstream(text) << "not a library";
  EXPECT_EQ(LoadLibraryW(win32::to_utf16(text.string()).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  std::filesystem::remove(text);
  EXPECT_EQ(LoadLibraryW(u"/no/such/library.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(u"libno-such-library.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
