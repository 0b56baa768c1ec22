// The platform's own filters beyond the documented ones (the file source, the null renderer and
// the allocator keep their documented CLSIDs), and the statistics interface their renderers'
// input pins offer to tools.
#pragma once

#include <dshow.h>

// "Platform Sample Writer": records every sample it receives (IFileSinkFilter).
DEFINE_GUID(CLSID_PlatformSampleWriter, 0x6A1F3C20, 0x51B7, 0x4E0D, 0x9C, 0x41, 0x2B, 0x7E, 0x13, 0x88, 0xA0,
            0x01);
// "Platform Test Pattern": a video source of moving colour bars (RGB32) needing no input.
DEFINE_GUID(CLSID_PlatformTestPattern, 0x6A1F3C20, 0x51B7, 0x4E0D, 0x9C, 0x41, 0x2B, 0x7E, 0x13, 0x88, 0xA0,
            0x02);

DEFINE_GUID(IID_IPinSampleStats, 0x6A1F3C20, 0x51B7, 0x4E0D, 0x9C, 0x41, 0x2B, 0x7E, 0x13, 0x88, 0xA0, 0x10);

// What a renderer's input pin has taken in since the graph last left Stopped.
struct IPinSampleStats : IUnknown {
  STDMETHOD(GetSampleStats)(LONGLONG* pSamples, LONGLONG* pBytes, BOOL* pEndOfStream) PURE;

 protected:
  ~IPinSampleStats() = default;  // released, never deleted
};
COM_DECLARE_IID(IPinSampleStats, IID_IPinSampleStats);

namespace dshow::runtime {

// The filters the runtime library serves, by the names they are registered under.
struct PlatformFilter {
  const char16_t* name;
  const CLSID* clsid;
};
inline constexpr PlatformFilter kPlatformFilters[] = {
    {u"File Source (Async)", &CLSID_AsyncReader},
    {u"Null Renderer", &CLSID_NullRenderer},
    {u"Platform Sample Writer", &CLSID_PlatformSampleWriter},
    {u"Platform Test Pattern", &CLSID_PlatformTestPattern},
    {u"Wave Parser", &CLSID_WAVEParser},
};

}  // namespace dshow::runtime
