// An in-process server with one class, ITestAdder, counting its objects and locks so that
// DllCanUnloadNow answers truthfully. Built twice: as a server that registers itself, and with
// TEST_PLATFORM_SERVER as one of the platform's own servers, serving another class id.
#include "test_server.h"

#ifdef TEST_PLATFORM_SERVER
#define SERVED_CLASS CLSID_TestPlatformAdder
#else
#define SERVED_CLASS CLSID_TestAdder
#endif

#include <atomic>
#include <new>

namespace test_server {
namespace {

std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};

class Adder final : public ITestAdder {
 public:
  Adder() { ++live_objects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITestAdder) {
      *ppv = static_cast<ITestAdder*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }

 private:
  ~Adder() { --live_objects; }
  std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++server_locks; }
  STDMETHODIMP_(ULONG) Release() override { return --server_locks; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* adder = new (std::nothrow) Adder;
    if (!adder) return E_OUTOFMEMORY;
    HRESULT hr = adder->QueryInterface(riid, ppv);
    adder->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ++server_locks;
    else
      --server_locks;
    return S_OK;
  }
};

Factory factory;  // static: its references count as server locks

}  // namespace
}  // namespace test_server

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != SERVED_CLASS) return CLASS_E_CLASSNOTAVAILABLE;
  return test_server::factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
  return test_server::live_objects == 0 && test_server::server_locks == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
  // The library's own path, found as a Windows server finds it: from its module handle.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self))
    return HRESULT_FROM_WIN32(GetLastError());
  WCHAR path[4096];
  DWORD length = GetModuleFileNameW(self, path, 4096);
  if (length == 0 || length >= 4096) return E_FAIL;
  return com::register_inproc_server(SERVED_CLASS, u"Test adder", std::u16string_view(path, length), u"Both");
}

STDAPI DllUnregisterServer() {
  return com::unregister_inproc_server(SERVED_CLASS);
}
