/*
 * Provides one program-wide IFilterMapper2 that COM hands out for CLSID_FilterMapper2 once
 * install() has passed a static class factory to com::register_platform_class. RegisterFilter
 * copies each record into entries, UnregisterFilter removes a matching one, and reset() clears
 * both along with the forced result, as FilterLibraryTest::SetUp does before install().
 */
#include "dshow_testing/recording_mapper.h"

#include <com/activation.h>

namespace dshow_testing {

std::vector<std::u16string> RecordedFilter::pin_names() const {
  std::vector<std::u16string> out;
  for (const RecordedPin& pin : pins) out.push_back(pin.name);
  return out;
}

std::vector<BOOL> RecordedFilter::pin_rendered() const {
  std::vector<BOOL> out;
  for (const RecordedPin& pin : pins) out.push_back(pin.rendered);
  return out;
}

std::vector<UINT> RecordedFilter::pin_type_counts() const {
  std::vector<UINT> out;
  for (const RecordedPin& pin : pins) out.push_back(static_cast<UINT>(pin.types.size()));
  return out;
}

namespace {

class MapperFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object, so its reference counts are fixed values and it is never
  // freed.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return RecordingMapper::instance().QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

MapperFactory mapper_factory;

HRESULT STDAPICALLTYPE get_mapper_factory(REFCLSID, REFIID riid, void** ppv) {
  return mapper_factory.QueryInterface(riid, ppv);
}

}  // namespace

RecordingMapper& RecordingMapper::instance() {
  static RecordingMapper mapper;
  return mapper;
}

void RecordingMapper::install() {
  com::register_platform_class(CLSID_FilterMapper2, &get_mapper_factory);
}

void RecordingMapper::remove() {
  com::unregister_platform_class(CLSID_FilterMapper2);
}

void RecordingMapper::reset() {
  entries.clear();
  unregister_calls = 0;
  register_result = S_OK;
}

STDMETHODIMP RecordingMapper::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IFilterMapper2) {
    *ppv = static_cast<IFilterMapper2*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP RecordingMapper::UnregisterFilter(const CLSID* category, LPCOLESTR, REFCLSID filter) {
  // Counted before any match is looked for, so calls that find nothing are counted too.
  ++unregister_calls;
  // A null category means CLSID_LegacyAmFilterCategory, the default RegisterFilter records, so a
  // filter registered without a category is removed without one too.
  const CLSID cat = category ? *category : CLSID_LegacyAmFilterCategory;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->filter == filter && it->category == cat) {
      // Only the first matching entry goes; a filter registered twice in one category needs two
      // calls.
      entries.erase(it);
      return S_OK;
    }
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

STDMETHODIMP RecordingMapper::RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                             const CLSID* category, LPCOLESTR instance,
                                             const REGFILTER2* record) {
  // Only the record form is kept; a moniker request or a null record is rejected.
  if (moniker || !record) return E_INVALIDARG;
  // register_result lets a test make every registration fail with its own code until reset().
  if (FAILED(register_result)) return register_result;
  RecordedFilter entry{filter,
                       name ? name : u"",
                       category ? *category : CLSID_LegacyAmFilterCategory,
                       instance != nullptr,
                       record->dwVersion,
                       record->dwMerit,
                       {}};
  // Pins are read only from a version 1 record; any other version is kept with an empty pin list.
  for (ULONG i = 0; record->dwVersion == 1 && i < record->cPins; ++i) {
    const REGFILTERPINS& p = record->rgPins[i];
    // Strings and GUIDs are copied out so the entry outlives the caller's record; null names
    // become empty, and of the connects-to pin only its presence is kept.
    RecordedPin pin{p.strName ? p.strName : u"",
                    p.bRendered,
                    p.bOutput,
                    p.bZero,
                    p.bMany,
                    p.clsConnectsToFilter ? *p.clsConnectsToFilter : GUID_NULL,
                    p.strConnectsToPin != nullptr,
                    {}};
    for (UINT t = 0; t < p.nMediaTypes; ++t)
      pin.types.emplace_back(*p.lpMediaType[t].clsMajorType, *p.lpMediaType[t].clsMinorType);
    entry.pins.push_back(pin);
  }
  entries.push_back(entry);
  return S_OK;
}

}  // namespace dshow_testing
