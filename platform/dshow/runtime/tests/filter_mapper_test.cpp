/*
 * Tests the filter mapper's registration, registry layout, enumeration and filter-data format. The
 * mapper tests register filters described by Registration, then either open the written instance
 * key with RegistryKey and parse its FilterData, or list the enumerated filters through
 * matching(). Each of those tests unregisters what it registered before it ends. The FilterData
 * tests need no mapper: they turn a REGFILTER2 into a FilterRecord with record_from_regfilter2,
 * then serialise and parse it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter_data.h"
#include "registry_key.h"
#include "test_support.h"

namespace dshow::runtime {
namespace {

using testing::create;

// Identifiers used only by these tests; within each group they differ only in the last byte, so
// every filter, subtype, category and medium is distinct.
DEFINE_GUID(CLSID_MapperA, 0x11110000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(CLSID_MapperB, 0x11110000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
DEFINE_GUID(CLSID_MapperC, 0x11110000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
DEFINE_GUID(CLSID_MapperD, 0x11110000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);
DEFINE_GUID(SUBTYPE_X, 0x22220000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(SUBTYPE_Y, 0x22220000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
DEFINE_GUID(CATEGORY_Low, 0x33330000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(CATEGORY_High, 0x33330000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
DEFINE_GUID(MEDIUM_Test, 0x44440000, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

// A filter with one input of `in` and, when `out` is given, one output of it.
struct Registration {
  // Storage that pins[0] and pins[1] point into, so the object must outlive any use of record; a
  // copy of Registration would still point at the original's types and pins.
  REGPINTYPES in_type;
  REGPINTYPES out_type;
  REGFILTERPINS2 pins[2];
  REGFILTER2 record{};

  // Builds a version 2 record whose pins are all video; in_flags lets a test mark the input pin,
  // e.g. as a renderer.
  Registration(DWORD merit, const GUID* in_sub, const GUID* out_sub, DWORD in_flags = 0)
      : in_type{&MEDIATYPE_Video, in_sub}, out_type{&MEDIATYPE_Video, out_sub} {
    // Fields in REGFILTERPINS2 order: flags, one instance, one media type, that type, no mediums,
    // no medium array and no pin category.
    pins[0] = {in_flags, 1, 1, &in_type, 0, nullptr, nullptr};
    pins[1] = {REG_PINFLAG_B_OUTPUT, 1, 1, &out_type, 0, nullptr, nullptr};
    record.dwVersion = 2;
    record.dwMerit = merit;
    // Without an output subtype only the input pin is counted, so pins[1] is filled but never
    // read.
    record.cPins2 = out_sub ? 2 : 1;
    record.rgPins2 = pins;
  }
};

// Returns the CLSIDs in the order the enumerator yields them, so callers can check the merit
// ordering as well as which filters matched.
std::vector<CLSID> matching(IFilterMapper2* mapper, BOOL exact, DWORD merit, const GUID* subtype,
                            BOOL output_needed, BOOL render = FALSE) {
  // One input type pair; a null subtype asks for GUID_NULL.
  GUID types[2] = {MEDIATYPE_Video, subtype ? *subtype : GUID_NULL};
  com::ComPtr<IEnumMoniker> e;
  // Argument order: no flags, exact match, merit bound, input needed with one type, no input
  // medium or pin category, render, output needed with no output types, medium or category.
  EXPECT_EQ(S_OK, mapper->EnumMatchingFilters(e.GetAddressOf(), 0, exact, merit, TRUE, 1, types, nullptr,
                                              nullptr, render, output_needed, 0, nullptr, nullptr, nullptr));
  std::vector<CLSID> found;
  IMoniker* m = nullptr;
  // Testing e first means a failed enumeration yields an empty list rather than a crash.
  while (e && e->Next(1, &m, nullptr) == S_OK) {
    com::ComPtr<IMoniker> moniker;
    moniker.Attach(m);
    com::ComPtr<IPropertyBag> bag;
    moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.GetAddressOf()));
    VARIANT v;
    VariantInit(&v);
    CLSID clsid{};
    // If the bag cannot be bound or has no CLSID, a zero CLSID is still pushed, so the list keeps
    // one entry per match.
    if (bag && SUCCEEDED(bag->Read(u"CLSID", &v, nullptr))) CLSIDFromString(v.bstrVal, &clsid);
    VariantClear(&v);
    found.push_back(clsid);
  }
  return found;
}

// With no category and no instance name, RegisterFilter writes FriendlyName, CLSID, Merit and
// FilterData under the key opened below, and UnregisterFilter removes it.
TEST(FilterMapper, RegisterFilterWritesTheInstanceKeyWithItsFourValues) {
  auto mapper = create<IFilterMapper2>(CLSID_FilterMapper2);
  ASSERT_TRUE(mapper);
  Registration reg(MERIT_NORMAL + 5, &SUBTYPE_X, &SUBTYPE_Y);
  ASSERT_EQ(S_OK, mapper->RegisterFilter(CLSID_MapperA, u"Mapper A", nullptr, nullptr, nullptr, &reg.record));

  // No category: the legacy filter category; no instance name: the CLSID's text.
  auto key =
      RegistryKey::open(HKEY_CLASSES_ROOT, u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" +
                                               guid_text(CLSID_MapperA));
  ASSERT_TRUE(key);
  EXPECT_EQ(u"Mapper A", key->string_value(u"FriendlyName").value_or(u""));
  EXPECT_EQ(guid_text(CLSID_MapperA), key->string_value(u"CLSID").value_or(u""));
  EXPECT_EQ(MERIT_NORMAL + 5, key->dword_value(u"Merit").value_or(0));
  auto data = key->binary_value(u"FilterData");
  ASSERT_TRUE(data);
  // FilterData must parse back to the same merit and pins: the input pin has flags 0 and one
  // video/X type, and the output pin carries the output flag and Y.
  auto record = parse_filter_data(*data);
  ASSERT_TRUE(record);
  EXPECT_EQ(MERIT_NORMAL + 5, record->merit);
  ASSERT_EQ(2u, record->pins.size());
  EXPECT_EQ(0u, record->pins[0].flags);
  ASSERT_EQ(1u, record->pins[0].types.size());
  EXPECT_EQ(MEDIATYPE_Video, record->pins[0].types[0].first);
  EXPECT_EQ(SUBTYPE_X, record->pins[0].types[0].second);
  EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_OUTPUT), record->pins[1].flags);
  EXPECT_EQ(SUBTYPE_Y, record->pins[1].types[0].second);

  EXPECT_EQ(S_OK, mapper->UnregisterFilter(nullptr, nullptr, CLSID_MapperA));
  EXPECT_FALSE(RegistryKey::open(
      HKEY_CLASSES_ROOT,
      u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + guid_text(CLSID_MapperA)));
  // The key is gone, so a second unregister of the same filter is expected to fail.
  EXPECT_TRUE(FAILED(mapper->UnregisterFilter(nullptr, nullptr, CLSID_MapperA)));
}

// MERIT_DO_NOT_USE is still accepted for registration; the moniker's display name joins
// "@device:sw:", the category text and the instance name.
TEST(FilterMapper, RegisterFilterInACategoryUnderAnInstanceNameReturnsAMoniker) {
  auto mapper = create<IFilterMapper2>(CLSID_FilterMapper2);
  Registration reg(MERIT_DO_NOT_USE, &SUBTYPE_X, nullptr);
  com::ComPtr<IMoniker> moniker;
  ASSERT_EQ(S_OK, mapper->RegisterFilter(CLSID_MapperB, u"Device B", moniker.GetAddressOf(),
                                         &CLSID_VideoInputDeviceCategory, u"Device B instance", &reg.record));
  ASSERT_TRUE(moniker);
  LPOLESTR name = nullptr;
  ASSERT_EQ(S_OK, moniker->GetDisplayName(nullptr, nullptr, &name));
  EXPECT_EQ(u"@device:sw:" + guid_text(CLSID_VideoInputDeviceCategory) + u"\\Device B instance",
            std::u16string(name));
  CoTaskMemFree(name);
  EXPECT_EQ(S_OK,
            mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, u"Device B instance", CLSID_MapperB));
}

// Each case must fail with its code, and no instance key for MapperC may exist afterwards, so a
// refused registration leaves nothing behind.
TEST(FilterMapper, RefusesRecordsAndNamesItCannotStore) {
  auto mapper = create<IFilterMapper2>(CLSID_FilterMapper2);
  Registration reg(MERIT_NORMAL, &SUBTYPE_X, nullptr);
  REGFILTER2 bad_version = reg.record;
  bad_version.dwVersion = 3;
  // cPins2 stays 1 while the pin array is null.
  REGFILTER2 no_pins = reg.record;
  no_pins.rgPins2 = nullptr;
  struct Case {
    const char* what;
    LPCWSTR name;
    LPCOLESTR instance;
    const REGFILTER2* record;
    HRESULT expected;
  } cases[] = {
      {"no name", nullptr, nullptr, &reg.record, E_POINTER},
      {"no record", u"X", nullptr, nullptr, E_POINTER},
      {"unknown version", u"X", nullptr, &bad_version, E_INVALIDARG},
      {"pin count without pins", u"X", nullptr, &no_pins, E_INVALIDARG},
      {"backslash in the instance name", u"X", u"a\\b", &reg.record, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected,
              mapper->RegisterFilter(CLSID_MapperC, c.name, nullptr, nullptr, c.instance, c.record))
        << c.what;
  }
  EXPECT_FALSE(RegistryKey::open(
      HKEY_CLASSES_ROOT,
      u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + guid_text(CLSID_MapperC)));
}

// Four filters: A at MERIT_UNLIKELY and B at MERIT_PREFERRED take X and give Y; C at MERIT_NORMAL
// takes any subtype; D at MERIT_NORMAL is an X renderer with no output pin.
TEST(FilterMapper, EnumMatchingFiltersFindsByTypeAndMeritHighestFirst) {
  auto mapper = create<IFilterMapper2>(CLSID_FilterMapper2);
  Registration low(MERIT_UNLIKELY, &SUBTYPE_X, &SUBTYPE_Y);
  Registration high(MERIT_PREFERRED, &SUBTYPE_X, &SUBTYPE_Y);
  Registration any(MERIT_NORMAL, &GUID_NULL, &SUBTYPE_Y);  // takes every video subtype
  Registration sink(MERIT_NORMAL, &SUBTYPE_X, nullptr, REG_PINFLAG_B_RENDERER);
  ASSERT_EQ(S_OK, mapper->RegisterFilter(CLSID_MapperA, u"low", nullptr, nullptr, nullptr, &low.record));
  ASSERT_EQ(S_OK, mapper->RegisterFilter(CLSID_MapperB, u"high", nullptr, nullptr, nullptr, &high.record));
  ASSERT_EQ(S_OK, mapper->RegisterFilter(CLSID_MapperC, u"any", nullptr, nullptr, nullptr, &any.record));
  ASSERT_EQ(S_OK, mapper->RegisterFilter(CLSID_MapperD, u"sink", nullptr, nullptr, nullptr, &sink.record));

  struct Case {
    const char* what;
    BOOL exact;
    DWORD merit;
    const GUID* subtype;
    BOOL output_needed;
    BOOL render;
    std::vector<CLSID> expected;
  } cases[] = {
      {"wildcards match", FALSE, 0, &SUBTYPE_X, TRUE, FALSE, {CLSID_MapperB, CLSID_MapperC, CLSID_MapperA}},
      {"exact leaves out registered wildcards",
       TRUE,
       0,
       &SUBTYPE_X,
       TRUE,
       FALSE,
       {CLSID_MapperB, CLSID_MapperA}},
      {"merit bound", FALSE, MERIT_NORMAL, &SUBTYPE_X, TRUE, FALSE, {CLSID_MapperB, CLSID_MapperC}},
      {"other subtype", FALSE, 0, &SUBTYPE_Y, TRUE, FALSE, {CLSID_MapperC}},
      {"no output needed",
       FALSE,
       MERIT_NORMAL,
       &SUBTYPE_X,
       FALSE,
       FALSE,
       {CLSID_MapperB, CLSID_MapperC, CLSID_MapperD}},
      {"rendered input", FALSE, 0, &SUBTYPE_X, FALSE, TRUE, {CLSID_MapperD}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, matching(mapper.Get(), c.exact, c.merit, c.subtype, c.output_needed, c.render))
        << c.what;
  }
  for (const CLSID* clsid : {&CLSID_MapperA, &CLSID_MapperB, &CLSID_MapperC, &CLSID_MapperD})
    EXPECT_EQ(S_OK, mapper->UnregisterFilter(nullptr, nullptr, *clsid));
}

// CreateCategory records FriendlyName and Merit for each category; a filter in the category
// created with MERIT_DO_NOT_USE must not be found, even though both filters share one record.
TEST(FilterMapper, SearchesCategoriesWhoseMeritIsAboveDoNotUse) {
  auto mapper = create<IFilterMapper2>(CLSID_FilterMapper2);
  ASSERT_EQ(S_OK, mapper->CreateCategory(CATEGORY_Low, MERIT_DO_NOT_USE, u"Low category"));
  ASSERT_EQ(S_OK, mapper->CreateCategory(CATEGORY_High, MERIT_NORMAL, u"High category"));
  auto key =
      RegistryKey::open(HKEY_CLASSES_ROOT, u"CLSID\\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\\Instance\\" +
                                               guid_text(CATEGORY_High));
  ASSERT_TRUE(key);
  EXPECT_EQ(u"High category", key->string_value(u"FriendlyName").value_or(u""));
  EXPECT_EQ(MERIT_NORMAL, key->dword_value(u"Merit").value_or(0));

  Registration reg(MERIT_NORMAL, &SUBTYPE_Y, nullptr);
  ASSERT_EQ(S_OK,
            mapper->RegisterFilter(CLSID_MapperA, u"in low", nullptr, &CATEGORY_Low, nullptr, &reg.record));
  ASSERT_EQ(S_OK,
            mapper->RegisterFilter(CLSID_MapperB, u"in high", nullptr, &CATEGORY_High, nullptr, &reg.record));
  EXPECT_EQ(std::vector<CLSID>{CLSID_MapperB}, matching(mapper.Get(), TRUE, 0, &SUBTYPE_Y, FALSE));
  EXPECT_EQ(S_OK, mapper->UnregisterFilter(&CATEGORY_Low, nullptr, CLSID_MapperA));
  EXPECT_EQ(S_OK, mapper->UnregisterFilter(&CATEGORY_High, nullptr, CLSID_MapperB));
}

// Every REGFILTER2 field must survive record_from_regfilter2, serialise_filter_data and
// parse_filter_data. The second type's null subtype comes back as GUID_NULL, and the pin without a
// category comes back without one.
TEST(FilterData, RoundTripsEveryFieldAndRefusesEveryTruncation) {
  const REGPINTYPES types[] = {{&MEDIATYPE_Video, &SUBTYPE_X}, {&MEDIATYPE_Audio, nullptr}};
  const REGPINMEDIUM medium{MEDIUM_Test, 7, 9};
  const REGFILTERPINS2 pins[] = {
      {REG_PINFLAG_B_MANY | REG_PINFLAG_B_ZERO, 3, 2, types, 1, &medium, &PIN_CATEGORY_CAPTURE},
      {REG_PINFLAG_B_OUTPUT, 1, 0, nullptr, 0, nullptr, nullptr},
  };
  REGFILTER2 rf2{};
  rf2.dwVersion = 2;
  rf2.dwMerit = 0x123456;
  rf2.cPins2 = 2;
  rf2.rgPins2 = pins;
  FilterRecord record;
  ASSERT_EQ(S_OK, record_from_regfilter2(rf2, &record));
  const std::vector<BYTE> bytes = serialise_filter_data(record);
  auto back = parse_filter_data(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(0x123456u, back->merit);
  ASSERT_EQ(2u, back->pins.size());
  const PinRecord& p = back->pins[0];
  EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_MANY | REG_PINFLAG_B_ZERO), p.flags);
  EXPECT_EQ(3u, p.instances);
  ASSERT_EQ(2u, p.types.size());
  EXPECT_EQ(SUBTYPE_X, p.types[0].second);
  EXPECT_EQ(MEDIATYPE_Audio, p.types[1].first);
  EXPECT_EQ(GUID_NULL, p.types[1].second);
  ASSERT_EQ(1u, p.mediums.size());
  EXPECT_EQ(MEDIUM_Test, p.mediums[0].clsMedium);
  EXPECT_EQ(9u, p.mediums[0].dw2);
  ASSERT_TRUE(p.category);
  EXPECT_EQ(PIN_CATEGORY_CAPTURE, *p.category);
  EXPECT_FALSE(back->pins[1].category);

  // Every proper prefix, from empty up to one byte short, must be refused, and so must one extra
  // trailing byte.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(parse_filter_data(std::vector<BYTE>(bytes.begin(), bytes.begin() + n))) << n << " bytes";
  std::vector<BYTE> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(parse_filter_data(longer));
  std::vector<BYTE> huge_count = bytes;
  // Overwriting bytes 8 and 9 with 0xFF must make the parse fail rather than succeed.
  huge_count[8] = 0xFF;
  huge_count[9] = 0xFF;
  EXPECT_FALSE(parse_filter_data(huge_count));
}

// Version 1 pins carry booleans in order rendered, output, zero, many. "In" is rendered and many,
// so RENDERER|MANY; "Out" is output and zero, so OUTPUT|ZERO.
TEST(FilterData, VersionOnePinsBecomeFlags) {
  const REGPINTYPES type{&MEDIATYPE_Video, &SUBTYPE_X};
  REGFILTERPINS pins[] = {{const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, TRUE, nullptr, nullptr, 1, &type},
                          {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, TRUE, FALSE, nullptr, nullptr, 1, &type}};
  REGFILTER2 rf2{};
  rf2.dwVersion = 1;
  rf2.dwMerit = MERIT_NORMAL;
  rf2.cPins = 2;
  rf2.rgPins = pins;
  FilterRecord record;
  ASSERT_EQ(S_OK, record_from_regfilter2(rf2, &record));
  ASSERT_EQ(2u, record.pins.size());
  EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY), record.pins[0].flags);
  EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO), record.pins[1].flags);
}

}  // namespace
}  // namespace dshow::runtime
