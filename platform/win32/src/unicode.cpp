/*
 * Converts between UTF-8 and UTF-16 for the Win32 conversion calls and for the to_utf8 and
 * to_utf16 helpers, and also supplies wide string calls and a subset of wsprintfW. The decoders
 * turn one sequence into a code point or report it as ill-formed. The encoders push code units
 * into a sink, and convert wraps them with the Win32 conventions for buffer sizes and errors.
 * Ill-formed input either fails the call in strict mode or becomes U+FFFD. Every accepted code
 * page, ANSI and OEM included, is treated as UTF-8.
 */
#include "win32/unicode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "win32/errors.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; an ill-formed one counts as its longest valid-looking
// start (at least one byte) and decodes to nothing, so that each such part becomes one U+FFFD.
bool decode_utf8(const unsigned char* text, std::size_t size, std::size_t& i, char32_t& out) {
  const unsigned char b = text[i];
  if (b < 0x80) {
    out = b;
    ++i;
    return true;
  }
  int extra;
  char32_t cp;
  // Only the first continuation byte gets a narrowed range, which rejects overlong forms,
  // surrogates and values above U+10FFFF. The loop widens the range back to 80..BF after that
  // byte.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // C0, C1, F5..FF and stray continuation bytes are ill-formed on their own, and each consumes
    // one byte.
    ++i;
    return false;
  }
  ++i;
  // On a short or bad continuation, i is left at the offending byte, so that byte is decoded
  // afresh. For example, E0 80 yields two U+FFFD, one for E0 and one for 80, while a sequence cut
  // off at the end, such as E2 82, yields one.
  for (int k = 0; k < extra; ++k) {
    if (i >= size) return false;
    const unsigned char c = text[i];
    if (c < lo || c > hi) return false;
    lo = 0x80;
    hi = 0xBF;
    // Adds six payload bits per byte; for example, E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  out = cp;
  return true;
}

// Decodes one UTF-16 unit or pair; an unpaired surrogate decodes to nothing.
bool decode_utf16(const char16_t* text, std::size_t size, std::size_t& i, char32_t& out) {
  const char16_t u = text[i++];
  if (u < 0xD800 || u > 0xDFFF) {
    out = u;
    return true;
  }
  // Only a high surrogate followed by a low one forms a pair; for example, D83D DE00 gives 0x10000
  // + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate consumes just itself, so the next unit is
  // decoded on its own.
  if (u <= 0xDBFF && i < size && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    out = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i] - 0xDC00);
    ++i;
    return true;
  }
  return false;
}

