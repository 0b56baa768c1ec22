/*
 * Builds the list of filters graphrun can name and creates one of them by name or CLSID. The
 * constructor walks a fixed list of categories, plus every category the system device enumerator
 * lists under CLSID_ActiveMovieCategories, and keeps those that have members. It then adds the
 * platform filters not found in any of them as a last category without monikers. create matches a
 * braced CLSID directly or a friendly name without regard to case, binding through the moniker
 * when there is one.
 */
#include "filter_catalog.h"

#include <strings.h>

#include <algorithm>

#include "dshow_runtime/platform_filters.h"

namespace graphrun {
namespace {

struct KnownCategory {
  const CLSID* clsid;
  const char* name;
};
const KnownCategory kKnownCategories[] = {
    {&CLSID_LegacyAmFilterCategory, "DirectShow Filters"},
    {&CLSID_VideoInputDeviceCategory, "Video Capture Sources"},
    {&CLSID_AudioInputDeviceCategory, "Audio Capture Sources"},
    {&CLSID_VideoCompressorCategory, "Video Compressors"},
    {&CLSID_AudioCompressorCategory, "Audio Compressors"},
    {&CLSID_AudioRendererCategory, "Audio Renderers"},
    {&CLSID_MidiRendererCategory, "Midi Renderers"},
};

std::string read_text(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::string text;
  // Only a non-null BSTR gives text; a failed read or any other variant type gives an empty
  // string.
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
    text = win32::to_utf8(v.bstrVal);
  // Frees whatever the bag put in the variant, on each path.
  VariantClear(&v);
  return text;
}

std::vector<CatalogEntry> members(ICreateDevEnum* devenum, REFCLSID category) {
  std::vector<CatalogEntry> entries;
  com::ComPtr<IEnumMoniker> e;
  // S_FALSE, an empty category, gives no members just as a failure does.
  if (devenum->CreateClassEnumerator(category, e.GetAddressOf(), 0) != S_OK) return entries;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    CatalogEntry entry;
    // Attached first, so the entry owns the moniker and an entry dropped by `continue` still
    // releases it.
    entry.moniker.Attach(m);
    com::ComPtr<IPropertyBag> bag;
    if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                reinterpret_cast<void**>(bag.GetAddressOf()))))
      continue;
    entry.name = read_text(bag.Get(), u"FriendlyName");
    const std::u16string clsid = win32::to_utf16(read_text(bag.Get(), u"CLSID"));
    // An entry whose CLSID cannot be read is dropped.
    if (FAILED(CLSIDFromString(clsid.c_str(), &entry.clsid))) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Names match regardless of letter case.
bool same_name(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::string guid_string(REFGUID guid) {
  WCHAR text[40];
  // 40 WCHARs hold the 38-character braced form and its terminator.
  StringFromGUID2(guid, text, 40);
  return win32::to_utf8(text);
}

FilterCatalog::FilterCatalog() {
  com::ComPtr<ICreateDevEnum> devenum;
  // A failed CoCreateInstance leaves devenum null, and then only the platform category is built.
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                   reinterpret_cast<void**>(devenum.GetAddressOf()));
  std::vector<std::pair<CLSID, std::string>> wanted;
  for (const KnownCategory& k : kKnownCategories) wanted.emplace_back(*k.clsid, k.name);
  if (devenum) {
    // Categories created through the mapper are themselves listed, as a category of categories.
    for (const CatalogEntry& c : members(devenum.Get(), CLSID_ActiveMovieCategories)) {
      // A category already in the fixed list keeps its fixed name.
      const bool known =
          std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == c.clsid; });
      if (!known) wanted.emplace_back(c.clsid, c.name);
    }
    for (const auto& [clsid, name] : wanted) {
      Category category{name, clsid, members(devenum.Get(), clsid)};
      // Categories without members are left out.
      if (!category.filters.empty()) categories_.push_back(std::move(category));
    }
  }
  // The platform's filters can be named before anything is registered.
  Category platform{"Platform filters (not registered)", GUID_NULL, {}};
  // A platform filter found under its CLSID in any category is listed there and not here.
  for (const auto& f : dshow::runtime::kPlatformFilters) {
    const bool registered = std::any_of(categories_.begin(), categories_.end(), [&](const Category& c) {
      return std::any_of(c.filters.begin(), c.filters.end(),
                         [&](const CatalogEntry& e) { return e.clsid == *f.clsid; });
    });
    // The moniker stays null, so create makes it with CoCreateInstance.
    if (!registered) platform.filters.push_back({win32::to_utf8(f.name), *f.clsid, {}});
  }
  if (!platform.filters.empty()) categories_.push_back(std::move(platform));
}

HRESULT FilterCatalog::create(const std::string& name, com::ComPtr<IBaseFilter>* filter,
                              std::string* display) const {
  // A leading '{' means a CLSID, even one that matches no catalog entry.
  if (!name.empty() && name[0] == '{') {
    CLSID clsid{};
    // A malformed CLSID string gives CO_E_CLASSSTRING rather than the not-registered error.
    if (FAILED(CLSIDFromString(win32::to_utf16(name).c_str(), &clsid))) return CO_E_CLASSSTRING;
    *display = name;
    // The last matching entry supplies the name shown; the braced text stays when none matches.
    for (const Category& c : categories_)
      for (const CatalogEntry& e : c.filters)
        if (e.clsid == clsid) *display = e.name;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(filter->ReleaseAndGetAddressOf()));
  }
  for (const Category& c : categories_) {
    for (const CatalogEntry& e : c.filters) {
      // The first entry with the name, in category order, is created; a later entry with the same
      // name is never reached by name.
      if (!same_name(e.name, name)) continue;
      *display = e.name;
      if (e.moniker)
        return e.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                       reinterpret_cast<void**>(filter->ReleaseAndGetAddressOf()));
      return CoCreateInstance(e.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(filter->ReleaseAndGetAddressOf()));
    }
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace graphrun
