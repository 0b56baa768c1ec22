// UTF-8 <-> UTF-16 conversions with the Win32 size and error conventions.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

namespace {

// Checks UTF-8 and UTF-16 conversion through the win32::to_utf16 and to_utf8 helpers and through
// MultiByteToWideChar and WideCharToMultiByte with their size query, terminator and error rules,
// plus the wide string helpers and wsprintfW. kSamples pairs each UTF-8 string with its UTF-16
// form and is checked in both directions; table cases carry a name streamed into each failure
// message.
struct Sample {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// The embedded nul pair is built with an explicit length of 3 on both sides, so a nul inside the
// text must convert like any other character.
const Sample kSamples[] = {
    {"ascii", "VideoStream1", u"VideoStream1"},
    {"two-byte", "caf\xC3\xA9", u"caf\u00e9"},
    {"three-byte", "\xE2\x82\xAC 5", u"\u20ac 5"},
    {"supplementary", "\xF0\x9F\x8E\xA5", u"\U0001F3A5"},
    {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(Unicode, RoundTripsWellFormedText) {
  for (const auto& s : kSamples) {
    EXPECT_EQ(win32::to_utf16(s.utf8), s.utf16) << s.name;
    EXPECT_EQ(win32::to_utf8(s.utf16), s.utf8) << s.name;
    // CP_ACP is held to the same results as CP_UTF8, so the ANSI page behaves as UTF-8 here.
    for (UINT cp : {CP_UTF8, CP_ACP}) {
      const int n = static_cast<int>(s.utf8.size());
      const int wn = static_cast<int>(s.utf16.size());
      // A null output with size 0 asks for the needed length; the buffers are filled with '?' so
      // any unit left unwritten shows in the comparison.
      ASSERT_EQ(MultiByteToWideChar(cp, 0, s.utf8.data(), n, nullptr, 0), wn) << s.name;
      std::u16string wide(static_cast<std::size_t>(wn), u'?');
      ASSERT_EQ(MultiByteToWideChar(cp, 0, s.utf8.data(), n, wide.data(), wn), wn) << s.name;
      EXPECT_EQ(wide, s.utf16) << s.name;
      ASSERT_EQ(WideCharToMultiByte(cp, 0, s.utf16.data(), wn, nullptr, 0, nullptr, nullptr), n) << s.name;
      std::string narrow(static_cast<std::size_t>(n), '?');
      ASSERT_EQ(WideCharToMultiByte(cp, 0, s.utf16.data(), wn, narrow.data(), n, nullptr, nullptr), n)
          << s.name;
      EXPECT_EQ(narrow, s.utf8) << s.name;
    }
  }
}

TEST(Unicode, MinusOneLengthIncludesTheTerminator) {
  // -1 counts the terminator: the five input bytes make four UTF-16 units, plus one.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "caf\xC3\xA9", -1, nullptr, 0), 5);
  WCHAR wide[8];
  std::fill(std::begin(wide), std::end(wide), u'#');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "caf\xC3\xA9", -1, wide, 8), 5);
  EXPECT_EQ(std::u16string(wide), u"caf\u00e9");
  // The other way, the four units make five bytes plus the terminator, 6.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"caf\u00e9", -1, nullptr, 0, nullptr, nullptr), 6);
  char narrow[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"caf\u00e9", -1, narrow, 8, nullptr, nullptr), 6);
  EXPECT_STREQ(narrow, "caf\xC3\xA9");
  // An explicit length converts no terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 8), 3);
}

// Each call must return 0 and leave its own error, with the last error cleared first so a stale
// value cannot match; for example "hello" with -1 needs 6 units while wide holds 4, and two
// three-byte characters with the terminator need 7 bytes against narrow's 4.
TEST(Unicode, RefusesBadArgumentsWithTheDocumentedErrors) {
  WCHAR wide[4];
  char narrow[4];
  const struct {
    const char* name;
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {"buffer too small", [&] { return MultiByteToWideChar(CP_UTF8, 0, "hello", -1, wide, 4); },
       ERROR_INSUFFICIENT_BUFFER},
      {"narrow buffer too small",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"\u20ac\u20ac", -1, narrow, 4, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
      {"empty input", [&] { return MultiByteToWideChar(CP_UTF8, 0, "x", 0, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"null input", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"negative size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "x", -1, wide, -2); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(1252, 0, "x", -1, wide, 4); },
       ERROR_INVALID_PARAMETER},
      {"flag UTF-8 does not take",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "x", -1, wide, 4); }, ERROR_INVALID_FLAGS},
      {"default char with UTF-8",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"x", -1, narrow, 4, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"strict ill-formed UTF-8",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 4); },
       ERROR_NO_UNICODE_TRANSLATION},
      {"strict lone surrogate",
       [&] {
         // A high surrogate with nothing after it has no encoding; the strict flag makes it an
         // error instead of a replacement.
         return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xD800", 2, narrow, 4, nullptr,
                                    nullptr);
       },
       ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The ANSI page takes the usual MB_PRECOMPOSED and reports that nothing was defaulted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "x", -1, wide, 4), 2);
  BOOL used = TRUE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"x", -1, narrow, 4, "?", &used), 2);
  EXPECT_FALSE(used);
}

