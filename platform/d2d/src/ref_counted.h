// Reference counting for the Direct2D objects: each answers its own interfaces and IUnknown.
#pragma once

#include <atomic>

#include <d2d1.h>

namespace d2d {

// Interface is the interface implemented; Bases are further interfaces that QueryInterface
// answers, each with the same Interface pointer.
template <class Interface, class... Bases>
class RefCounted : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The fold compares riid with every listed base in turn.
    if (riid == IID_IUnknown || riid == __uuidof(Interface) || ((riid == __uuidof(Bases)) || ...)) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    // Only the call that brings the count to zero deletes.
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  // Starts at 1, so the creator owns the first reference without calling AddRef.
  std::atomic<ULONG> refs_{1};
};

}  // namespace d2d
