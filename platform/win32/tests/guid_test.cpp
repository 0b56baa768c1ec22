/*
 * Checks how GUIDs are formatted, parsed from narrow and UTF-16 text, compared, ordered and
 * hashed.
 */
#include "win32/guid.h"

#include <gtest/gtest.h>

namespace {

DEFINE_GUID(kScreenCapture, 0x0118D5CC, 0x77E4, 0x4199, 0x81, 0xB0, 0x54, 0x89, 0x88, 0x68, 0x82, 0x61);

TEST(Guid, FormatsUpperCaseWithBraces) {
  // Upper-case hex inside braces, in narrow and UTF-16 alike.
  EXPECT_EQ(win32::guid_to_string(kScreenCapture), "{0118D5CC-77E4-4199-81B0-548988688261}");
  EXPECT_EQ(win32::guid_to_wstring(kScreenCapture), u"{0118D5CC-77E4-4199-81B0-548988688261}");
}

TEST(Guid, ParsesBracedUnbracedAndAnyCase) {
  for (const char* text : {"{0118D5CC-77E4-4199-81B0-548988688261}", "0118d5cc-77e4-4199-81b0-548988688261"}) {
    auto g = win32::guid_from_string(text);
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(*g, kScreenCapture);
  }
}

TEST(Guid, RefusesMalformedText) {
  // Rejected: empty text, empty braces, one digit short, a non-hex G, a wrong separator, and
  // parentheses instead of braces.
  for (const char* text : {"", "{}", "{0118D5CC-77E4-4199-81B0-54898868826}", "{0118D5CC-77E4-4199-81B0-54898868826G}",
                           "{0118D5CC+77E4-4199-81B0-548988688261}", "(0118D5CC-77E4-4199-81B0-548988688261)"}) {
    EXPECT_FALSE(win32::guid_from_string(text)) << text;
  }
  // A non-ASCII character in place of the last digit is refused as well.
  EXPECT_FALSE(win32::guid_from_wstring(u"{0118D5CC-77E4-4199-81B0-5489886882\u00e9}"));
}

TEST(Guid, OrdersAndHashesByValue) {
  GUID other = kScreenCapture;
  // Flipping one bit of the last byte gives a GUID that differs, orders strictly on one side, and
  // is not less than itself.
  other.Data4[7] ^= 1;
  EXPECT_NE(other, kScreenCapture);
  EXPECT_TRUE(other < kScreenCapture || kScreenCapture < other);
  EXPECT_FALSE(kScreenCapture < kScreenCapture);
  // Hashes follow the value, so a copy hashes equal.
  EXPECT_EQ(std::hash<GUID>{}(kScreenCapture), std::hash<GUID>{}(GUID(kScreenCapture)));
}

}  // namespace
