// CRgbToYuvFilter: a transform filter that turns bottom-up RGB24 or RGB32 video into top-down YUY2
// (also taken as YUYV), HDYC or YV12 of the same size, one frame per frame, keeping the times.
#pragma once

#include <streams.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace chromashift {

// {3BDA461E-12DB-4C24-9815-B68D1AA4D34A}
DEFINE_GUID(CLSID_RgbToYuvFilter, 0x3BDA461E, 0x12DB, 0x4C24, 0x98, 0x15, 0xB6, 0x8D, 0x1A, 0xA4, 0xD3, 0x4A);

// The name of the matching YUV-to-RGB filter; chaining the two is refused.
inline constexpr const WCHAR* kRefusedUpstreamName = u"Tarrowmede YUV2RGB";

// Bytes of a row of w pixels of n bytes, rounded up to a whole number of DWORDs (never below 4).
int64_t RowStride(int64_t w, int64_t n);
// The width rounded up to a multiple of 16 pixels.
int64_t Width16(int64_t w);

class CRgbToYuvFilter : public CTransformFilter {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  CRgbToYuvFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CRgbToYuvFilter() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Registration goes through the factory template only.
  LPAMOVIESETUP_FILTER GetSetupData() override { return nullptr; }

  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pPin) override;
  HRESULT StartStreaming() override;

 private:
  // Times, media times and flags of the input sample onto the output sample.
  static HRESULT CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut);

  // A type that arrived with an input sample (already checked by the input pin): it describes
  // that frame and the ones after it until streaming starts again. Streaming thread only.
  CMediaType m_streamInputType;
  bool m_hasStreamInputType = false;
};

}  // namespace chromashift
