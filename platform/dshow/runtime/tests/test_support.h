// What the runtime's tests share: a registry store of their own, the build's bin folder, and
// running a program to its end with its output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <dshow.h>

namespace dshow::runtime::testing {

// The registry store every test of this program uses: a fresh folder made before main runs
// (PLATFORM_REGISTRY_DIR), removed when the program ends.
const std::filesystem::path& registry_folder();
// A fresh folder for one test's files, removed when the program ends.
std::filesystem::path scratch_folder(const std::string& name);
std::string bin_path(const std::string& name);

struct Outcome {
  int exit_code = -1;  // -1 when it could not start or was killed after the bound
  std::string output;  // stdout and stderr together
};
// Runs a program (a path, or a name found on PATH) to its end, killed after `limit_seconds`.
Outcome run_program(const std::vector<std::string>& args, int limit_seconds = 60);

template <class T>
com::ComPtr<T> create(REFCLSID clsid) {
  com::ComPtr<T> object;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(T),
                   reinterpret_cast<void**>(object.GetAddressOf()));
  return object;
}

template <class T, class U>
com::ComPtr<T> query(const com::ComPtr<U>& from) {
  com::ComPtr<T> to;
  if (from) from->QueryInterface(__uuidof(T), reinterpret_cast<void**>(to.GetAddressOf()));
  return to;
}

}  // namespace dshow::runtime::testing
