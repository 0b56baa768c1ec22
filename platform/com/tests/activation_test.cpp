/*
 * Tests activation end to end: each test sets PLATFORM_REGISTRY_DIR to a fresh temporary folder,
 * registers classes either in the platform table or as in-process servers built beside the test,
 * and checks what CoCreateInstance and CoGetClassObject return. TearDown removes the platform
 * class and calls CoFreeUnusedLibraries, so state from one test does not carry into the next.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_server.h"

namespace {

namespace fs = std::filesystem;

DEFINE_GUID(kLocalClass, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
DEFINE_GUID(kUnknownClass, 0x99999999, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);

std::string bin_path(const char* name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return std::string(bin ? bin : ".") + "/" + name;
}

std::u16string wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// Whether the dynamic loader still holds the library.
bool loaded(const std::string& path) {
  // RTLD_NOLOAD returns a handle only for a library already loaded, and the dlclose gives back the
  // reference this call added.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// A factory living in the test, standing for a class a platform library provides; it records
// what CreateInstance was given.
struct RecordingFactory : IClassFactory {
  IUnknown* outer_seen = nullptr;
  IID iid_seen{};
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    return S_OK;
  }
  // Fixed counts: the factory is a static object that is never deleted, so AddRef and Release need
  // not count.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    outer_seen = outer;
    iid_seen = riid;
    *ppv = outer;  // any pointer will do: nobody calls it
    return S_OK;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
RecordingFactory recording_factory;

HRESULT STDAPICALLTYPE get_recording_factory(REFCLSID, REFIID riid, void** ppv) {
  return recording_factory.QueryInterface(riid, ppv);
}

class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the folder it
    // created.
    char pattern[] = "/tmp/activation_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Overwrites any value already set, so each test points at its own new folder.
    setenv("PLATFORM_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // Runs after every test, so a platform class or loaded server left behind does not leak into
    // the next test.
    com::unregister_platform_class(kLocalClass);
    CoFreeUnusedLibraries();
    unsetenv("PLATFORM_REGISTRY_DIR");
    fs::remove_all(dir_);
  }
  static void register_server(REFCLSID clsid, const std::string& path) {
    ASSERT_EQ(com::register_inproc_server(clsid, u"Test", wide(path)), S_OK);
  }
  fs::path dir_;
};

TEST_F(Activation, PlatformClassesComeFirstAndReceiveTheOuterUnknownAsGiven) {
  com::register_platform_class(kLocalClass, &get_recording_factory);
  // The registered path does not exist, so reaching it would fail; success proves the platform
  // table is looked up first.
  register_server(kLocalClass, "/nowhere/missing.ax");  // never reached

  IUnknown* outer = reinterpret_cast<IUnknown*>(&recording_factory);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kLocalClass, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
  EXPECT_EQ(recording_factory.outer_seen, outer);
  EXPECT_EQ(recording_factory.iid_seen, IID_IUnknown);

  com::unregister_platform_class(kLocalClass);
  // With the platform class gone, lookup falls through to the registry entry, whose missing
  // library yields the dlopen failure code.
  EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
}

TEST_F(Activation, RefusesWhatItCannotServe) {
  com::register_platform_class(kLocalClass, &get_recording_factory);
  // Starts non-null to show that a failed call clears the out-pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // A context without the in-process bit is refused even for a known class.
  EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
  // The recording factory answers only IUnknown and IClassFactory, so its E_NOINTERFACE comes back
  // unchanged.
  EXPECT_EQ(CoGetClassObject(kLocalClass, CLSCTX_ALL, nullptr, IID_IPersist, &object), E_NOINTERFACE);
  EXPECT_EQ(CoGetClassObject(kLocalClass, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(Activation, LoadsARegisteredServerAndUnloadsItOnceUnused) {
  const std::string path = bin_path("testing/com_test_server.ax");
  register_server(CLSID_TestAdder, path);
  {
    com::ComPtr<ITestAdder> adder;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(adder.GetAddressOf())),
        S_OK);
    LONG sum = 0;
    EXPECT_EQ(adder->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    // Its own answers pass through: aggregation it refuses, interfaces it lacks.
    void* other = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestAdder, adder.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &other),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, &other),
              E_NOINTERFACE);

    // The live adder must keep the server loaded; once the block releases it, the next call may
    // unload it.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(loaded(path)) << "unloaded under a live object";
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(loaded(path));
}

TEST_F(Activation, ReportsServersThatCannotServe) {
  struct Case {
    std::string path;
    HRESULT expected;
  };
  // The first path does not exist; the second names a library that loads but has no
  // DllGetClassObject of its own.
  const Case cases[] = {
      {bin_path("no_such_server.ax"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {bin_path("testing/com_test_plain.ax"), CO_E_ERRORINDLL},
  };
  for (const Case& c : cases) {
    register_server(kLocalClass, c.path);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), c.expected)
        << c.path;
  }
  // A server asked for a class it does not have says so.
  register_server(kLocalClass, bin_path("testing/com_test_server.ax"));
  void* object = nullptr;
  // The server loads and answers for itself, so its own refusal comes back rather than
  // REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(kLocalClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(Activation, FindsThePlatformsOwnServersWithoutRegistration) {
  // Nothing is registered: the class is found by scanning the libplatform_*.so libraries in the
  // COM library's folder.
  com::ComPtr<ITestAdder> adder;
  ASSERT_EQ(CoCreateInstance(CLSID_TestPlatformAdder, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(adder.GetAddressOf())),
            S_OK);
  LONG sum = 0;
  EXPECT_EQ(adder->Add(1, 1, &sum), S_OK);
  EXPECT_EQ(sum, 2);
}

TEST_F(Activation, ManyThreadsCreateWhileUnusedLibrariesAreFreed) {
  register_server(CLSID_TestAdder, bin_path("testing/com_test_server.ax"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Six creating threads race one freeing thread; the busy counts in the activation code must keep
  // the server loaded during each DllGetClassObject call.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        com::ComPtr<ITestAdder> adder;
        LONG sum = 0;
        // A failed call or a wrong sum counts as one failure; the short-circuit skips Add when
        // creation failed.
        if (FAILED(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(adder.GetAddressOf()))) ||
            FAILED(adder->Add(i, 1, &sum)) || sum != i + 1)
          ++failures;
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 100; ++i) CoFreeUnusedLibraries();
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(Activation, RegistrationWritesAndRemovesTheClassKeys) {
  // An explicit model, so the test can tell the written ThreadingModel from the default Both.
  ASSERT_EQ(com::register_inproc_server(CLSID_TestAdder, u"Adder", u"/opt/adder.ax", u"Apartment"), S_OK);
  std::u16string key = u"CLSID\\" + win32::guid_to_wstring(CLSID_TestAdder);
  auto read = [&](const std::u16string& sub, const char16_t* name) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
      return std::u16string(u"?");
    WCHAR text[64] = {};
    DWORD size = sizeof text;
    LSTATUS s = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(k);
    return s == ERROR_SUCCESS ? std::u16string(text) : std::u16string(u"?");
  };
  EXPECT_EQ(read(key, nullptr), u"Adder");
  EXPECT_EQ(read(key + u"\\InprocServer32", nullptr), u"/opt/adder.ax");
  EXPECT_EQ(read(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");

  EXPECT_EQ(com::unregister_inproc_server(CLSID_TestAdder), S_OK);
  HKEY k;
  // The whole class key is gone, not just its values.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(com::unregister_inproc_server(CLSID_TestAdder), S_OK);
}

}  // namespace
