/*
 * Exercises the Win32 registry calls as implemented over a folder of per-root text files, chosen
 * through the PLATFORM_REGISTRY_DIR environment variable. The Registry fixture gives each of its
 * tests a fresh temporary folder. It records the handles its helpers open, so TearDown can close
 * them before removing the folder. Its wrappers for create, open, set and the two-step query turn
 * failures into test expectations. Tests cover how keys and values behave (case, order, sizes,
 * deletion, access rights, depth limits) and the store on disk: file names, text lines, reloading
 * after another writer replaces a file, and failed writes.
 */
#include "win32/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds the raw bytes of a string value in host byte order. With terminated set, one zero
// char16_t is appended as two zero bytes, so bytes(u"ab") is 6 bytes and bytes(u"ab", false) is 4.
std::vector<BYTE> bytes(std::u16string_view s, bool terminated = true) {
  std::vector<BYTE> out(reinterpret_cast<const BYTE*>(s.data()),
                        reinterpret_cast<const BYTE*>(s.data() + s.size()));
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

// Reads a whole store file as text, so tests can search it for the exact lines the store writes.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets a store folder of its own.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable array rather
    // than a string literal.
    char pattern[] = "/tmp/registry_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Only the variable is set and the "store" subfolder is not created, so a test can check that
    // reading alone never makes it.
    use_folder(dir_ / "store");
  }
  void TearDown() override {
    // Handles are closed before the folder goes. The variable is cleared so that no later test,
    // fixture-based or not, picks up this folder.
    for (HKEY k : open_) RegCloseKey(k);
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  // The overwrite flag lets a test point the library at another folder partway through, as the
  // copy test does.
  void use_folder(const fs::path& p) { setenv("PLATFORM_REGISTRY_DIR", p.c_str(), 1); }

  // Failure is a non-fatal expectation, so the test goes on and the helper returns nullptr. Only a
  // non-null handle is recorded for TearDown.
  HKEY create(HKEY parent, const char16_t* path, DWORD* disposition = nullptr, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &k, disposition),
        ERROR_SUCCESS);
    if (k) open_.push_back(k);
    return k;
  }
  // Returns the status instead of asserting, because many tests expect a failure here. Only
  // handles from successful opens are recorded for closing.
  LSTATUS open(HKEY parent, const char16_t* path, HKEY* out, REGSAM sam = KEY_READ) {
    LSTATUS s = RegOpenKeyExW(parent, path, 0, sam, out);
    if (s == ERROR_SUCCESS) open_.push_back(*out);
    return s;
  }
  // An ASSERT inside this helper ends only the helper, not the calling test.
  static void set(HKEY k, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  }
  // The first call passes null data to learn the size. The second passes a buffer of exactly that
  // size, so an empty value yields an empty vector.
  static std::vector<BYTE> query(HKEY k, const char16_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(k, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
    std::vector<BYTE> data(size);
    EXPECT_EQ(RegQueryValueExW(k, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    return data;
  }

  // Temporary folder holding "store" and, in one test, "copy"; removed whole in TearDown.
  fs::path dir_;
  // Handles from create and open only. Tests that call the Reg functions directly close their own
  // handles.
  std::vector<HKEY> open_;
};

TEST_F(Registry, CreateMakesEveryMissingKeyAndReportsWhetherItWasNew) {
  DWORD disposition = 0;
  // On an empty store this call creates Software and Vendor as well as Product, which the open of
  // "Software\\Vendor" below confirms.
  create(HKEY_CURRENT_USER, u"Software\\Vendor\\Product", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  create(HKEY_CURRENT_USER, u"Software\\Vendor\\Product", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY k;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Vendor", &k), ERROR_SUCCESS);
  // A trailing backslash names the same key; null and empty names open the key itself.
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"Software\\Vendor\\", &k), ERROR_SUCCESS);
  // k is both parent and output here. The old and new handles are both recorded, so both get
  // closed.
  EXPECT_EQ(open(k, nullptr, &k), ERROR_SUCCESS);
  EXPECT_EQ(open(k, u"", &k), ERROR_SUCCESS);
}

TEST_F(Registry, OpeningWhatDoesNotExistFailsAndClearsTheResult) {
  // Preset to a non-null value so the test can see that a failed open writes nullptr into it.
  HKEY k = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  // Reading creates nothing on disk.
  EXPECT_FALSE(fs::exists(dir_ / "store"));
  // The expected result for a handle value that came from no open or create call.
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x12345), u"x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
  HKEY bad;
  // Empty path components, from a leading or doubled backslash, are rejected. The streamed first
  // character tells which case failed: 92 for the backslash, 97 for 'a'.
  for (const char16_t* path : {u"\\Leading", u"a\\\\b"})
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
              ERROR_INVALID_PARAMETER)
        << static_cast<int>(path[0]);
}

