/*
 * Converts GUIDs to and from braced UTF-16 text through win32::guid_to_wstring and
 * guid_from_wstring; the allocating forms hand out CoTaskMemAlloc memory that the caller frees
 * with CoTaskMemFree.
 */
#include "com/guid_text.h"

#include <cstring>
#include <string>

#include "com/memory.h"

namespace {

HRESULT to_task_memory(REFGUID guid, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *out, 39);
  return S_OK;
}

// Only the braced form, as the Win32 functions take it.
bool parse_braced(LPCOLESTR text, GUID& out) {
  if (!text) return false;
  std::u16string_view view(text);
  // Only exactly 38 characters starting with a brace get to the parser; the bare 36-character form
  // is refused here.
  if (view.size() != 38 || view.front() != u'{') return false;
  auto g = win32::guid_from_wstring(view);
  if (!g) return false;
  out = *g;
  return true;
}

}  // namespace

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  std::u16string text = win32::guid_to_wstring(rguid);
  if (!lpsz || cchMax < static_cast<int>(text.size()) + 1) return 0;
  std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return static_cast<int>(text.size()) + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  return to_task_memory(rclsid, lplpsz);
}
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
  return to_task_memory(rclsid, lplpsz);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!parse_braced(lpsz, *pclsid)) {
    *pclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) {
  if (!lpiid) return E_INVALIDARG;
  if (!parse_braced(lpsz, *lpiid)) return E_INVALIDARG;
  return S_OK;
}
