// Writing and removing the keys that make an in-process server's class known to CoCreateInstance.
#pragma once

#include <string>
#include <string_view>

#include "win32/errors.h"
#include "win32/guid.h"

namespace com {

// HKEY_CLASSES_ROOT\CLSID\{clsid} with the description as its default value, and below it
// InprocServer32 with the library path as default value and the threading model.
HRESULT register_inproc_server(REFCLSID clsid, std::u16string_view description,
                               std::u16string_view library_path,
                               std::u16string_view threading_model = u"Both");
// Removes HKEY_CLASSES_ROOT\CLSID\{clsid} with everything below it; S_OK also when it was not there.
HRESULT unregister_inproc_server(REFCLSID clsid);

}  // namespace com
