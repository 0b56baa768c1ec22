/*
 * Reads and writes filter registrations in the HKCR registry store and answers IFilterMapper2
 * searches against them. Each write (CreateCategory, RegisterFilter, UnregisterFilter) touches one
 * Instance key built by instance_key_path. A search turns EnumMatchingFilters' arguments into a
 * FilterQuery and gathers the searched categories. It then reads every registration of each
 * category through filters_in_category, keeps those that filter_matches accepts, drops repeated
 * CLSIDs and sorts by merit. The results come back as device monikers naming a category and an
 * instance, not as filter objects.
 */
#include "filter_mapper.h"

#include <algorithm>

#include "device_moniker.h"
#include "registry_key.h"

namespace dshow::runtime {
namespace {

// A null or empty instance name falls back to the CLSID's text, so a filter registered without a
// name gets one key per category.
std::u16string instance_name(LPCOLESTR given, REFCLSID clsid) {
  return given && *given ? std::u16string(given) : guid_text(clsid);
}

// Registry key names cannot hold a backslash, and an empty one would name the Instance key.
bool valid_instance_name(const std::u16string& name) {
  return !name.empty() && name.find(u'\\') == std::u16string::npos;
}

// Reads 2*count GUIDs as (major, minor) pairs, so a count of 2 takes types[0..1] and types[2..3].
// The caller must supply that many. A count of 0 gives an empty list, which later matches any pin.
std::vector<std::pair<GUID, GUID>> type_pairs(DWORD count, const GUID* types) {
  std::vector<std::pair<GUID, GUID>> pairs;
  for (DWORD i = 0; i < count; ++i) pairs.emplace_back(types[2 * i], types[2 * i + 1]);
  return pairs;
}

// GUID_NULL on the wanted side matches anything, while GUID_NULL on the registered side is a
// wildcard only in inexact mode. Example: a wanted (Video, RGB24) against a pin registered as
// (Video, GUID_NULL) matches with exact false and fails with exact true.
bool guid_matches(const GUID& wanted, const GUID& registered, bool exact) {
  if (wanted == GUID_NULL) return true;
  if (registered == GUID_NULL) return !exact;
  return wanted == registered;
}

bool types_match(const std::vector<std::pair<GUID, GUID>>& wanted, const PinRecord& pin, bool exact) {
  if (wanted.empty()) return true;
  for (const auto& [wmajor, wminor] : wanted)
    for (const auto& [rmajor, rminor] : pin.types)
      if (guid_matches(wmajor, rmajor, exact) && guid_matches(wminor, rminor, exact)) return true;
  return false;
}

bool pin_matches(const PinRecord& pin, const std::vector<std::pair<GUID, GUID>>& types,
                 const REGPINMEDIUM* medium, const CLSID* category, bool exact) {
  if (!types_match(types, pin, exact)) return false;
  if (medium) {
    const bool found = std::any_of(pin.mediums.begin(), pin.mediums.end(), [&](const REGPINMEDIUM& m) {
      return m.clsMedium == medium->clsMedium && m.dw1 == medium->dw1 && m.dw2 == medium->dw2;
    });
    if (!found) return false;
  }
  // Asking for a category excludes pins registered without one.
  if (category && (!pin.category || *pin.category != *category)) return false;
  return true;
}

bool filter_matches(const FilterRecord& record, const FilterQuery& q) {
  if (record.merit < q.min_merit) return false;
  // bRender alone makes an input pin required. input_needed with no types, medium or category is
  // met by any input pin, since an empty type list matches.
  const bool want_input =
      q.input_needed || !q.input_types.empty() || q.input_medium || q.input_category || q.render;
  const bool want_output = q.output_needed || !q.output_types.empty() || q.output_medium || q.output_category;
  // The input and output checks are separate any_of scans, so the matching input pin and the
  // matching output pin need not be related.
  if (want_input) {
    const bool found = std::any_of(record.pins.begin(), record.pins.end(), [&](const PinRecord& pin) {
      if (pin.flags & REG_PINFLAG_B_OUTPUT) return false;
      if (q.render && !(pin.flags & REG_PINFLAG_B_RENDERER)) return false;
      return pin_matches(pin, q.input_types, q.input_medium, q.input_category, q.exact_match);
    });
    if (!found) return false;
  }
  if (want_output) {
    const bool found = std::any_of(record.pins.begin(), record.pins.end(), [&](const PinRecord& pin) {
      return (pin.flags & REG_PINFLAG_B_OUTPUT) &&
             pin_matches(pin, q.output_types, q.output_medium, q.output_category, q.exact_match);
    });
    if (!found) return false;
  }
  return true;
}

std::vector<CLSID> searched_categories() {
  // The legacy category is always searched first, and it is skipped when it also appears in the
  // category list, so it is read once.
  std::vector<CLSID> categories{CLSID_LegacyAmFilterCategory};
  auto key = RegistryKey::open(HKEY_CLASSES_ROOT,
                               u"CLSID\\" + guid_text(CLSID_ActiveMovieCategories) + u"\\Instance");
  if (!key) return categories;
  for (const std::u16string& name : key->subkeys()) {
    auto sub = RegistryKey::open(key->get(), name);
    CLSID category;
    if (!sub || FAILED(CLSIDFromString(name.c_str(), &category)) || category == CLSID_LegacyAmFilterCategory)
      continue;
    // A category with no Merit value reads as 0 and is left out, as is one sitting exactly at
    // MERIT_DO_NOT_USE.
    if (sub->dword_value(u"Merit").value_or(0) > MERIT_DO_NOT_USE) categories.push_back(category);
  }
  return categories;
}

}  // namespace

std::vector<RegisteredFilter> filters_in_category(REFCLSID category) {
  std::vector<RegisteredFilter> filters;
  auto key = RegistryKey::open(HKEY_CLASSES_ROOT, u"CLSID\\" + guid_text(category) + u"\\Instance");
  if (!key) return filters;
  for (const std::u16string& name : key->subkeys()) {
    auto sub = RegistryKey::open(key->get(), name);
    if (!sub) continue;
    RegisteredFilter f;
    f.category = category;
    f.instance = name;
    f.friendly_name = sub->string_value(u"FriendlyName").value_or(name);
    auto clsid_text = sub->string_value(u"CLSID");
    // A registration without a readable CLSID is dropped entirely.
    if (!clsid_text || FAILED(CLSIDFromString(clsid_text->c_str(), &f.clsid))) continue;
    // Missing or unparseable FilterData leaves a default FilterRecord, whose merit the Merit value
    // below can still set.
    if (auto data = sub->binary_value(u"FilterData")) {
      if (auto record = parse_filter_data(*data)) f.record = std::move(*record);
    }
    // Read after FilterData, so the Merit value overrides any merit the binary data carried.
    if (auto merit = sub->dword_value(u"Merit")) f.record.merit = *merit;
    filters.push_back(std::move(f));
  }
  return filters;
}

std::vector<RegisteredFilter> find_matching_filters(const FilterQuery& query) {
  std::vector<RegisteredFilter> found;
  std::vector<CLSID> seen;
  for (const CLSID& category : searched_categories()) {
    for (RegisteredFilter& f : filters_in_category(category)) {
      // A filter registered in several categories is offered once.
      if (std::find(seen.begin(), seen.end(), f.clsid) != seen.end()) continue;
      // Only matches are recorded in seen, so a filter whose registration fails in one category
      // can still be offered from another category.
      if (!filter_matches(f.record, query)) continue;
      seen.push_back(f.clsid);
      found.push_back(std::move(f));
    }
  }
  // The sort is stable, so equal merits keep the order they were found in: category order from
  // searched_categories, then subkey order within each category.
  std::stable_sort(found.begin(), found.end(), [](const RegisteredFilter& a, const RegisteredFilter& b) {
    return a.record.merit > b.record.merit;
  });
  return found;
}

STDMETHODIMP FilterMapper::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IFilterMapper2) return hand_out<IFilterMapper2>(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP FilterMapper::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                          LPCWSTR Description) {
  if (!Description) return E_POINTER;
  // The category is itself registered as an instance, named by its GUID text, under
  // CLSID_ActiveMovieCategories, which is the key searched_categories reads.
  auto key = RegistryKey::create(HKEY_CLASSES_ROOT,
                                 instance_key_path(CLSID_ActiveMovieCategories, guid_text(clsidCategory)));
  if (!key) return E_FAIL;
  // The values are written in order and the first failure stops the rest, leaving any earlier ones
  // in place.
  if (key->set_string(u"FriendlyName", Description) != ERROR_SUCCESS ||
      key->set_string(u"CLSID", guid_text(clsidCategory)) != ERROR_SUCCESS ||
      key->set_dword(u"Merit", dwCategoryMerit) != ERROR_SUCCESS)
    return E_FAIL;
  return S_OK;
}

