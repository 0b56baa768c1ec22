// The filters the tool can name: those registered by category (found through the system device
// enumerator) and the platform's own, which need no registration.
#pragma once

#include <string>
#include <vector>

#include <dshow.h>

namespace graphrun {

struct CatalogEntry {
  std::string name;
  CLSID clsid{};
  com::ComPtr<IMoniker> moniker;  // null for a platform filter that is not registered
};

struct Category {
  std::string name;
  CLSID clsid{};
  std::vector<CatalogEntry> filters;
};

class FilterCatalog {
 public:
  // Reads the registry store as it is now.
  FilterCatalog();

  const std::vector<Category>& categories() const { return categories_; }
  // Creates the filter a name or "{CLSID}" stands for; `display` gets the name to show.
  // REGDB_E_CLASSNOTREG when no filter has that name.
  HRESULT create(const std::string& name, com::ComPtr<IBaseFilter>* filter, std::string* display) const;

 private:
  std::vector<Category> categories_;
};

std::string guid_string(REFGUID guid);

}  // namespace graphrun
