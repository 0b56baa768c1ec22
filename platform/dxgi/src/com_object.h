// Reference counting and interface lookup shared by every object of this library.
#pragma once

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>

#include "com/unknown.h"

namespace dxgi::detail {

void CountObject(int delta);

// Copies a name into a fixed WCHAR field of a description, cut short and always terminated.
template <size_t N>
void CopyName(WCHAR (&dst)[N], const std::u16string& src) {
  const size_t n = std::min(src.size(), N - 1);
  std::copy_n(src.data(), n, dst);
  std::fill(dst + n, dst + N, u'\0');
}

// A table entry: an IID and the interface pointer that answers it.
struct InterfaceEntry {
  const IID* iid;
  IUnknown* pointer;
};

inline HRESULT FindInterface(std::initializer_list<InterfaceEntry> entries, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  for (const auto& e : entries) {
    if (*e.iid == riid) {
      e.pointer->AddRef();
      *ppv = e.pointer;
      return S_OK;
    }
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Counted lifetime; the most derived class supplies QueryInterface through Lookup.
class RefCount {
 public:
  RefCount() { CountObject(1); }
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;
  virtual ~RefCount() { CountObject(-1); }

  ULONG AddRefImpl() { return ++count_; }
  ULONG ReleaseImpl() {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace dxgi::detail

// IUnknown for a class deriving from RefCount that defines
// HRESULT Lookup(REFIID riid, void** ppv) with FindInterface.
#define DXGI_IMPLEMENT_IUNKNOWN                                   \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
    return Lookup(riid, ppv);                                     \
  }                                                               \
  STDMETHODIMP_(ULONG) AddRef() override {                        \
    return AddRefImpl();                                          \
  }                                                               \
  STDMETHODIMP_(ULONG) Release() override {                       \
    return ReleaseImpl();                                         \
  }

// The private-data part of IDXGIObject that nothing here uses, and GetParent through a given object.
#define DXGI_IMPLEMENT_OBJECT(parent_expr)                                  \
  STDMETHODIMP SetPrivateData(REFGUID, UINT, const void*) override {        \
    return E_NOTIMPL;                                                       \
  }                                                                         \
  STDMETHODIMP SetPrivateDataInterface(REFGUID, const IUnknown*) override { \
    return E_NOTIMPL;                                                       \
  }                                                                         \
  STDMETHODIMP GetPrivateData(REFGUID, UINT*, void*) override {             \
    return DXGI_ERROR_NOT_FOUND;                                            \
  }                                                                         \
  STDMETHODIMP GetParent(REFIID riid, void** ppParent) override {           \
    IUnknown* parent = (parent_expr);                                       \
    if (!ppParent) return E_POINTER;                                        \
    if (!parent) {                                                          \
      *ppParent = nullptr;                                                  \
      return E_NOINTERFACE;                                                 \
    }                                                                       \
    return parent->QueryInterface(riid, ppParent);                          \
  }
