// The failure of a Direct3D call inside the library: the call's HRESULT and nothing else.
#pragma once

#include <windows.h>

#include <exception>

namespace directx_filters {

class exception : public std::exception {
 public:
  explicit exception(HRESULT hr) noexcept : hr_(hr) {}
  HRESULT result() const noexcept { return hr_; }
  const char* what() const noexcept override { return "Direct3D call failed"; }

 private:
  HRESULT hr_;
};

inline void check(HRESULT hr) {
  if (FAILED(hr)) throw exception(hr);
}

}  // namespace directx_filters
