/*
 * Implements the task allocator over malloc and free, and BSTRs as one calloc block: a 32-bit byte
 * length, the text, then a two-byte terminator, with the BSTR pointing just past the length.
 * SysFreeString and the length queries step back over that prefix, so they must be given only null
 * or pointers these allocators returned.
 */
#include "com/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // A zero-byte request still gets its own block, so a successful call never returns null.
  return std::malloc(cb ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) {
  std::free(pv);
}

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Room for the length prefix, `bytes` of text and a two-byte terminator; the text is zeroed.
BSTR allocate(UINT bytes) {
  if (bytes > std::numeric_limits<std::uint32_t>::max() - kPrefix - 2) return nullptr;
  // An odd byte count gets one pad byte, so a UTF-16 reading finds a zero character right after
  // the text; e.g. 3 bytes take 4 + 3 + 2 + 1 = 10 bytes.
  auto* block = static_cast<BYTE*>(std::calloc(1, kPrefix + bytes + 2 + (bytes & 1)));
  if (!block) return nullptr;
  std::uint32_t length = bytes;
  std::memcpy(block, &length, kPrefix);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

std::size_t length_of(const OLECHAR* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  // Caps ui so that ui * 2 cannot wrap in UINT.
  if (ui > std::numeric_limits<UINT>::max() / 2) return nullptr;
  BSTR s = allocate(ui * 2);
  if (s && strIn) std::memcpy(s, strIn, static_cast<std::size_t>(ui) * 2);
  return s;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  std::size_t n = length_of(psz);
  if (n > std::numeric_limits<UINT>::max() / 2) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(n));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  BSTR s = allocate(len);
  if (s && psz) std::memcpy(s, psz, len);
  return s;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR fresh = SysAllocString(psz);
  if (psz && !fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<BYTE*>(bstrString) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t length;
  std::memcpy(&length, reinterpret_cast<BYTE*>(bstr) - kPrefix, kPrefix);
  return length;
}

UINT SysStringLen(BSTR pbstr) {
  return SysStringByteLen(pbstr) / 2;
}
