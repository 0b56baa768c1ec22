// castpoint_clip_source.ax: a source for trying the RTSP sink with the graph tool. It reads an
// elementary stream file of any kind the sink takes (IFileSourceFilter; see clip_reader.h) and
// pushes its pictures or audio frames timed at the stream's own rate, with the media type its
// headers give. The file plays once and the stream ends; "FILE?loop" repeats it without end.
#include <streams.h>

#include <fstream>
#include <new>

#include "castpoint_test_graph.h"
#include "clip_reader.h"

namespace castpoint_test {

// {4B0E4B55-7B1C-4E0D-9A55-3C1D2A6E8F01}
DEFINE_GUID(CLSID_CastpointClipSource, 0x4B0E4B55, 0x7B1C, 0x4E0D, 0x9A, 0x55, 0x3C, 0x1D, 0x2A, 0x6E, 0x8F,
            0x01);

class ClipSource : public CSource, public IFileSourceFilter {
 public:
  // The largest clip read: 256 MiB, minutes of high-rate video.
  static constexpr std::streamoff kMaxClipBytes = std::streamoff{256} << 20;

  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* source = new (std::nothrow) ClipSource(pUnk);
    if (!source && phr) *phr = E_OUTOFMEMORY;
    return source;
  }
  explicit ClipSource(LPUNKNOWN pUnk) : CSource("Castpoint Clip Source", pUnk, CLSID_CastpointClipSource) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    if (m_iPins > 0) return VFW_E_ALREADY_CONNECTED;
    std::string path = win32::to_utf8(pszFileName);
    bool loop = false;
    if (size_t const query = path.rfind("?loop"); query != std::string::npos && query + 5 == path.size()) {
      path.resize(query);
      loop = true;
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // In one read: a clip of tens of megabytes loads in milliseconds. The whole clip is held
    // (and cut into units) in memory, so its size is bounded before anything is allocated.
    std::streamoff const size = file.tellg();
    if (size < 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    if (size > kMaxClipBytes) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    try {
      Bytes es(static_cast<size_t>(size));
      file.seekg(0);
      if (!file.read(reinterpret_cast<char*>(es.data()), static_cast<std::streamsize>(es.size())))
        return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
      ClipFacts facts;
      std::vector<Unit> units;
      if (!ReadClip(es, path, facts, units)) return VFW_E_INVALID_FILE_FORMAT;
      fName = pszFileName;
      HRESULT hr = S_OK;
      // The pin adds itself to the source.
      new UnitStream(&hr, this, ClipMediaType(facts), std::move(units), loop ? -1 : 1);
      return hr;
    } catch (std::bad_alloc const&) {
      return E_OUTOFMEMORY;
    }
  }
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    if (pmt) std::memset(pmt, 0, sizeof *pmt);
    return AMGetWideString(fName.c_str(), ppszFileName);
  }

 private:
  std::u16string fName;
};

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kPinTypes}};
const AMOVIESETUP_FILTER kSetup = {&CLSID_CastpointClipSource, u"Castpoint Clip Source", MERIT_DO_NOT_USE, 1,
                                   kPins};

}  // namespace castpoint_test

CFactoryTemplate g_Templates[] = {{u"Castpoint Clip Source", &castpoint_test::CLSID_CastpointClipSource,
                                   castpoint_test::ClipSource::CreateInstance, nullptr,
                                   &castpoint_test::kSetup}};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pv) {
  return DllEntryPoint(hInstance, dwReason, pv);
}

STDAPI DllRegisterServer() {
  return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
  return AMovieDllRegisterServer2(FALSE);
}
