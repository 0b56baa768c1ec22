// The runtime library's COM entry points: one class factory per class it serves.
#include <streams.h>

#include "baseclasses/mem_allocator.h"
#include "baseclasses/system_clock.h"
#include "com_object.h"
#include "device_enumerator.h"
#include "dshow_runtime/platform_filters.h"
#include "filter_graph.h"
#include "filter_mapper.h"
#include "runtime_classes.h"

namespace dshow::runtime {

// The shared count behind DllCanUnloadNow, which reports S_OK only when this count and the base
// classes' active-object count are both zero. LockServer adjusts it. The static local is built on
// first use, so its construction order relative to other statics does not matter.
std::atomic<long>& live_objects() {
  static std::atomic<long> count{0};
  return count;
}

namespace {

// Makes an object of one class: classes of this library (no aggregation), or base-class objects
// (CUnknown, which may be aggregated).
using PlainCreate = IUnknown* (*)();
using BaseCreate = CUnknown* (*)(LPUNKNOWN, HRESULT*);

// One served class. The entries listed here set either plain or base. CreateInstance tries plain
// first and falls back to base only when plain is null.
struct ClassEntry {
  const CLSID* clsid;
  PlainCreate plain;
  BaseCreate base;
};

// Returns the new object converted through interface I, so the IUnknown it yields is the one
// reached via that base. CreateInstance releases this creation reference once QueryInterface has
// added its own.
template <class T, class I>
IUnknown* make() {
  return static_cast<I*>(new T());
}

// DllGetClassObject walks this table in order, and the first entry whose CLSID matches is used.
// Both filter graph CLSIDs make the same FilterGraph. RUNTIME_FILTER_CLASSES appends further
// entries after the fixed ones.
const ClassEntry kClasses[] = {{&CLSID_FilterGraph, make<FilterGraph, IFilterGraph2>, nullptr},
                               {&CLSID_FilterGraphNoThread, make<FilterGraph, IFilterGraph2>, nullptr},
                               {&CLSID_FilterMapper2, make<FilterMapper, IFilterMapper2>, nullptr},
                               {&CLSID_SystemDeviceEnum, make<DeviceEnumerator, ICreateDevEnum>, nullptr},
                               {&CLSID_SystemClock, nullptr, CSystemClock::CreateInstance},
                               {&CLSID_MemoryAllocator, nullptr, CMemAllocator::CreateInstance},
                               RUNTIME_FILTER_CLASSES};

// entry_ refers into kClasses, which is static, so the entry outlives every factory made from it.
class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(const ClassEntry& entry) : entry_(entry) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) return hand_out<IClassFactory>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  // Clears *ppv first, so every failure path below leaves the caller with null.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (entry_.plain) {
      // Objects built through plain cannot be aggregated, so any outer unknown is refused before
      // anything is made.
      if (outer) return CLASS_E_NOAGGREGATION;
      IUnknown* object = entry_.plain();
      // QueryInterface takes the caller's reference and the Release drops the creation reference.
      // If riid is not supported, the object goes away with that last reference.
      const HRESULT hr = object->QueryInterface(riid, ppv);
      object->Release();
      return hr;
    }
    // Under aggregation the outer object may ask only for IUnknown, as COM requires.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* object = entry_.base(outer, &hr);
    // A null object that still reports success is taken as out of memory.
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The object was built but its constructor reported failure through hr. No reference has been
    // taken yet, so it is deleted directly.
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    // Base-class objects start with no references. The AddRef holds this one alive across the
    // query, and the final Release deletes it if the query added nothing.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ++live_objects();
    else
      --live_objects();
    return S_OK;
  }

 private:
  const ClassEntry& entry_;
};

}  // namespace
}  // namespace dshow::runtime