TEST_F(Registry, NamesIgnoreCaseButKeepTheCaseTheyWereCreatedWith) {
  HKEY k = create(HKEY_CLASSES_ROOT, u"CLSID\\MixedCase");
  HKEY again;
  EXPECT_EQ(open(HKEY_CLASSES_ROOT, u"clsid\\MIXEDCASE", &again, KEY_ALL_ACCESS), ERROR_SUCCESS);
  set(k, u"ThreadingModel", REG_SZ, bytes(u"Both"));
  set(again, u"THREADINGMODEL", REG_SZ, bytes(u"Apartment"));
  // Both handles name one key, so the write under the upper-case name replaced the first value
  // instead of adding a second one.
  EXPECT_EQ(query(k, u"threadingmodel"), bytes(u"Apartment"));

  HKEY clsid;
  ASSERT_EQ(open(HKEY_CLASSES_ROOT, u"CLSID", &clsid), ERROR_SUCCESS);
  WCHAR name[64];
  DWORD cch = 64;
  // On return, cch counts the characters without the terminator, hence the explicit length in the
  // string built from name.
  ASSERT_EQ(RegEnumKeyExW(clsid, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"MixedCase");
  cch = 64;
  // The value keeps the spelling of its first set, even though the later set used
  // "THREADINGMODEL".
  ASSERT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"ThreadingModel");
}

TEST_F(Registry, ValuesComeBackExactlyAlsoAfterTheStoreIsReadAgain) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // The data includes text the store must escape (quotes, backslashes, newline, tab, non-ASCII, a
  // surrogate pair, a lone surrogate, an embedded null), strings that are unterminated or of odd
  // length, lists, a DWORD of the wrong size, empty data and an unknown type number.
  const std::vector<Case> cases = {
      {u"", REG_SZ, bytes(u"C:\\path\\with \"quotes\"")},
      {u"Text", REG_SZ, bytes(u"line\nbreak\ttab \u00e9\u4e2d \U0001F600")},
      {u"Empty", REG_SZ, bytes(u"")},
      {u"Unterminated", REG_SZ, bytes(u"abc", false)},
      {u"Odd", REG_SZ, {0x41}},
      {u"LoneSurrogate", REG_SZ, bytes(u"a\xD800z")},
      {u"Embedded", REG_SZ, bytes(std::u16string_view(u"a\0b", 3))},
      {u"Path", REG_EXPAND_SZ, bytes(u"%HOME%\\x")},
      {u"List", REG_MULTI_SZ, bytes(std::u16string_view(u"one\0two\0\0", 9), false)},
      {u"EmptyList", REG_MULTI_SZ, bytes(std::u16string_view(u"\0\0", 2), false)},
      {u"Merit", REG_DWORD, {0x00, 0x00, 0x20, 0x00}},
      {u"ShortDword", REG_DWORD, {0x01, 0x02}},
      {u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"FilterData", REG_BINARY, {0x02, 0x00, 0x00, 0x00, 0xff, 0x7f}},
      {u"NoData", REG_BINARY, {}},
      {u"Custom", 0x1234, {9, 8, 7}},
      {u"name \"with\" \\ and ]", REG_NONE, {}},
  };
  // The key name contains ] and %, which must survive inside a bracketed section line of the
  // store's text.
  HKEY k = create(HKEY_LOCAL_MACHINE, u"Software\\Types\\odd ]%name");
  for (const Case& c : cases) set(k, c.name, c.type, c.data);

  // A copy of the store under another name must be read from its files, not from memory.
  fs::copy(dir_ / "store", dir_ / "copy");
  use_folder(dir_ / "copy");
  HKEY back;
  ASSERT_EQ(open(HKEY_LOCAL_MACHINE, u"Software\\Types\\odd ]%name", &back), ERROR_SUCCESS);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DWORD type = 0;
    // The index is streamed so a failing case can be identified.
    EXPECT_EQ(query(back, cases[i].name, &type), cases[i].data) << i;
    EXPECT_EQ(type, cases[i].type) << i;
  }
  // The default value answers to a null name as well as to an empty one.
  EXPECT_EQ(query(back, nullptr), cases[0].data);
}

