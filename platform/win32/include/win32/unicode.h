// Conversions between UTF-16 and multi-byte text. The ANSI and OEM code pages are UTF-8 here.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Lengths of -1 take the text up to and including its terminator. A destination size of 0 asks
// for the size needed. Ill-formed input becomes U+FFFD unless the *_ERR_INVALID_CHARS flag asks
// for failure with ERROR_NO_UNICODE_TRANSLATION.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_length, LPWSTR wide,
                        int wide_length);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_length, LPSTR multi_byte,
                        int multi_byte_length, LPCSTR default_char, BOOL* used_default_char);

int lstrlenW(LPCWSTR text);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// Case-insensitive for ASCII letters, the case every caller here compares.
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int max_length);

// Formats into a buffer of at most 1024 characters, as Win32 does. Understands %s (wide), %ls,
// %S and %hs (narrow), %c, %d, %i, %u, %x, %X, %%, with flags "-0", a width, and l/h/I64 sizes.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);

namespace win32 {

// Ill-formed sequences become U+FFFD.
std::string to_utf8(std::u16string_view text);
std::u16string to_utf16(std::string_view text);

}  // namespace win32