STDMETHODIMP FilterMapper::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                            REFCLSID Filter) {
  const CLSID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
  const std::u16string instance = instance_name(szInstance, Filter);
  if (!valid_instance_name(instance)) return E_INVALIDARG;
  const std::u16string path = instance_key_path(category, instance);
  // Checked first so that a missing registration reports ERROR_FILE_NOT_FOUND. RegDeleteTreeW then
  // removes the key with all its values and subkeys.
  if (!RegistryKey::open(HKEY_CLASSES_ROOT, path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

STDMETHODIMP FilterMapper::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                          const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                          const REGFILTER2* prf2) {
  if (!Name || !prf2) return E_POINTER;
  // Writing through a moniker the caller already holds is not supported.
  if (ppMoniker && *ppMoniker) return E_NOTIMPL;
  FilterRecord record;
  // The REGFILTER2 is converted before anything is written, so a rejected one leaves the registry
  // untouched.
  if (HRESULT hr = record_from_regfilter2(*prf2, &record); FAILED(hr)) return hr;
  const CLSID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
  const std::u16string instance = instance_name(szInstance, clsidFilter);
  if (!valid_instance_name(instance)) return E_INVALIDARG;
  auto key = RegistryKey::create(HKEY_CLASSES_ROOT, instance_key_path(category, instance));
  if (!key) return E_FAIL;
  if (key->set_string(u"FriendlyName", Name) != ERROR_SUCCESS ||
      key->set_string(u"CLSID", guid_text(clsidFilter)) != ERROR_SUCCESS ||
      key->set_binary(u"FilterData", serialise_filter_data(record)) != ERROR_SUCCESS ||
      key->set_dword(u"Merit", prf2->dwMerit) != ERROR_SUCCESS)
    return E_FAIL;
  // Only a caller that passed a pointer to null receives a moniker naming the new registration.
  if (ppMoniker) *ppMoniker = new DeviceMoniker(category, instance);
  return S_OK;
}

// The unnamed DWORD is dwFlags, which the search ignores.
STDMETHODIMP FilterMapper::EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL bExactMatch, DWORD dwMerit,
                                               BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                               const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn,
                                               BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
                                               const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut,
                                               const CLSID* pPinCategoryOut) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  // Checked before type_pairs dereferences the arrays. Null arrays are accepted when their counts
  // are zero.
  if ((cInputTypes && !pInputTypes) || (cOutputTypes && !pOutputTypes)) return E_POINTER;
  FilterQuery q;
  q.exact_match = bExactMatch;
  q.min_merit = dwMerit;
  q.input_needed = bInputNeeded;
  q.input_types = type_pairs(cInputTypes, pInputTypes);
  // The medium and category pointers are kept rather than copied, and only the search inside this
  // call uses them.
  q.input_medium = pMedIn;
  q.input_category = pPinCategoryIn;
  q.render = bRender;
  q.output_needed = bOutputNeeded;
  q.output_types = type_pairs(cOutputTypes, pOutputTypes);
  q.output_medium = pMedOut;
  q.output_category = pPinCategoryOut;
  std::vector<com::ComPtr<IMoniker>> monikers;
  for (const RegisteredFilter& f : find_matching_filters(q)) {
    com::ComPtr<IMoniker> m;
    m.Attach(new DeviceMoniker(f.category, f.instance));
    monikers.push_back(std::move(m));
  }
  *ppEnum = new SnapshotEnum<IEnumMoniker, IMoniker>(std::move(monikers));
  return S_OK;
}

}  // namespace dshow::runtime
