// Reading what registration left behind: values in the registry store, paths of built binaries
// and the symbols a library exports.
#pragma once

#include <streams.h>

#include <optional>
#include <set>
#include <string>

namespace dshow_testing {

// `name` in the folder the tests' binaries were built into (PROJECT_BIN_DIR), made absolute.
std::string bin_path(const std::string& name);

std::u16string wide(const std::string& s);

// "CLSID\{...}" under HKEY_CLASSES_ROOT.
std::u16string clsid_key(REFCLSID clsid);

// The string value `name` (null for the default) of HKEY_CLASSES_ROOT\path, or "<absent>".
std::u16string read_value(const std::u16string& path, const WCHAR* name);

bool key_exists(const std::u16string& path);

// The dynamic symbols the library at `path` defines, as nm lists them; nullopt when nm cannot run.
std::optional<std::set<std::string>> exported_symbols(const std::string& path);

}  // namespace dshow_testing
