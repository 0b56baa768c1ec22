/*
 * Checks the conversions between a GUID and its braced text: StringFromGUID2 into a caller's
 * buffer, StringFromCLSID into task memory the caller frees, and CLSIDFromString and IIDFromString
 * parsing back, with the error code each gives for bad input.
 */
#include <gtest/gtest.h>

#include <objbase.h>

namespace {

DEFINE_GUID(kSample, 0x0118D5CC, 0x77E4, 0x4199, 0x81, 0xB0, 0x54, 0x89, 0x88, 0x68, 0x82, 0x61);
constexpr const char16_t* kSampleText = u"{0118D5CC-77E4-4199-81B0-548988688261}";

TEST(GuidText, StringFromGuid2NeedsRoomForTheTerminator) {
  WCHAR buffer[39];
  // The text is 38 characters and needs a 39th slot for the terminator, so a 38-slot buffer gives
  // 0; a buffer that fits returns the count including the terminator.
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
  ASSERT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), kSampleText);
}

TEST(GuidText, StringFromClsidHandsOutTaskMemory) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  EXPECT_EQ(std::u16string(text), kSampleText);
  CoTaskMemFree(text);
  EXPECT_EQ(StringFromCLSID(kSample, nullptr), E_INVALIDARG);
}

TEST(GuidText, ParsesOnlyTheBracedForm) {
  CLSID clsid{};
  // Lower-case hex parses to the same value as the upper-case sample text.
  ASSERT_EQ(CLSIDFromString(u"{0118d5cc-77e4-4199-81b0-548988688261}", &clsid), S_OK);
  EXPECT_EQ(clsid, kSample);
  IID iid{};
  ASSERT_EQ(IIDFromString(kSampleText, &iid), S_OK);
  EXPECT_EQ(iid, kSample);
  for (const char16_t* bad :
       {u"", u"0118D5CC-77E4-4199-81B0-548988688261", u"{0118D5CC-77E4-4199-81B0-54898868826}",
        u"{0118D5CC-77E4-4199-81B0-54898868826X}"}) {
    // On failure CLSIDFromString zeroes its output, while IIDFromString reports E_INVALIDARG
    // instead of CO_E_CLASSSTRING.
    EXPECT_EQ(CLSIDFromString(bad, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, GUID_NULL);
    EXPECT_EQ(IIDFromString(bad, &iid), E_INVALIDARG);
  }
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), CO_E_CLASSSTRING);
}

}  // namespace