TEST(Unicode, IllFormedInputBecomesReplacementCharacters) {
  struct {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid lead byte", "\xFF", u"\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated sequence", "\xE2\x82", u"\uFFFD"},
      {"truncated then ascii", "\xE2\x82z", u"\uFFFDz"},
  };
  // As the table shows, a cut-off sequence yields one replacement for all its bytes, while bytes
  // that cannot begin or continue a valid sequence yield one each.
  for (auto& c : cases) EXPECT_EQ(win32::to_utf16(c.utf8), c.utf16) << c.name;
  // Each unpaired surrogate, high or low, becomes one three-byte replacement; a low followed by a
  // high is two lone surrogates, not a pair.
  EXPECT_EQ(win32::to_utf8(u"a\xD800z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(win32::to_utf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, WideStringHelpers) {
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  // A null string counts as length 0.
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrcmpW(u"abc", u"abd"), -1);
  EXPECT_EQ(lstrcmpW(u"abc", u"abc"), 0);
  EXPECT_EQ(lstrcmpiW(u"Regsvr32.EXE", u"regsvr32.exe"), 0);
  EXPECT_EQ(lstrcmpiW(u"b", u"A"), 1);
  WCHAR buffer[4];
  // The count includes the terminator: 4 gives three characters and a nul.
  EXPECT_EQ(lstrcpynW(buffer, u"truncated", 4), buffer);
  EXPECT_EQ(std::u16string(buffer), u"tru");
}

TEST(Unicode, WsprintfFormatsTheCommonConversions) {
  WCHAR buffer[1100];
  // The answer counts characters without the terminator: 15 + 11 + 1 = 27.
  EXPECT_EQ(wsprintfW(buffer, u"%sMutexStream%d", u"X86VideoStream1", 3), 27);
  EXPECT_EQ(std::u16string(buffer), u"X86VideoStream1MutexStream3");
  // %ls and %hs fix the width explicitly, while %S in the wide function takes a narrow string.
  wsprintfW(buffer, u"[%ls|%hs|%S|%c|100%%]", u"wide", "narrow", "also", u'Z');
  EXPECT_EQ(std::u16string(buffer), u"[wide|narrow|also|Z|100%]");
  // %05d pads with zeros after the sign, %-4d pads on the right, and %I64d reads a 64-bit value,
  // here 2^40.
  wsprintfW(buffer, u"[%5d|%-4d|%05d|%x|%X|%u|%I64d]", -42, 7, -3, 255, 255, 4000000000u, 1LL << 40);
  EXPECT_EQ(std::u16string(buffer), u"[  -42|7   |-0003|ff|FF|4000000000|1099511627776]");
  // Output stops at 1024 characters with the terminator, as Win32's does.
  std::u16string long_text(2000, u'x');
  // 2000 characters are cut to 1023 plus the terminator, 1024 units of the 1100-unit buffer.
  EXPECT_EQ(wsprintfW(buffer, u"%s", long_text.c_str()), 1023);
  EXPECT_EQ(lstrlenW(buffer), 1023);
}

}  // namespace
