// Mappings within one process: views, access rights, offsets, names and the lifetime of views.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

class FileMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every object name gets a per-process prefix through PLATFORM_OBJECT_PREFIX, so named
    // mappings of test runs side by side never meet, as the last test checks.
    prefix_ = "w32test." + std::to_string(getpid()) + ".";
    setenv("PLATFORM_OBJECT_PREFIX", prefix_.c_str(), 1);
  }
  HANDLE create(const char16_t* name, DWORD size = 4096, DWORD protect = PAGE_READWRITE) {
    // INVALID_HANDLE_VALUE asks for a mapping backed by memory rather than by a file; size is the
    // low 32 bits, and the high half is always 0 here.
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, name);
  }
  std::string prefix_;
};

TEST_F(FileMapping, ViewsOfOneMappingShareTheirBytes) {
  // Runs once without a name and once with one, so anonymous and named mappings must behave alike.
  for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"Shared"}) {
    HANDLE m = create(name, 2 * 65536);
    ASSERT_NE(m, nullptr);
    // A size of 0 maps from the offset to the end of the mapping.
    auto* whole = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // The offset 65536 lies on a 64K boundary; an offset off that boundary fails, as the error
    // cases below show.
    auto* second_half = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 100));
    ASSERT_TRUE(whole && second_half);
    EXPECT_EQ(whole[0], 0) << "new memory is zero";
    std::strcpy(whole + 65536, "at 64K");
    EXPECT_STREQ(second_half, "at 64K");
    // A copy-on-write view keeps its changes to itself.
    auto* copy = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_NE(copy, nullptr);
    copy[0] = 'c';
    // The copy's write at offset 0 is not seen through the shared view.
    EXPECT_EQ(whole[0], 0);
    for (void* v : {static_cast<void*>(whole), static_cast<void*>(second_half), static_cast<void*>(copy)})
      EXPECT_TRUE(UnmapViewOfFile(v));
    CloseHandle(m);
  }
}

TEST_F(FileMapping, AViewKeepsTheMappingAliveAfterItsHandleCloses) {
  HANDLE m = create(u"KeptByView");
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "still here");
  // Closing the only handle does not end the mapping while a view is mapped, so the name still
  // opens.
  ASSERT_TRUE(CloseHandle(m));
  HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, u"KeptByView");
  ASSERT_NE(again, nullptr);
  CloseHandle(again);
  EXPECT_STREQ(view, "still here");
  EXPECT_TRUE(UnmapViewOfFile(view));
  // Once the reopened handle is closed and the last view unmapped, nothing holds the mapping and
  // its name is gone.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"KeptByView"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileMapping, CreatingAnExistingNameAnswersThatMapping) {
  HANDLE first = create(u"Twice", 4096);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Creating a name that exists answers a handle to the existing mapping with
  // ERROR_ALREADY_EXISTS, and the 1 MB asked for is ignored.
  HANDLE second = create(u"Twice", 1 << 20);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(first && second);
  auto* a = static_cast<char*>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 0));
  auto* b = static_cast<char*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
  a[10] = 'x';
  EXPECT_EQ(b[10], 'x');
  // 4097 bytes is one past the first size of 4096.
  EXPECT_EQ(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 4097), nullptr) << "it kept the first size";
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(FileMapping, RefusesBadRequestsWithTheDocumentedErrors) {
  HANDLE rw = create(u"Requests", 65536);
  HANDLE ro = create(u"ReadOnly", 4096, PAGE_READONLY);
  HANDLE opened_ro = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Requests");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(rw && ro && opened_ro);
  int dummy = 0;
  // Each case is a call expected to fail and the last error it must leave; the first passes an
  // event where a file handle is expected.
  const struct {
    const char* name;
    std::function<bool()> fails;
    DWORD error;
  } cases[] = {
      {"file handle", [&] { return !CreateFileMappingW(event, nullptr, PAGE_READWRITE, 0, 10, u"F"); },
       ERROR_INVALID_HANDLE},
      {"size 0", [&] { return !create(u"Zero", 0); }, ERROR_INVALID_PARAMETER},
      {"no access protection", [&] { return !create(u"NoAccess", 10, PAGE_NOACCESS); },
       ERROR_INVALID_PARAMETER},
      {"open without a name", [&] { return !OpenFileMappingW(FILE_MAP_READ, FALSE, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"open a missing name", [&] { return !OpenFileMappingW(FILE_MAP_READ, FALSE, u"Missing"); },
       ERROR_FILE_NOT_FOUND},
      {"offset not at 64K", [&] { return !MapViewOfFile(rw, FILE_MAP_READ, 0, 4096, 0); },
       ERROR_MAPPED_ALIGNMENT},
      {"view past the end", [&] { return !MapViewOfFile(rw, FILE_MAP_READ, 0, 0, 65537); },
       ERROR_ACCESS_DENIED},
      {"offset at the end", [&] { return !MapViewOfFile(rw, FILE_MAP_READ, 0, 65536, 0); },
       ERROR_ACCESS_DENIED},
      {"write a read-only mapping", [&] { return !MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 0); },
       ERROR_ACCESS_DENIED},
      {"write through a read handle", [&] { return !MapViewOfFile(opened_ro, FILE_MAP_ALL_ACCESS, 0, 0, 0); },
       ERROR_ACCESS_DENIED},
      {"map an event", [&] { return !MapViewOfFile(event, FILE_MAP_READ, 0, 0, 0); }, ERROR_INVALID_HANDLE},
      {"unmap what is no view", [&] { return !UnmapViewOfFile(&dummy); }, ERROR_INVALID_ADDRESS},
      {"wait on a mapping", [&] { return WaitForSingleObject(rw, 0) == WAIT_FAILED; }, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    // Clearing the error first keeps a case from passing on an error left by an earlier call.
    SetLastError(0);
    EXPECT_TRUE(c.fails()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // Reading a read-only mapping works, so its refusal above concerns write access only.
  void* readable = MapViewOfFile(ro, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(readable, nullptr);
  UnmapViewOfFile(readable);
  for (HANDLE h : {rw, ro, opened_ro, event}) CloseHandle(h);
}

TEST_F(FileMapping, NamesMapToFilesOthersCanRead) {
  // Namespaces are one here; a backslash is kept, written as %5C.
  HANDLE m = create(u"Global\\Stream\\One");
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "readable from outside");
  std::ifstream file("/dev/shm/w32.map." + prefix_ + "Stream%5COne", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::string text;
  // Reading up to the first NUL takes the string strcpy wrote; the rest of the new memory is
  // zeros.
  std::getline(file, text, '\0');
  EXPECT_EQ(text, "readable from outside");
  HANDLE same = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Stream\\One");
  EXPECT_NE(same, nullptr);
  CloseHandle(same);
  UnmapViewOfFile(view);
  CloseHandle(m);
}

TEST_F(FileMapping, ThePrefixKeepsSideBySideRunsApart) {
  HANDLE m = create(u"Prefixed");
  ASSERT_NE(m, nullptr);
  // Under another prefix the same name finds nothing; the prefix is put back before the name is
  // opened again.
  setenv("PLATFORM_OBJECT_PREFIX", (prefix_ + "other.").c_str(), 1);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Prefixed"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  setenv("PLATFORM_OBJECT_PREFIX", prefix_.c_str(), 1);
  HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Prefixed");
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(m);
}

}  // namespace
