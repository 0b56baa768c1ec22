/*
 * Checks the system device enumerator and the property bags behind its monikers. The first test
 * registers the test filter library with regsvr32, expects its camera to appear in the video input
 * category, binds the moniker to make the filter, and expects the category to empty again after
 * unregistering. The second test registers the null renderer through IFilterMapper2, then checks
 * which variant types the moniker's property bag returns, that a written value reads back, and
 * that binding stops working once the filter is unregistered. `devices` does the enumeration for
 * both tests and keeps each moniker so a test can bind it later.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_filter_classes.h"
#include "test_support.h"

namespace dshow::runtime {
namespace {

using testing::bin_path;
using testing::create;
using testing::run_program;

// One enumerated device: the two strings read from its property bag, plus the moniker that owns
// the reference taken from the enumerator.
struct Device {
  std::u16string friendly_name;
  std::u16string clsid;
  com::ComPtr<IMoniker> moniker;
};

// Returns an empty string when the value is missing or is not a BSTR. VariantInit makes
// VariantClear valid even when Read fails, and the text is copied into the u16string before
// VariantClear frees the BSTR.
std::u16string read_string(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::u16string text;
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR) text = v.bstrVal;
  VariantClear(&v);
  return text;
}

// S_FALSE and no devices for an empty category.
HRESULT devices(REFCLSID category, std::vector<Device>* out) {
  auto devenum = create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  if (!devenum) return E_FAIL;
  com::ComPtr<IEnumMoniker> e;
  HRESULT hr = devenum->CreateClassEnumerator(category, e.GetAddressOf(), 0);
  // Any result other than S_OK, such as S_FALSE for an empty category, must leave the enumerator
  // null. That result is passed back and `out` is left untouched.
  if (hr != S_OK) {
    EXPECT_FALSE(e);
    return hr;
  }
  // Next hands over one reference per moniker. Attach takes it without an AddRef, so the Device
  // releases it.
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    Device d;
    d.moniker.Attach(m);
    com::ComPtr<IPropertyBag> bag;
    // A device whose bag cannot be opened is still listed, with empty names, so the size checks
    // still count it.
    EXPECT_EQ(S_OK, m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                     reinterpret_cast<void**>(bag.GetAddressOf())));
    if (bag) {
      d.friendly_name = read_string(bag.Get(), u"FriendlyName");
      d.clsid = read_string(bag.Get(), u"CLSID");
    }
    out->push_back(std::move(d));
  }
  // Only S_OK can reach here, because every other result returned earlier.
  return hr;
}

TEST(DeviceEnumerator, ListsARegisteredLibraryInItsCategoryUntilItIsUnregistered) {
  const std::string library = bin_path("testing/runtime_test_filters.ax");
  std::vector<Device> found;
  // Before registration the category is empty, so `found` is still empty for the size check below.
  EXPECT_EQ(S_FALSE, devices(CLSID_VideoInputDeviceCategory, &found));

  // /s keeps regsvr32 silent; only its exit code and captured output tell whether registration
  // worked.
  auto reg = run_program({bin_path("regsvr32"), "/s", library});
  ASSERT_EQ(0, reg.exit_code) << reg.output;
  ASSERT_EQ(S_OK, devices(CLSID_VideoInputDeviceCategory, &found));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(u"Runtime Test Camera", found[0].friendly_name);
  // StringFromGUID2 writes the braced form: 38 characters plus the terminator, which fits in 40.
  // The bag's CLSID value is compared in that same form.
  WCHAR clsid[40];
  StringFromGUID2(testing::CLSID_RuntimeTestCamera, clsid, 40);
  EXPECT_EQ(std::u16string(clsid), found[0].clsid);

  // Binding loads the library through its registration and makes the filter.
  com::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, found[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                 reinterpret_cast<void**>(filter.GetAddressOf())));
  CLSID made{};
  ASSERT_EQ(S_OK, filter->GetClassID(&made));
  EXPECT_EQ(testing::CLSID_RuntimeTestCamera, made);
  // The filter and the monikers are released before unregistering so that nothing of the library
  // is still held.
  filter.Reset();
  found.clear();

  // The transforms went to the legacy category, where the device enumerator sees them too.
  ASSERT_EQ(S_OK, devices(CLSID_LegacyAmFilterCategory, &found));
  std::vector<std::u16string> names;
  for (const Device& d : found) names.push_back(d.friendly_name);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), u"Runtime Test Transform"));
  found.clear();

  auto unreg = run_program({bin_path("regsvr32"), "/s", "/u", library});
  ASSERT_EQ(0, unreg.exit_code) << unreg.output;
  // After unregistering, S_FALSE adds nothing to `found`, so it stays as cleared above.
  EXPECT_EQ(S_FALSE, devices(CLSID_VideoInputDeviceCategory, &found));
  EXPECT_TRUE(found.empty());
}

TEST(DeviceEnumerator, PropertyBagAnswersTypesAsAsked) {
  auto mapper = create<IFilterMapper2>(CLSID_FilterMapper2);
  // Version 1 record with normal merit and zero pins.
  const REGFILTER2 record{1, MERIT_NORMAL, {{0, nullptr}}};
  com::ComPtr<IMoniker> moniker;
  ASSERT_EQ(S_OK, mapper->RegisterFilter(CLSID_NullRenderer, u"Bag test", moniker.GetAddressOf(),
                                         &CLSID_AudioRendererCategory, u"Bag test", &record));
  com::ComPtr<IPropertyBag> bag;
  ASSERT_EQ(S_OK, moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                         reinterpret_cast<void**>(bag.GetAddressOf())));

  VARIANT v;
  VariantInit(&v);
  // Merit comes back as a 4-byte signed integer, not as a string.
  ASSERT_EQ(S_OK, bag->Read(u"Merit", &v, nullptr));
  EXPECT_EQ(VT_I4, v.vt);
  EXPECT_EQ(static_cast<LONG>(MERIT_NORMAL), v.lVal);
  VariantClear(&v);
  ASSERT_EQ(S_OK, bag->Read(u"FilterData", &v, nullptr));
  EXPECT_EQ(VT_ARRAY | VT_UI1, v.vt);
  EXPECT_EQ(16u, v.parray->rgsabound[0].cElements);  // the header of a record without pins
  VariantClear(&v);
  // Setting vt before Read asks for that type, and a string value asked for as VT_I4 is refused.
  v.vt = VT_I4;
  EXPECT_TRUE(FAILED(bag->Read(u"FriendlyName", &v, nullptr)));
  // VariantInit resets the variant to VT_EMPTY, so the next failure comes only from the missing
  // name.
  VariantInit(&v);
  EXPECT_TRUE(FAILED(bag->Read(u"NoSuchValue", &v, nullptr)));

  // What is written is read back, and BindToObject makes the CLSID's filter.
  v.vt = VT_BSTR;
  // The variant is cleared right after Write, so reading the text back shows the bag kept its own
  // copy.
  v.bstrVal = SysAllocString(u"written");
  EXPECT_EQ(S_OK, bag->Write(u"Description", &v));
  VariantClear(&v);
  EXPECT_EQ(u"written", read_string(bag.Get(), u"Description"));
  com::ComPtr<IBaseFilter> filter;
  EXPECT_EQ(S_OK, moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                        reinterpret_cast<void**>(filter.GetAddressOf())));
  EXPECT_TRUE(filter);

  // Unregistering leaves the moniker in hand, but binding it no longer yields a filter.
  EXPECT_EQ(S_OK, mapper->UnregisterFilter(&CLSID_AudioRendererCategory, u"Bag test", CLSID_NullRenderer));
  com::ComPtr<IBaseFilter> gone;
  EXPECT_TRUE(FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                           reinterpret_cast<void**>(gone.GetAddressOf()))));
}

}  // namespace
}  // namespace dshow::runtime
