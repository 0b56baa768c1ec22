/*
 * Checks the task allocator and the BSTR functions: allocation, growth that keeps content, zero
 * sizes, null input, and the BSTR layout of a 4-byte byte-length prefix before the characters and
 * a terminator after them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <objbase.h>

namespace {

TEST(TaskMemory, AllocatesGrowsAndFrees) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 4);
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);

  // A zero-byte request still gives a non-null pointer; reallocating it to zero frees the block
  // and returns null, so it must not be freed again afterwards.
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  EXPECT_EQ(CoTaskMemRealloc(zero, 0), nullptr);  // frees it
  void* fresh = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  CoTaskMemFree(fresh);
}

TEST(Bstr, CarriesItsByteLengthBeforeAndATerminatorAfter) {
  struct Case {
    const char16_t* text;
    UINT length;
  };
  // The third text is 13 ASCII characters plus é, 14 UTF-16 units, so 28 bytes.
  const Case cases[] = {{u"", 0}, {u"a", 1}, {u"Filter graph \u00e9", 14}};
  for (const Case& c : cases) {
    BSTR s = SysAllocString(c.text);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), c.length);
    EXPECT_EQ(SysStringByteLen(s), c.length * 2);
    std::uint32_t prefix;
    // The prefix sits in the 4 bytes just before the pointer the caller gets, and it counts bytes,
    // not characters.
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
    EXPECT_EQ(prefix, c.length * 2);
    EXPECT_EQ(std::u16string(s, c.length), c.text);
    EXPECT_EQ(s[c.length], u'\0');
    SysFreeString(s);
  }
}

TEST(Bstr, KeepsEmbeddedNullsAndTreatsNullAsEmpty) {
  BSTR s = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string(s, 3), std::u16string(u"a\0b", 3));
  SysFreeString(s);

  // A null source with a length allocates that many zero-filled characters, plus the terminator
  // checked at index 5.
  BSTR blank = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 5u);
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(blank[i], u'\0');
  EXPECT_EQ(SysReAllocString(&blank, u"xyz"), TRUE);
  EXPECT_EQ(SysStringLen(blank), 3u);
  SysFreeString(blank);

  // The byte-length form keeps an odd byte count; SysStringLen halves it and rounds down, so 3
  // bytes read as 1 character.
  BSTR bytes = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  EXPECT_EQ(SysStringLen(bytes), 1u);
  SysFreeString(bytes);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

}  // namespace
