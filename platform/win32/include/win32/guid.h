// GUIDs: layout, comparison, hashing, text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <compare>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "win32/types.h"

// Data1 through Data3 are host integers, so their bytes lie in memory in host order.
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  // Compares field by field, so the result does not depend on memory byte order.
  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  // Compares Data1, Data2 and Data3 as numbers, then the Data4 bytes in order, which gives the
  // strict weak ordering that ordered containers need.
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Declares a GUID constant with external linkage, one definition across the program.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool InlineIsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

namespace win32 {

// "{0118D5CC-77E4-4199-81B0-548988688261}": upper-case hex, braces.
std::string guid_to_string(REFGUID guid);
std::u16string guid_to_wstring(REFGUID guid);
// Accepts the braced form (braces optional), any hex case; nullopt for anything else.
std::optional<GUID> guid_from_string(std::string_view text);
std::optional<GUID> guid_from_wstring(std::u16string_view text);

}  // namespace win32

template <>
struct std::hash<GUID> {
  // Copies the 16 bytes into two 64-bit halves with memcpy, so no unaligned or aliased read is
  // made. The second half is multiplied before the xor, so swapping the halves changes the hash.
  // GUIDs that are equal have the same bytes, because the struct has no padding, so they hash
  // alike.
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};