TEST_F(Registry, QueryReportsSizesAndRefusesShortBuffers) {
  HKEY k = create(HKEY_CURRENT_USER, u"Q");
  set(k, u"v", REG_BINARY, {1, 2, 3, 4, 5});
  // Null data with a size pointer reports the size and type without copying anything.
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, REG_BINARY);

  BYTE buffer[8] = {};
  // A 3-byte buffer cannot hold 5 bytes, so the call answers ERROR_MORE_DATA and still sets size
  // to the 5 needed.
  size = 3;
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  // With 8 bytes of room, size comes back as the 5 actually written.
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buffer[4], 5);

  // Data without a size pointer is refused. With neither, as below, the call only checks that the
  // value exists and reports its type.
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(k, u"missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  // Null data with a nonzero length is refused.
  EXPECT_EQ(RegSetValueExW(k, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, EnumerationListsKeysByNameAndValuesInTheOrderSetThenEnds) {
  HKEY k = create(HKEY_CURRENT_USER, u"E");
  for (const char16_t* name : {u"b", u"A_", u"AB", u"c"}) create(k, name);
  for (const char16_t* name : {u"zeta", u"alpha", u"mid"}) set(k, name, REG_DWORD, {1, 0, 0, 0});

  std::vector<std::u16string> keys, values;
  WCHAR name[32];
  // Runs until ERROR_NO_MORE_ITEMS. cch is reset each round because the call overwrites it with
  // the name length.
  for (DWORD i = 0;; ++i) {
    DWORD cch = 32;
    LSTATUS s = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(s, ERROR_SUCCESS);
    keys.emplace_back(name, cch);
  }
  for (DWORD i = 0;; ++i) {
    DWORD cch = 32, type = 0, size = 0;
    LSTATUS s = RegEnumValueW(k, i, name, &cch, nullptr, &type, nullptr, &size);
    if (s == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(s, ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    values.emplace_back(name, cch);
  }
  // Windows orders subkeys by their upper-case names, so "AB" comes before "A_".
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"AB", u"A_", u"b", u"c"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"alpha", u"mid"}));

  DWORD cch = 4;  // "zeta" needs room for its terminator
  EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 2;
  // Two characters of room cannot hold "AB" plus its terminator.
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  BYTE small[2];
  DWORD size = sizeof small;
  cch = 32;
  // The name fits, but 2 bytes cannot hold the 4-byte DWORD, so size reports 4.
  EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);

  // Lengths are given without terminators: the longest subkey names, "AB" and "A_", give 2, and
  // "alpha" gives 5.
  DWORD subkeys = 0, max_subkey = 0, count = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &count, &max_name,
                             &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 4u);
  EXPECT_EQ(max_subkey, 2u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(max_name, 5u);
  EXPECT_EQ(max_data, 4u);
}

