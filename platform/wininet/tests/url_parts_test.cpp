#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct PartCase {
  const char16_t* url;
  DWORD part;
  HRESULT result;
  const char16_t* value;
};

class UrlGetPart : public testing::TestWithParam<PartCase> {};

TEST_P(UrlGetPart, SplitsTheUrl) {
  const PartCase& c = GetParam();
  WCHAR out[255] = u"untouched";
  DWORD size = 255;
  const HRESULT hr = UrlGetPartW(c.url, out, &size, c.part, 0);
  EXPECT_EQ(hr, c.result);
  if (hr == S_OK) {
    EXPECT_EQ(std::u16string(out), std::u16string(c.value));
    EXPECT_EQ(size, std::char_traits<char16_t>::length(c.value));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, UrlGetPart,
    testing::Values(PartCase{u"http://192.0.2.1/video.cgi?x=1", URL_PART_HOSTNAME, S_OK, u"192.0.2.1"},
                    PartCase{u"http://192.0.2.1/video.cgi?x=1", URL_PART_PORT, E_FAIL, nullptr},
                    PartCase{u"http://192.0.2.1/video.cgi?x=1", URL_PART_QUERY, S_OK, u"x=1"},
                    PartCase{u"http://192.0.2.1/video.cgi?x=1", URL_PART_SCHEME, S_OK, u"http"},
                    PartCase{u"http://192.0.2.1:8080", URL_PART_PORT, S_OK, u"8080"},
                    PartCase{u"http://192.0.2.1:8080", URL_PART_HOSTNAME, S_OK, u"192.0.2.1"},
                    PartCase{u"http://cam.example:81/a#top?no", URL_PART_QUERY, S_OK, u""},
                    PartCase{u"http://admin:secret@cam:81/", URL_PART_USERNAME, S_OK, u"admin"},
                    PartCase{u"http://admin:secret@cam:81/", URL_PART_PASSWORD, S_OK, u"secret"},
                    PartCase{u"http://admin:secret@cam:81/", URL_PART_HOSTNAME, S_OK, u"cam"},
                    PartCase{u"http://cam/", URL_PART_USERNAME, E_FAIL, nullptr},
                    PartCase{u"http://[2001:db8::1]:554/x", URL_PART_HOSTNAME, S_OK, u"2001:db8::1"},
                    PartCase{u"http://[2001:db8::1]:554/x", URL_PART_PORT, S_OK, u"554"},
                    PartCase{u"not a url", URL_PART_HOSTNAME, E_FAIL, nullptr},
                    PartCase{u"http:///nohost", URL_PART_HOSTNAME, E_FAIL, nullptr},
                    PartCase{u"http://cam/", 99, E_INVALIDARG, nullptr}));

TEST(UrlGetPartBuffer, ReportsTheSizeNeededWhenShort) {
  WCHAR out[4];
  DWORD size = 4;
  EXPECT_EQ(UrlGetPartW(u"http://camera.local/", out, &size, URL_PART_HOSTNAME, 0), E_POINTER);
  EXPECT_EQ(size, 13u);  // "camera.local" and its terminator
  size = 13;
  WCHAR fits[13];
  EXPECT_EQ(UrlGetPartW(u"http://camera.local/", fits, &size, URL_PART_HOSTNAME, 0), S_OK);
  EXPECT_EQ(size, 12u);
}

TEST(UrlGetPartBuffer, KeepsTheSchemeOnRequest) {
  WCHAR out[64];
  DWORD size = 64;
  EXPECT_EQ(UrlGetPartW(u"http://cam:81/", out, &size, URL_PART_HOSTNAME, URL_PARTFLAG_KEEPSCHEME), S_OK);
  EXPECT_EQ(std::u16string(out), u"http:cam");
}

TEST(UrlGetPartBuffer, RefusesNullArguments) {
  WCHAR out[8];
  DWORD size = 8;
  EXPECT_EQ(UrlGetPartW(nullptr, out, &size, URL_PART_HOSTNAME, 0), E_INVALIDARG);
  EXPECT_EQ(UrlGetPartW(u"http://a/", nullptr, &size, URL_PART_HOSTNAME, 0), E_INVALIDARG);
  EXPECT_EQ(UrlGetPartW(u"http://a/", out, nullptr, URL_PART_HOSTNAME, 0), E_INVALIDARG);
}

}  // namespace
