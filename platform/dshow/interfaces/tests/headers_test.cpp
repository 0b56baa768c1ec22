// The DirectShow headers: GUID values against their documented text, the FourCC form, HRESULT
// and event values, names for HRESULTs, and the VARIANT helpers property bags use.
#include <dshow.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Holds a reference to the header's own GUID object rather than a copy of its value, so the table
// checks what the header defines; `name` only labels a failing expectation.
struct GuidCase {
  const char* name;
  const GUID& value;
  const char* text;
};

// Values as the documentation and the products' own descriptions print them.
const GuidCase kGuids[] = {
    {"MEDIATYPE_Video", MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
    {"MEDIATYPE_Audio", MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
    {"MEDIATYPE_Stream", MEDIATYPE_Stream, "{E436EB83-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIASUBTYPE_YUYV", MEDIASUBTYPE_YUYV, "{56595559-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_HDYC", MEDIASUBTYPE_HDYC, "{43594448-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_YUY2", MEDIASUBTYPE_YUY2, "{32595559-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_PCM", MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_RGB24", MEDIASUBTYPE_RGB24, "{E436EB7D-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIASUBTYPE_ARGB32", MEDIASUBTYPE_ARGB32, "{773C9AC0-3274-11D0-B724-00AA006C1A01}"},
    {"FORMAT_VideoInfo", FORMAT_VideoInfo, "{05589F80-C356-11CE-BF01-00AA0055595A}"},
    {"TIME_FORMAT_MEDIA_TIME", TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"},
    {"CLSID_VideoInputDeviceCategory", CLSID_VideoInputDeviceCategory,
     "{860BB310-5D01-11D0-BD3B-00A0C911CE86}"},
    {"CLSID_FilterMapper2", CLSID_FilterMapper2, "{CDA42200-BD88-11D0-BD4E-00A0C911CE86}"},
    {"IID_IFilterMapper2", IID_IFilterMapper2, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}"},
    {"PIN_CATEGORY_CAPTURE", PIN_CATEGORY_CAPTURE, "{FB6C4281-0353-11D1-905F-0000C0CC16BA}"},
    {"IID_IBaseFilter", IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
    {"MEDIASUBTYPE_MPEG1Packet", MEDIASUBTYPE_MPEG1Packet, "{E436EB80-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIASUBTYPE_MPEG1Payload", MEDIASUBTYPE_MPEG1Payload, "{E436EB81-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIASUBTYPE_MPEG1Video", MEDIASUBTYPE_MPEG1Video, "{E436EB86-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIASUBTYPE_MPEG1Audio", MEDIASUBTYPE_MPEG1Audio, "{E436EB87-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIASUBTYPE_MP3", MEDIASUBTYPE_MP3, "{00000055-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_MPEG1AudioPayload", MEDIASUBTYPE_MPEG1AudioPayload,
     "{00000050-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_MPEG2_AUDIO", MEDIASUBTYPE_MPEG2_AUDIO, "{E06D802B-DB46-11CF-B4D1-00805F6CBBEA}"},
    {"MEDIASUBTYPE_DOLBY_AC3", MEDIASUBTYPE_DOLBY_AC3, "{E06D802C-DB46-11CF-B4D1-00805F6CBBEA}"},
    {"MEDIATYPE_MPEG2_PES", MEDIATYPE_MPEG2_PES, "{E06D8020-DB46-11CF-B4D1-00805F6CBBEA}"},
};

// Each GUID is formatted by win32::guid_to_string and compared as text, so the formatter must
// produce exactly this braced, hyphenated, upper-case form; streaming the name makes a mismatch
// identify its entry.
TEST(DshowGuids, MatchTheirDocumentedText) {
  for (const GuidCase& c : kGuids) EXPECT_EQ(win32::guid_to_string(c.value), c.text) << c.name;
}

// A FourCC subtype keeps the code's MAKEFOURCC value in Data1, and fourcc_guid must rebuild the
// full GUID from that code alone. The is_fourcc_guid cases expect UYVY and IEEE_FLOAT to be
// accepted and RGB32 and GUID_NULL to be rejected.
TEST(DshowGuids, FourccSubtypesCarryTheCodeInTheFirstField) {
  EXPECT_EQ(MEDIASUBTYPE_NV12.Data1, MAKEFOURCC('N', 'V', '1', '2'));
  EXPECT_EQ(dshow::fourcc_guid(MAKEFOURCC('M', 'J', 'P', 'G')), MEDIASUBTYPE_MJPG);
  EXPECT_TRUE(dshow::is_fourcc_guid(MEDIASUBTYPE_UYVY));
  EXPECT_TRUE(dshow::is_fourcc_guid(MEDIASUBTYPE_IEEE_FLOAT));
  EXPECT_FALSE(dshow::is_fourcc_guid(MEDIASUBTYPE_RGB32));
  EXPECT_FALSE(dshow::is_fourcc_guid(GUID_NULL));
}

// __uuidof on each interface must equal the named IID constant, because the runtime compares riid
// with either form, for example __uuidof(Enum) in SnapshotEnum and IID_IMoniker in DeviceMoniker.
TEST(DshowGuids, InterfacesMapToTheirIids) {
  EXPECT_EQ(__uuidof(IBaseFilter), IID_IBaseFilter);
  EXPECT_EQ(__uuidof(IMediaSeeking), IID_IMediaSeeking);
  EXPECT_EQ(__uuidof(IAMPushSource), IID_IAMPushSource);
  EXPECT_EQ(__uuidof(IPersist), IID_IPersist);
}

// Failure codes are cast to uint32 so that the comparison with an unsigned hex literal does not
// depend on HRESULT being signed. The VFW_S_ values have the high bit clear and compare directly,
// and SUCCEEDED and FAILED read only that severity bit. The EC_ event codes are plain small
// numbers.
TEST(DshowErrors, ValuesAsDocumented) {
  EXPECT_EQ(static_cast<std::uint32_t>(VFW_E_TYPE_NOT_ACCEPTED), 0x8004022Au);
  EXPECT_EQ(static_cast<std::uint32_t>(VFW_E_NOT_CONNECTED), 0x80040209u);
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, 0x00040103);
  EXPECT_EQ(VFW_S_CANT_CUE, 0x00040268);
  EXPECT_TRUE(SUCCEEDED(VFW_S_STATE_INTERMEDIATE));
  EXPECT_TRUE(FAILED(VFW_E_WRONG_STATE));
  EXPECT_EQ(EC_COMPLETE, 0x01);
  EXPECT_EQ(EC_ERRORABORT, 0x03);
  EXPECT_EQ(EC_STREAM_CONTROL_STARTED, 0x1B);
}

// Every name must be the macro's own spelling, for success codes and generic COM codes alike.
// VFW_S_DUPLICATE_NAME and VFW_E_DUPLICATE_NAME are both listed, so a lookup that ignored severity
// would give the wrong name for one of them.
TEST(DshowErrors, NamesForMessages) {
  struct Case {
    HRESULT hr;
    const char* name;
  };
  const Case cases[] = {
      {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED"},
      {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES"},
      {VFW_S_NO_MORE_ITEMS, "VFW_S_NO_MORE_ITEMS"},
      {VFW_S_DUPLICATE_NAME, "VFW_S_DUPLICATE_NAME"},
      {VFW_E_DUPLICATE_NAME, "VFW_E_DUPLICATE_NAME"},
      {VFW_E_INVALIDSUBTYPE, "VFW_E_INVALIDSUBTYPE"},
      {E_FAIL, "E_FAIL"},
      {E_POINTER, "E_POINTER"},
      {S_FALSE, "S_FALSE"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
  };
  for (const Case& c : cases) {
    // Asserting non-null first stops the case before EXPECT_STREQ could compare against a null
    // pointer.
    ASSERT_NE(dshow::hresult_name(c.hr), nullptr) << c.name;
    EXPECT_STREQ(dshow::hresult_name(c.hr), c.name);
  }
  // An unknown code gives nullptr rather than a fallback text, so callers building messages must
  // handle null.
  EXPECT_EQ(dshow::hresult_name(hresult(0x80041234)), nullptr);
}

TEST(DshowVariant, ClearFreesWhatItHoldsAndEmpties) {
  VARIANT v;
  // VariantInit must leave vt as VT_EMPTY, the state the property bag's Read treats as "any type".
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"Camera");
  // Clearing a BSTR variant frees the string and resets vt, so the same VARIANT can be reused
  // below.
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);

  v.vt = VT_ARRAY | VT_UI1;
  // This creates a vector of 16 bytes with lower bound 0, so valid indexes run from 0 to 15.
  v.parray = SafeArrayCreateVector(VT_UI1, 0, 16);
  ASSERT_NE(v.parray, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
  // This writes the last element through the locked data pointer, proving the whole 16-byte range
  // is addressable.
  static_cast<BYTE*>(data)[15] = 0xAB;
  // A locked array is not destroyed from under its user.
  EXPECT_TRUE(FAILED(VariantClear(&v)));
  // Once the lock count is back to zero, VariantClear succeeds, destroys the array and empties the
  // variant.
  EXPECT_EQ(SafeArrayUnaccessData(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

}  // namespace