// Makes a fresh factory for each call. It returns CLASS_E_CLASSNOTAVAILABLE when no table entry
// has the CLSID.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  using namespace dshow::runtime;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const ClassEntry& entry : kClasses) {
    if (*entry.clsid != rclsid) continue;
    auto* factory = new ClassFactory(entry);
    // The factory's QueryInterface gives the caller its reference. Releasing the creation
    // reference then leaves the caller as the sole owner, or frees the factory when riid is
    // refused.
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE while any object or server lock of either kind remains.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return dshow::runtime::live_objects() == 0 && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE;
}

namespace dshow::runtime {
namespace {

// What the mapper records for the platform's filters: none is a candidate for intelligent
// connect except the file source and the wave parser, as on Windows.
HRESULT register_filters(bool add) {
  static const REGPINTYPES kStream{&MEDIATYPE_Stream, &GUID_NULL};
  // GUID_NULL as major type or subtype stands for any type in these records.
  static const REGPINTYPES kAny{&GUID_NULL, &GUID_NULL};
  static const REGPINTYPES kVideo{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
  static const REGPINTYPES kWave{&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE};
  static const REGPINTYPES kAudio{&MEDIATYPE_Audio, &GUID_NULL};
  static const REGFILTERPINS2 kSourcePin{REG_PINFLAG_B_OUTPUT, 1, 1, &kStream, 0, nullptr, nullptr};
  static const REGFILTERPINS2 kSinkPin{REG_PINFLAG_B_RENDERER, 1, 1, &kAny, 0, nullptr, nullptr};
  static const REGFILTERPINS2 kPatternPin{REG_PINFLAG_B_OUTPUT, 1, 1, &kVideo, 0, nullptr, nullptr};
  // Flags 0 makes the first pin an input that accepts WAVE streams; the second pin is the audio
  // output.
  static const REGFILTERPINS2 kParserPins[] = {{0, 1, 1, &kWave, 0, nullptr, nullptr},
                                               {REG_PINFLAG_B_OUTPUT, 1, 1, &kAudio, 0, nullptr, nullptr}};
  // Each entry takes kPlatformFilters by index, so reordering that table changes which pin record
  // and merit each filter is given.
  struct Entry {
    const PlatformFilter& filter;
    DWORD merit;
    const REGFILTERPINS2* pins;
    ULONG count;
  } const entries[] = {
      {kPlatformFilters[0], MERIT_UNLIKELY, &kSourcePin, 1},
      {kPlatformFilters[1], MERIT_DO_NOT_USE, &kSinkPin, 1},
      {kPlatformFilters[2], MERIT_DO_NOT_USE, &kSinkPin, 1},
      {kPlatformFilters[3], MERIT_DO_NOT_USE, &kPatternPin, 1},
      {kPlatformFilters[4], MERIT_UNLIKELY, kParserPins, 2},
  };
  com::ComPtr<IFilterMapper2> mapper;
  // Attach takes over the creation reference without adding one, so the ComPtr's release at return
  // frees the mapper.
  mapper.Attach(new FilterMapper());
  HRESULT result = S_OK;
  for (const Entry& e : entries) {
    HRESULT hr;
    if (add) {
      REGFILTER2 record{};
      // Version 2 selects the cPins2/rgPins2 members of the record's union.
      record.dwVersion = 2;
      record.dwMerit = e.merit;
      record.cPins2 = e.count;
      record.rgPins2 = e.pins;
      hr = mapper->RegisterFilter(*e.filter.clsid, e.filter.name, nullptr, nullptr, nullptr, &record);
    } else {
      hr = mapper->UnregisterFilter(nullptr, nullptr, *e.filter.clsid);
      // A filter that was never registered counts as removed, so unregistering twice still
      // succeeds.
      if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
    }
    // Every filter is still tried after a failure; the first failure is what is returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

}  // namespace
}  // namespace dshow::runtime

// The platform's filters need no COM keys (activation finds this library by itself); these put
// them in the filter category so that tools can find them by name.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return dshow::runtime::register_filters(true);
}
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return dshow::runtime::register_filters(false);
}