template <class Sink>
bool utf8_to_utf16(const unsigned char* text, std::size_t size, bool strict, Sink&& put) {
  for (std::size_t i = 0; i < size;) {
    char32_t cp;
    if (!decode_utf8(text, size, i, cp)) {
      if (strict) return false;
      cp = kReplacement;
    }
    // The reverse of the pairing in decode_utf16: 0x1F600 less 0x10000 is 0xF600, whose top ten
    // bits 0x3D and low ten bits 0x200 give D83D DE00.
    if (cp >= 0x10000) {
      put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return true;
}

template <class Sink>
bool utf16_to_utf8(const char16_t* text, std::size_t size, bool strict, Sink&& put) {
  for (std::size_t i = 0; i < size;) {
    char32_t cp;
    if (!decode_utf16(text, size, i, cp)) {
      if (strict) return false;
      cp = kReplacement;
    }
    // Byte length by range: 1 below 0x80, 2 below 0x800, 3 below 0x10000, else 4. U+FFFD therefore
    // takes 3 bytes.
    if (cp < 0x80) {
      put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      put(static_cast<char>(0xC0 | (cp >> 6)));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      put(static_cast<char>(0xE0 | (cp >> 12)));
      put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      put(static_cast<char>(0xF0 | (cp >> 18)));
      put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

bool is_utf8_code_page(UINT code_page) {
  return code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_THREAD_ACP || code_page == CP_UTF8;
}

// Converts into a caller's buffer with the Win32 conventions on sizes and errors.
template <class In, class Out, class Convert>
int convert(const In* in, int in_length, Out* out, int out_length, bool strict, Convert conv) {
  // Rejects null input, a zero length, a negative output size, a positive size with no buffer, and
  // output at the same address as the input. An output size of 0 is a sizing query: nothing is
  // written and out may be null.
  if (!in || in_length == 0 || out_length < 0 || (out_length > 0 && !out) ||
      (out && static_cast<const void*>(in) == static_cast<const void*>(out))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t size = 0;
  // Any negative length means a terminated string. For example, u"ab" with -1 has size 3 and its
  // terminator is converted, so the result counts it too.
  if (in_length < 0) {
    while (in[size]) ++size;
    ++size;  // the terminator is converted too
  } else {
    size = static_cast<std::size_t>(in_length);
  }
  std::size_t needed = 0;
  bool overflow = false;
  // The sink counts every unit, so the conversion runs on after the buffer fills. needed ends as
  // the full size, and the units that did fit stay written.
  const bool ok = conv(in, size, strict, [&](Out c) {
    if (out_length > 0) {
      if (needed < static_cast<std::size_t>(out_length))
        out[needed] = c;
      else
        overflow = true;
    }
    ++needed;
  });
  // Strict failure is checked before overflow, so ill-formed input reports
  // ERROR_NO_UNICODE_TRANSLATION even when the buffer is also too small.
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(needed);
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_length, LPWSTR wide,
                        int wide_length) {
  if (!is_utf8_code_page(code_page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The ANSI pages take MB_PRECOMPOSED, their default; UTF-8 only the error flag.
  const DWORD allowed = MB_ERR_INVALID_CHARS | (code_page == CP_UTF8 ? 0 : MB_PRECOMPOSED);
  if ((flags & ~allowed) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  return convert(reinterpret_cast<const unsigned char*>(multi_byte), multi_byte_length, wide, wide_length,
                 (flags & MB_ERR_INVALID_CHARS) != 0,
                 [](const unsigned char* in, std::size_t size, bool strict, auto&& put) {
                   return utf8_to_utf16(in, size, strict, put);
                 });
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_length, LPSTR multi_byte,
                        int multi_byte_length, LPCSTR default_char, BOOL* used_default_char) {
  if (!is_utf8_code_page(code_page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 takes no default character: everything is representable.
  if (code_page == CP_UTF8 && (default_char || used_default_char)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // Always FALSE here: an unpaired surrogate becomes U+FFFD, never default_char, which the ANSI
  // pages accept but do not use.
  if (used_default_char) *used_default_char = FALSE;
  return convert(wide, wide_length, multi_byte, multi_byte_length, (flags & WC_ERR_INVALID_CHARS) != 0,
                 [](const char16_t* in, std::size_t size, bool strict, auto&& put) {
                   return utf16_to_utf8(in, size, strict, put);
                 });
}

int lstrlenW(LPCWSTR text) {
  if (!text) return 0;
  int n = 0;
  while (text[n]) ++n;
  return n;
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  // A null pointer counts as empty. The comparison is ordinal on UTF-16 code units, folded to -1,
  // 0 or 1.
  std::u16string_view x(a ? a : u""), y(b ? b : u"");
  const int c = x.compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  // Folds only ASCII A-Z, and every other unit compares by value; for example, "abc" against "ABD"
  // gives -1, and "a" against "A" gives 0.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  if (!a) a = u"";
  if (!b) b = u"";
  for (;; ++a, ++b) {
    const char16_t x = lower(*a), y = lower(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int max_length) {
  if (!destination || !source || max_length <= 0) return nullptr;
  int i = 0;
  // Copies at most max_length - 1 units so the terminator always fits; max_length 1 yields an
  // empty string. Invalid arguments return nullptr and write nothing.
  for (; i < max_length - 1 && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

// The output is built in a u16string and cut to kMax - 1 units before copying, so buffer must hold
// 1024 units. The return value excludes the terminator.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  constexpr std::size_t kMax = 1024;
  if (!buffer || !format) return 0;
  std::u16string out;
  va_list args;
  va_start(args, format);
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    ++p;
    // %% yields one percent sign.
    if (*p == u'%') {
      out.push_back(u'%');
      continue;
    }
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == u'-')
        left = true;
      else if (*p == u'0')
        zero = true;
      else
        break;
    }
    std::size_t width = 0;
    while (*p >= u'0' && *p <= u'9') width = width * 10 + static_cast<std::size_t>(*p++ - u'0');
    // For numbers only I64 changes what is read. l and h, like no prefix, read an int or an
    // unsigned, and h does not truncate to short.
    enum { kDefault, kLong, kShort, kLong64 } size = kDefault;
    if (*p == u'l') {
      size = kLong;
      ++p;
    } else if (*p == u'h') {
      size = kShort;
      ++p;
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      size = kLong64;
      p += 3;
    }
    std::u16string field;
    bool numeric = false;
    switch (*p) {
      case u's':
      case u'S': {
        // %s is wide in the wide function, %S narrow; l and h force either.
        const bool narrow = size == kShort || (*p == u'S' && size != kLong);
        if (narrow) {
          const char* s = va_arg(args, const char*);
          field = win32::to_utf16(s ? s : "(null)");
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          field = s ? s : u"(null)";
        }
        break;
      }
      case u'c':
        field.push_back(static_cast<char16_t>(va_arg(args, int)));
        break;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X': {
        numeric = true;
        char digits[32];
        const bool is_signed = *p == u'd' || *p == u'i';
        // Every value is widened to long long before formatting, so one set of conversions serves
        // all sizes. An unsigned 32-bit read shows -1 as ffffffff under %x.
        const char* conversion = *p == u'x' ? "%llx" : *p == u'X' ? "%llX" : is_signed ? "%lld" : "%llu";
        if (size == kLong64) {
          std::snprintf(digits, sizeof digits, conversion, va_arg(args, long long));
        } else if (is_signed) {
          std::snprintf(digits, sizeof digits, conversion, static_cast<long long>(va_arg(args, int)));
        } else {
          std::snprintf(digits, sizeof digits, conversion,
                        static_cast<unsigned long long>(va_arg(args, unsigned)));
        }
        field = win32::to_utf16(digits);
        break;
      }
      // A spec cut off by the end of format prints nothing: stepping back lets the loop's ++p land
      // on the terminator.
      case 0:
        --p;
        continue;
      // Any other conversion character, including a precision's dot, is copied as itself.
      default:
        field.push_back(*p);
        break;
    }
    // Left alignment wins over zero padding, which only numbers get and which goes after a minus
    // sign. For example, %05d of -42 gives -0042, and %5s of ab gives three spaces then ab.
    if (field.size() < width) {
      const std::size_t pad = width - field.size();
      if (left)
        field.append(pad, u' ');
      else if (zero && numeric && !field.empty() && field[0] == u'-')
        field.insert(1, pad, u'0');
      else
        field.insert(0, pad, zero && numeric ? u'0' : u' ');
    }
    out += field;
  }
  va_end(args);
  if (out.size() > kMax - 1) out.resize(kMax - 1);
  std::memcpy(buffer, out.data(), out.size() * sizeof(char16_t));
  buffer[out.size()] = 0;
  return static_cast<int>(out.size());
}

namespace win32 {

// Lenient, so ill-formed input becomes U+FFFD; reserve is only a first guess at the size.
std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  utf16_to_utf8(text.data(), text.size(), false, [&](char c) { out.push_back(c); });
  return out;
}

// Lenient in the same way as to_utf8.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  utf8_to_utf16(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false,
                [&](char16_t c) { out.push_back(c); });
  return out;
}

}  // namespace win32
