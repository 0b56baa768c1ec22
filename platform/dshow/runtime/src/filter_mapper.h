// The filter mapper (CLSID_FilterMapper2). Registrations live in the registry store as on Windows:
//   HKCR\CLSID\{category}\Instance\<instance>   FriendlyName (REG_SZ), CLSID (REG_SZ, braced),
//                                               FilterData (REG_BINARY, see filter_data.h),
//                                               Merit (REG_DWORD)
//   HKCR\CLSID\{CLSID_ActiveMovieCategories}\Instance\{category}   FriendlyName, CLSID, Merit
// <instance> is the instance name given, or the filter's CLSID text when none is.
#pragma once

#include <string>
#include <vector>

#include <dshow.h>

#include "com_object.h"
#include "filter_data.h"

namespace dshow::runtime {

// One registered filter as the searches see it.
struct RegisteredFilter {
  CLSID category;
  std::u16string instance;
  std::u16string friendly_name;
  CLSID clsid;
  FilterRecord record;
};

// What EnumMatchingFilters asks for, in the form the search takes.
struct FilterQuery {
  bool exact_match = false;
  DWORD min_merit = 0;
  bool input_needed = false;
  std::vector<std::pair<GUID, GUID>> input_types;
  const REGPINMEDIUM* input_medium = nullptr;
  const CLSID* input_category = nullptr;
  bool render = false;
  bool output_needed = false;
  std::vector<std::pair<GUID, GUID>> output_types;
  const REGPINMEDIUM* output_medium = nullptr;
  const CLSID* output_category = nullptr;
};

// The filters of the legacy category and of every category whose merit is above
// MERIT_DO_NOT_USE that match the query, highest merit first (registry order among equals).
std::vector<RegisteredFilter> find_matching_filters(const FilterQuery& query);
// Every registration of one category (empty when there is none).
std::vector<RegisteredFilter> filters_in_category(REFCLSID category);

class FilterMapper final : public ComObject<IFilterMapper2> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override;
  STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override;
  STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                              const CLSID* pclsidCategory, LPCOLESTR szInstance,
                              const REGFILTER2* prf2) override;
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                   BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                   const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                   BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                   const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override;
};

}  // namespace dshow::runtime
