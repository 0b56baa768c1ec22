/*
 * Writes and deletes the HKEY_CLASSES_ROOT\CLSID\{clsid} tree through the win32 registry calls,
 * turning the first failing LSTATUS into an HRESULT and allocation failure into E_OUTOFMEMORY.
 */
#include "com/registration.h"

#include <new>

#include "win32/registry.h"

namespace com {
namespace {

std::u16string class_key(REFCLSID clsid) {
  return u"CLSID\\" + win32::guid_to_wstring(clsid);
}

LSTATUS set_string(HKEY key, const char16_t* name, const std::u16string& value) {
  // The byte size includes the terminator, so a reader gets back a null-terminated string; e.g.
  // u"ab" is written as 6 bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

}  // namespace

HRESULT register_inproc_server(REFCLSID clsid, std::u16string_view description,
                               std::u16string_view library_path, std::u16string_view threading_model) {
  if (library_path.empty()) return E_INVALIDARG;
  try {
    std::u16string name = class_key(clsid);
    // Owned copies, because a string_view need not be null-terminated and the registry calls take
    // C strings.
    std::u16string path(library_path), text(description), model(threading_model);
    HKEY cls = nullptr, server = nullptr;
    LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &cls, nullptr);
    // Each step runs only while s is still ERROR_SUCCESS, so s ends as the first failure and later
    // steps are skipped; the keys opened so far are still closed below.
    if (s == ERROR_SUCCESS) s = set_string(cls, nullptr, text);
    if (s == ERROR_SUCCESS)
      s = RegCreateKeyExW(cls, u"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &server, nullptr);
    if (s == ERROR_SUCCESS) s = set_string(server, nullptr, path);
    if (s == ERROR_SUCCESS && !model.empty()) s = set_string(server, u"ThreadingModel", model);
    if (server) RegCloseKey(server);
    if (cls) RegCloseKey(cls);
    return HRESULT_FROM_WIN32(static_cast<DWORD>(s));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT unregister_inproc_server(REFCLSID clsid) {
  try {
    LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key(clsid).c_str());
    if (s == ERROR_FILE_NOT_FOUND) return S_OK;
    return HRESULT_FROM_WIN32(static_cast<DWORD>(s));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace com
