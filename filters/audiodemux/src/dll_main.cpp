// The library's template table and entry points: the MP3 splitter, registered in the legacy
// DirectShow filter category through its setup record.
#include <streams.h>

#include "mp3_splitter.h"

namespace audiodemux {
namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3}};

const AMOVIESETUP_PIN kPins[] = {
    {nullptr, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {nullptr, FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_MP3Splitter, u"Tarrowmede MP3 Splitter", MERIT_NORMAL, 2,
                                         kPins};

}  // namespace
}  // namespace audiodemux

CFactoryTemplate g_Templates[] = {
    {u"Tarrowmede MP3 Splitter", &audiodemux::CLSID_MP3Splitter, audiodemux::CMP3Splitter::CreateInstance,
     nullptr, &audiodemux::kFilterSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
  return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
  return AMovieDllRegisterServer2(FALSE);
}
