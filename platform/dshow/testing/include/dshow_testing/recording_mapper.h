// A stand-in filter mapper for registration tests: offered to COM as the platform's
// CLSID_FilterMapper2, it keeps a copy of every record RegisterFilter is given.
#pragma once

#include <streams.h>

#include <string>
#include <utility>
#include <vector>

namespace dshow_testing {

struct RecordedPin {
  std::u16string name;
  BOOL rendered, output, zero, many;
  CLSID connectsTo;
  bool connectsToPinNamed;
  std::vector<std::pair<CLSID, CLSID>> types;
};

// One RegisterFilter call, its record copied as it was given.
struct RecordedFilter {
  CLSID filter;
  std::u16string name;
  CLSID category;
  bool instance_given;
  DWORD version;
  DWORD merit;
  std::vector<RecordedPin> pins;

  std::vector<std::u16string> pin_names() const;
  std::vector<BOOL> pin_rendered() const;
  std::vector<UINT> pin_type_counts() const;
};

// Not reference counted: one instance lives for the whole test program.
class RecordingMapper final : public IFilterMapper2 {
 public:
  std::vector<RecordedFilter> entries;
  int unregister_calls = 0;
  HRESULT register_result = S_OK;

  // The program's mapper, the one install() offers to COM.
  static RecordingMapper& instance();
  // Makes CoCreateInstance(CLSID_FilterMapper2) answer with instance(); remove() undoes it.
  static void install();
  static void remove();

  void reset();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override;
  STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                              LPCOLESTR instance, const REGFILTER2* record) override;
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*) override {
    return E_NOTIMPL;
  }
};

}  // namespace dshow_testing