TEST_F(Registry, DeletingValuesAndKeysFollowsWin32Rules) {
  HKEY k = create(HKEY_CURRENT_USER, u"D\\Parent\\Child");
  HKEY parent;
  ASSERT_EQ(open(HKEY_CURRENT_USER, u"D\\Parent", &parent, KEY_ALL_ACCESS), ERROR_SUCCESS);
  set(parent, u"v", REG_DWORD, {1, 0, 0, 0});

  // Value names ignore case, so "V" deletes "v" and the second delete finds nothing.
  EXPECT_EQ(RegDeleteValueW(parent, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(parent, u"v"), ERROR_FILE_NOT_FOUND);
  // A key with subkeys stays; its leaf goes, and handles to it then report the deletion.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"D\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(parent, u"child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_FILE_NOT_FOUND);
  // k still refers to the deleted Child, so even an otherwise empty write reports
  // ERROR_KEY_DELETED.
  EXPECT_EQ(RegSetValueExW(k, u"x", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
  // An empty name deletes the key the handle names; a root cannot be deleted.
  EXPECT_EQ(RegDeleteKeyW(parent, u""), ERROR_SUCCESS);
  HKEY gone;
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"D\\Parent", &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, DeleteTreeRemovesAWholeBranchOrEmptiesAKey) {
  HKEY top = create(HKEY_CLASSES_ROOT, u"T");
  create(HKEY_CLASSES_ROOT, u"T\\One\\Two\\Three");
  create(HKEY_CLASSES_ROOT, u"T\\Other");
  set(top, u"kept?", REG_DWORD, {1, 0, 0, 0});

  // Lower-case "one" matches One, and the whole chain down to Three goes while its sibling Other
  // stays.
  EXPECT_EQ(RegDeleteTreeW(top, u"one"), ERROR_SUCCESS);
  HKEY k;
  EXPECT_EQ(open(HKEY_CLASSES_ROOT, u"T\\One", &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open(HKEY_CLASSES_ROOT, u"T\\Other", &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(top, u"One"), ERROR_FILE_NOT_FOUND);

  // A null subkey empties top itself: its subkeys and values go, but the key and the handle stay
  // usable.
  EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);
  // Preset to 1 so the test sees the call actually write the zeros.
  DWORD subkeys = 1, values = 1;
  ASSERT_EQ(RegQueryInfoKeyW(top, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);
}

TEST_F(Registry, HandlesDoOnlyWhatTheyWereOpenedForAndCloseOnce) {
  create(HKEY_CURRENT_USER, u"R");
  HKEY reader;
  // Opened directly and not recorded, so the test can close it itself twice.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"R", 0, KEY_READ, &reader), ERROR_SUCCESS);
  BYTE one[4] = {1};
  EXPECT_EQ(RegSetValueExW(reader, u"v", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader, u"v"), ERROR_ACCESS_DENIED);
  // Whether a subkey may be made depends on the key, not on how the handle was opened.
  HKEY sub;
  EXPECT_EQ(RegCreateKeyExW(reader, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  HKEY writer;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"R", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(writer, u"v", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  // KEY_SET_VALUE alone does not allow querying, even with no buffers.
  EXPECT_EQ(RegQueryValueExW(writer, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(writer);
  EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
  // Each handle closes once; afterwards it is invalid for any call.
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(reader, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  // Closing a predefined root handle reports success.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, RootsAreSeparateStoresOfReadableText) {
  HKEY server = create(HKEY_CLASSES_ROOT, u"CLSID\\{0118D5CC-77E4-4199-81B0-548988688261}\\InprocServer32");
  set(server, nullptr, REG_SZ, bytes(u"/opt/x.ax"));
  set(server, u"ThreadingModel", REG_SZ, bytes(u"Both"));
  set(server, u"Merit", REG_DWORD, {0x00, 0x00, 0x20, 0x00});
  set(server, u"Data", REG_BINARY, {0x02, 0xab});
  HKEY user = create(HKEY_CURRENT_USER, u"CLSID");

  HKEY k;
  // The same path under HKEY_CURRENT_USER is not found, because each root has its own tree.
  EXPECT_EQ(open(user, u"{0118D5CC-77E4-4199-81B0-548988688261}", &k), ERROR_FILE_NOT_FOUND);
  // Each root is stored in a file named after the root with ".reg".
  std::string text = read_text(dir_ / "store" / "HKEY_CLASSES_ROOT.reg");
  // Expected forms: the default value as @, strings as sz:"...", a DWORD as eight hex digits of
  // its little-endian value (bytes 00 00 20 00 read as 00200000), and binary data as
  // comma-separated hex bytes.
  for (const char* line :
       {"[CLSID\\{0118D5CC-77E4-4199-81B0-548988688261}\\InprocServer32]\n", "@ = sz:\"/opt/x.ax\"\n",
        "\"ThreadingModel\" = sz:\"Both\"\n", "\"Merit\" = dword:00200000\n", "\"Data\" = hex:02,ab\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  EXPECT_TRUE(fs::exists(dir_ / "store" / "HKEY_CURRENT_USER.reg"));
  // No file is written for a root nobody wrote to.
  EXPECT_FALSE(fs::exists(dir_ / "store" / "HKEY_LOCAL_MACHINE.reg"));
}

TEST_F(Registry, SeesWhatAnotherWriterPutInTheStoreAndSkipsLinesItCannotRead) {
  HKEY k = create(HKEY_LOCAL_MACHINE, u"Software\\Edited");
  set(k, u"old", REG_DWORD, {1, 0, 0, 0});
  // Replaced whole, as another process would: the next call reads the new file.
  fs::path hive = dir_ / "store" / "HKEY_LOCAL_MACHINE.reg";
  {
    std::ofstream out(dir_ / "store" / "new.reg");
    // Besides valid lines, the new file holds a comment line, a line that is no value, and a dword
    // with bad hex. The reader skips the last two and keeps the rest.
    out << "; generation 99\n[Software\\Edited]\n\"new\" = dword:0000002a\nnot a value line\n"
           "\"broken\" = dword:xyz\n[Software\\Edited\\Sub]\n\"s\" = sz:\"ok\"\n";
  }
  fs::rename(dir_ / "store" / "new.reg", hive);
  DWORD size = 4;
  // "old" existed only before the file was replaced.
  EXPECT_EQ(RegQueryValueExW(k, u"old", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(query(k, u"new"), (std::vector<BYTE>{0x2a, 0, 0, 0}));
  EXPECT_EQ(RegQueryValueExW(k, u"broken", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY sub;
  ASSERT_EQ(open(k, u"Sub", &sub), ERROR_SUCCESS);
  EXPECT_EQ(query(sub, u"s"), bytes(u"ok"));
}

TEST_F(Registry, AFailedWriteIsReportedAndNotKeptInMemory) {
  // A folder now sits where the root's file would be written, so saving that root must fail.
  fs::create_directories(dir_ / "store" / "HKEY_CURRENT_USER.reg" / "blocked");
  HKEY k = nullptr;
  EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, u"W", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(k, nullptr);
  // The key from the failed create must not linger in memory either.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"W", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryFolder, ComesFromTheEnvironmentThenTheUsersDataFolder) {
  // HOME is put back at the end. If it was unset, it comes back as an empty string.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("PLATFORM_REGISTRY_DIR", "/somewhere/store", 1);
  EXPECT_EQ(win32::registry_store_folder(), "/somewhere/store");
  unsetenv("PLATFORM_REGISTRY_DIR");
  // Without the variable, the store lies in the registry folder of an application subfolder of
  // XDG_DATA_HOME. Failing that, it lies under HOME/.local/share.
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(win32::registry_store_folder(), "/data/tarrowmede/registry");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/user-home", 1);
  EXPECT_EQ(win32::registry_store_folder(), "/user-home/.local/share/tarrowmede/registry");
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace

TEST_F(Registry, KeysLieAtMostFiveHundredTwelveLevelsDeepAsOnWindows) {
  std::u16string path = u"k";
  // 500 components of "k".
  for (int i = 1; i < 500; ++i) path += u"\\k";
  HKEY at500 = create(HKEY_CURRENT_USER, path.c_str());
  // Twelve more levels bring the key to the limit of 512.
  HKEY at512 = create(at500, u"a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l");
  set(at512, u"v", REG_DWORD, {5, 0, 0, 0});
  const auto size = fs::file_size(dir_ / "store" / "HKEY_CURRENT_USER.reg");
  EXPECT_LT(size, 2000u) << "one section for the deepest key, not one per level";

  HKEY k = nullptr;
  // A 513th level is refused, and so is reaching it in one call from level 500.
  EXPECT_EQ(RegCreateKeyExW(at512, u"deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(RegCreateKeyExW(at500, u"a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExW(at512, u"deeper", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // One call asking for 30,000 levels makes none of them.
  std::u16string deep = u"x";
  for (int i = 1; i < 30000; ++i) deep += u"\\x";
  // The whole request is refused before any level is made: "x" does not exist afterwards and the
  // file is unchanged.
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(open(HKEY_CURRENT_USER, u"x", &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fs::file_size(dir_ / "store" / "HKEY_CURRENT_USER.reg"), size);
  EXPECT_EQ(query(at512, u"v"), (std::vector<BYTE>{5, 0, 0, 0}));
}

TEST_F(Registry, AStoreWithADeeperSectionIsReadWithoutItAndWrittenBackWithoutIt) {
  HKEY kept = create(HKEY_CLASSES_ROOT, u"CLSID\\Kept");
  set(kept, u"v", REG_DWORD, {7, 0, 0, 0});
  std::string text = read_text(dir_ / "store" / "HKEY_CLASSES_ROOT.reg");
  std::string deep = "[CLSID\\Deep";
  // 30000 levels under CLSID\Deep, far beyond the 512 a key may lie at.
  for (int i = 0; i < 30000; ++i) deep += "\\k";
  text += "\n" + deep + "]\n\"d\" = dword:00000001\n";
  {
    std::ofstream out(dir_ / "store" / "new.reg");
    out << text;
  }
  // Renaming replaces the file whole, as another writer would.
  fs::rename(dir_ / "store" / "new.reg", dir_ / "store" / "HKEY_CLASSES_ROOT.reg");

  EXPECT_EQ(query(kept, u"v"), (std::vector<BYTE>{7, 0, 0, 0}));
  HKEY k;
  // Deep appears only in the too-deep section, so skipping that section leaves no Deep key at all.
  EXPECT_EQ(open(HKEY_CLASSES_ROOT, u"CLSID\\Deep", &k), ERROR_FILE_NOT_FOUND);
  set(kept, u"w", REG_DWORD, {8, 0, 0, 0});  // rewrites the store from what was read
  EXPECT_EQ(read_text(dir_ / "store" / "HKEY_CLASSES_ROOT.reg").find("Deep"), std::string::npos);
  EXPECT_EQ(query(kept, u"w"), (std::vector<BYTE>{8, 0, 0, 0}));
}

TEST_F(Registry, AStringListWithoutItsClosingNullsIsStoredAsGiven) {
  // REG_MULTI_SZ data is whatever the caller passes; lists not closed by an empty string must
  // still be stored (and not loop the writer), and read back byte for byte.
  HKEY k = create(HKEY_CURRENT_USER, u"Lists");
  // Host-order bytes of: "a" then char 8 with no terminator; "a", a terminator, then an
  // unterminated "b"; a complete x, y, z list; and an empty list.
  const std::vector<std::vector<BYTE>> cases = {
      {'a', 0, 8, 0}, {'a', 0, 0, 0, 'b', 0}, {'x', 0, 0, 0, 'y', 0, 0, 0, 'z', 0, 0, 0, 0, 0}, {0, 0, 0, 0}};
  int n = 0;
  for (const auto& data : cases) {
    // Names v0 to v3.
    const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
    set(k, name.c_str(), REG_MULTI_SZ, data);
  }
  const std::string text = read_text(dir_ / "store" / "HKEY_CURRENT_USER.reg");
  // Lists not closed by an empty string are written as raw hex with the type number (7 for
  // REG_MULTI_SZ). A well-formed list such as v2 is written as quoted items.
  EXPECT_NE(text.find("\"v0\" = hex(7):61,00,08,00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"v2\" = multi_sz:\"x\",\"y\",\"z\"\n"), std::string::npos) << text;
  n = 0;
  for (const auto& data : cases) {
    const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
    DWORD type = 0;
    EXPECT_EQ(query(k, name.c_str(), &type), data);
    EXPECT_EQ(type, REG_MULTI_SZ);
  }
}
