#include "rgb_to_yuv_filter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <com/com_ptr.h>

#include "imagelib/image_library.h"

namespace chromashift {

using namespace imagelib;

namespace {

enum class OutputKind { Yuy2, Hdyc, Yv12 };

bool IsVideoFormatType(const GUID& formatType) {
  return formatType == FORMAT_VideoInfo || formatType == FORMAT_VideoInfo2;
}

// The bitmap header of a video type, or null when the type names another format or its block is
// missing or too short for the kind it names.
const BITMAPINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}
BITMAPINFOHEADER* VideoHeader(AM_MEDIA_TYPE& mt) {
  return const_cast<BITMAPINFOHEADER*>(VideoHeader(static_cast<const AM_MEDIA_TYPE&>(mt)));
}

bool OutputKindOf(const GUID& subtype, OutputKind* kind, WORD* bitCount) {
  if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_YUYV) {
    *kind = OutputKind::Yuy2;
    *bitCount = 16;
  } else if (subtype == MEDIASUBTYPE_HDYC) {
    *kind = OutputKind::Hdyc;
    *bitCount = 16;
  } else if (subtype == MEDIASUBTYPE_YV12) {
    *kind = OutputKind::Yv12;
    *bitCount = 12;
  } else {
    return false;
  }
  return true;
}

// Bytes of a bottom-up DIB: DWORD-aligned rows. Negative when it does not fit a sample length.
int64_t DibBytes(int64_t width, int64_t height, int64_t bitCount) {
  const int64_t bytes = height * ((bitCount * width + 31) / 32 * 4);
  return bytes > LONG_MAX ? -1 : bytes;
}

struct Yv12Planes {
  int64_t vOffset, uOffset, lumaStride, chromaStride, bytes;
};

// Y (stride w), then V and then U (stride w / 2, h / 2 rows), packed one after the other.
Yv12Planes Yv12Layout(int64_t w, int64_t h) {
  Yv12Planes p{};
  p.lumaStride = w;
  p.chromaStride = w / 2;
  p.vOffset = w * h;
  p.uOffset = w * h + (w * h) / 4;
  p.bytes = p.uOffset + p.chromaStride * (h / 2);
  return p;
}

// Where a frame lives in the input and output samples, from the two connection types.
struct FrameLayout {
  int32_t width = 0;
  int32_t height = 0;
  int32_t inputPixelBytes = 0;
  int64_t inputStride = 0;
  int64_t inputBytes = 0;
  OutputKind kind = OutputKind::Yuy2;
  int64_t outputStride = 0;  // packed rows; YV12 uses Yv12Layout
  int64_t outputBytes = 0;
};

bool ComputeLayout(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, FrameLayout* layout) {
  const BITMAPINFOHEADER* inHeader = VideoHeader(in);
  const BITMAPINFOHEADER* outHeader = VideoHeader(out);
  if (!inHeader || !outHeader) return false;
  WORD outBits = 0;
  if (!OutputKindOf(out.subtype, &layout->kind, &outBits) || outHeader->biBitCount != outBits) return false;
  const int64_t w = std::llabs(static_cast<int64_t>(inHeader->biWidth));
  const int64_t h = inHeader->biHeight;
  if (w == 0 || h <= 0 || w != std::llabs(static_cast<int64_t>(outHeader->biWidth)) ||
      h != outHeader->biHeight)
    return false;
  layout->width = static_cast<int32_t>(w);
  layout->height = static_cast<int32_t>(h);
  if (in.subtype == MEDIASUBTYPE_RGB24 && inHeader->biBitCount == 24) {
    layout->inputPixelBytes = 3;
  } else if (in.subtype == MEDIASUBTYPE_RGB32 && inHeader->biBitCount == 32) {
    layout->inputPixelBytes = 4;
  } else {
    return false;
  }
  layout->inputStride = RowStride(w, layout->inputPixelBytes);
  layout->inputBytes = DibBytes(w, h, layout->inputPixelBytes * 8);
  if (layout->kind == OutputKind::Yv12) {
    layout->outputStride = w;
    layout->outputBytes = Yv12Layout(w, h).bytes;
  } else {
    layout->outputStride = RowStride(w, 2);
    layout->outputBytes = DibBytes(w, h, 16);
  }
  return layout->inputBytes > 0 && layout->outputBytes > 0 && layout->outputBytes <= LONG_MAX &&
         layout->inputStride <= INT32_MAX && layout->outputStride <= INT32_MAX;
}

// Studio-range BT.601 luma of one pixel, the arithmetic of the plain 4:2:0 conversion.
uint8_t Luma601(uint32_t b, uint32_t g, uint32_t r) {
  return static_cast<uint8_t>((16843u * r + 33030u * g + 6423u * b + 1081344u) >> 16);
}

// The 4:2:0 conversion leaves the last column and row of an odd-sized picture alone; their luma
// is filled here (their chroma has no place in the planes). rows rows of B,G,R(,X) pixels of
// pixelBytes bytes; with lastRowOdd the last of them is the picture's odd last row.
void FillOddLuma(const uint8_t* bgr, int64_t step, int32_t pixelBytes, uint8_t* luma, int64_t lumaStride,
                 int32_t w, int32_t rows, bool lastRowOdd) {
  auto pixel = [&](int64_t x, int64_t y) { return bgr + y * step + x * pixelBytes; };
  if (w & 1) {
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* p = pixel(w - 1, y);
      luma[y * lumaStride + w - 1] = Luma601(p[0], p[1], p[2]);
    }
  }
  if (lastRowOdd) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = pixel(x, rows - 1);
      luma[static_cast<int64_t>(rows - 1) * lumaStride + x] = Luma601(p[0], p[1], p[2]);
    }
  }
}

// B,G,R or B,G,R,X rows (pixelBytes 3 or 4; a bottom-up DIB walked with a negative step) to the
// YV12 planes, rows [first, first + rows) of the picture; first is even.
int32_t ConvertRowsToYv12(const uint8_t* bgr, int32_t step, int32_t pixelBytes, uint8_t* dst, int32_t w,
                          int32_t h, int32_t first, int32_t rows) {
  const Yv12Planes p = Yv12Layout(w, h);
  // The library's plane order is Y, Cb, Cr; YV12 keeps V (Cr) before U (Cb).
  uint8_t* const planes[3] = {dst + first * p.lumaStride, dst + p.uOffset + (first / 2) * p.chromaStride,
                              dst + p.vOffset + (first / 2) * p.chromaStride};
  const int32_t steps[3] = {static_cast<int32_t>(p.lumaStride), static_cast<int32_t>(p.chromaStride),
                            static_cast<int32_t>(p.chromaStride)};
  const int32_t status = pixelBytes == 4 ? BgraToPlanar420(bgr, step, planes, steps, ImageSize{w, rows})
                                         : BgrToPlanar420(bgr, step, planes, steps, ImageSize{w, rows});
  if (status >= 0 && ((w | rows) & 1))
    FillOddLuma(bgr, step, pixelBytes, planes[0], p.lumaStride, w, rows, (rows & 1) != 0);
  return status;
}

HRESULT CopyFlag(HRESULT answer, BOOL* flag) {
  if (answer == S_OK) {
    *flag = TRUE;
  } else if (answer == S_FALSE) {
    *flag = FALSE;
  } else {
    return E_UNEXPECTED;
  }
  return S_OK;
}

}  // namespace

int64_t RowStride(int64_t w, int64_t n) {
  return ((n * w - 1) / 4) * 4 + 4;
}

int64_t Width16(int64_t w) {
  return (w + 15) & ~int64_t{15};
}

CUnknown* WINAPI CRgbToYuvFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT ignored = S_OK;
  if (!phr) phr = &ignored;
  auto* filter = new (std::nothrow) CRgbToYuvFilter(pUnk, phr);
  if (!filter) *phr = E_OUTOFMEMORY;
  return filter;
}

CRgbToYuvFilter::CRgbToYuvFilter(LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CTransformFilter(nullptr, pUnk, CLSID_RgbToYuvFilter) {
  // Every filter chooses the same level; the library makes the choice once per module.
  InitDispatch();
}

CRgbToYuvFilter::~CRgbToYuvFilter() = default;

STDMETHODIMP CRgbToYuvFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CRgbToYuvFilter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn) return E_POINTER;
  if (!IsVideoFormatType(mtIn->formattype)) return E_INVALIDARG;
  if (mtIn->majortype != MEDIATYPE_Video) return E_FAIL;
  const BITMAPINFOHEADER* header = VideoHeader(*mtIn);
  if (!header) return E_INVALIDARG;
  WORD bits = 0;
  if (mtIn->subtype == MEDIASUBTYPE_RGB24) {
    bits = 24;
  } else if (mtIn->subtype == MEDIASUBTYPE_RGB32) {
    bits = 32;
  } else {
    return E_FAIL;
  }
  // Top-down RGB (negative height) is refused: the conversion turns bottom-up rows over.
  if (header->biBitCount != bits || header->biHeight <= 0 || header->biWidth == 0) return E_FAIL;
  const int64_t w = std::llabs(static_cast<int64_t>(header->biWidth));
  if (DibBytes(w, header->biHeight, bits) < 0 || DibBytes(w, header->biHeight, 16) < 0) return E_FAIL;
  return S_OK;
}

HRESULT CRgbToYuvFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut) return E_POINTER;
  OutputKind kind;
  WORD bits = 0;
  if (mtOut->majortype != MEDIATYPE_Video || !IsVideoFormatType(mtOut->formattype) ||
      !OutputKindOf(mtOut->subtype, &kind, &bits))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (CheckInputType(mtIn) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // Same size (no scaling), top-down YUV, and a bit count that gives the rows we write.
  FrameLayout layout;
  if (!ComputeLayout(*mtIn, *mtOut, &layout)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CRgbToYuvFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 5) return VFW_S_NO_MORE_ITEMS;
  if (!pMediaType) return E_POINTER;

  const CMediaType& input = m_pInput->CurrentMediaType();
  const BITMAPINFOHEADER* inHeader = VideoHeader(input);
  if (!inHeader) return E_UNEXPECTED;

  if (iPosition % 2 == 0) {
    HRESULT hr = pMediaType->Set(input);
    if (FAILED(hr)) return hr;
    if (input.pbFormat && !pMediaType->pbFormat) return E_OUTOFMEMORY;
  } else {
    const bool toVih2 = input.formattype == FORMAT_VideoInfo;
    const ULONG length = toVih2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    pMediaType->InitMediaType();
    BYTE* block = pMediaType->AllocFormatBuffer(length);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, length);
    const RECT frame{0, 0, std::abs(inHeader->biWidth), std::abs(inHeader->biHeight)};
    REFERENCE_TIME avgTimePerFrame;
    DWORD bitRate, bitErrorRate;
    if (toVih2) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(input.pbFormat);
      avgTimePerFrame = vih->AvgTimePerFrame;
      bitRate = vih->dwBitRate;
      bitErrorRate = vih->dwBitErrorRate;
      auto* out = reinterpret_cast<VIDEOINFOHEADER2*>(block);
      out->bmiHeader = *inHeader;
      out->AvgTimePerFrame = avgTimePerFrame;
      out->dwBitRate = bitRate;
      out->dwBitErrorRate = bitErrorRate;
      out->rcSource = frame;
      out->rcTarget = frame;
    } else {
      const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(input.pbFormat);
      auto* out = reinterpret_cast<VIDEOINFOHEADER*>(block);
      out->bmiHeader = *inHeader;
      out->AvgTimePerFrame = vih2->AvgTimePerFrame;
      out->dwBitRate = vih2->dwBitRate;
      out->dwBitErrorRate = vih2->dwBitErrorRate;
      out->rcSource = frame;
      out->rcTarget = frame;
    }
    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetFormatType(toVih2 ? &FORMAT_VideoInfo2 : &FORMAT_VideoInfo);
    pMediaType->SetTemporalCompression(FALSE);
  }

  BITMAPINFOHEADER* header = VideoHeader(*pMediaType);
  if (!header) return E_UNEXPECTED;
  switch (iPosition / 2) {
    case 0:
      header->biBitCount = 16;
      header->biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
      pMediaType->SetSubtype(&MEDIASUBTYPE_YUY2);
      break;
    case 1:
      header->biBitCount = 12;
      header->biCompression = MAKEFOURCC('Y', 'V', '1', '2');
      pMediaType->SetSubtype(&MEDIASUBTYPE_YV12);
      break;
    default:
      header->biBitCount = 16;
      header->biCompression = MAKEFOURCC('H', 'D', 'Y', 'C');
      pMediaType->SetSubtype(&MEDIASUBTYPE_HDYC);
      break;
  }
  // The size of the frame as Transform writes it: rows of the bitmap's own stride.
  FrameLayout layout;
  if (!ComputeLayout(input, *pMediaType, &layout)) return E_UNEXPECTED;
  header->biSizeImage = static_cast<DWORD>(layout.outputBytes);
  pMediaType->SetSampleSize(static_cast<ULONG>(layout.outputBytes));
  return S_OK;
}

HRESULT CRgbToYuvFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (!pAllocator || !pProperties) return E_POINTER;
  const CMediaType& output = m_pOutput->CurrentMediaType();
  const BITMAPINFOHEADER* header = VideoHeader(output);
  if (!header) return VFW_E_INVALIDMEDIATYPE;
  int64_t minimum = DibBytes(std::llabs(static_cast<int64_t>(header->biWidth)),
                             std::llabs(static_cast<int64_t>(header->biHeight)), header->biBitCount);
  FrameLayout layout;
  if (ComputeLayout(m_pInput->CurrentMediaType(), output, &layout))
    minimum = std::max(minimum, layout.outputBytes);
  if (minimum < 0) return E_FAIL;

  ALLOCATOR_PROPERTIES request = *pProperties;
  request.cbBuffer = std::max<LONG>(request.cbBuffer, static_cast<LONG>(minimum));
  if (request.cBuffers == 0) request.cBuffers = 1;
  if (request.cbAlign == 0) request.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAllocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CRgbToYuvFilter::CheckConnect(PIN_DIRECTION direction, IPin* pPin) {
  if (direction != PINDIR_INPUT || !pPin) return S_OK;
  PIN_INFO pinInfo{};
  if (FAILED(pPin->QueryPinInfo(&pinInfo))) return S_OK;
  com::ComPtr<IBaseFilter> upstream;
  upstream.Attach(pinInfo.pFilter);
  if (!upstream) return S_OK;
  FILTER_INFO filterInfo{};
  if (FAILED(upstream->QueryFilterInfo(&filterInfo))) return S_OK;
  if (filterInfo.pGraph) filterInfo.pGraph->Release();
  const std::u16string_view name(
      filterInfo.achName, std::find(std::begin(filterInfo.achName), std::end(filterInfo.achName), u'\0') -
                              std::begin(filterInfo.achName));
  return name.find(kRefusedUpstreamName) == std::u16string_view::npos ? S_OK : E_FAIL;
}

HRESULT CRgbToYuvFilter::StartStreaming() {
  m_hasStreamInputType = false;
  m_streamInputType.InitMediaType();
  return S_OK;
}

HRESULT CRgbToYuvFilter::CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut) {
  if (!pIn || !pOut) return E_POINTER;
  REFERENCE_TIME start = 0, stop = 0;
  // A start without a stop comes back with stop = start + 1, which the output keeps.
  if (SUCCEEDED(pIn->GetTime(&start, &stop))) {
    pOut->SetTime(&start, &stop);
  } else {
    pOut->SetTime(nullptr, nullptr);
  }
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (pIn->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
    pOut->SetMediaTime(&mediaStart, &mediaStop);
  } else {
    pOut->SetMediaTime(nullptr, nullptr);
  }
  BOOL sync = FALSE, preroll = FALSE, discontinuity = FALSE;
  if (FAILED(CopyFlag(pIn->IsSyncPoint(), &sync)) || FAILED(CopyFlag(pIn->IsPreroll(), &preroll)) ||
      FAILED(CopyFlag(pIn->IsDiscontinuity(), &discontinuity)))
    return E_UNEXPECTED;
  pOut->SetSyncPoint(sync);
  pOut->SetPreroll(preroll);
  pOut->SetDiscontinuity(discontinuity);
  return S_OK;
}

HRESULT CRgbToYuvFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  if (!pIn || !pOut) return E_POINTER;
  HRESULT hr = CopySampleProperties(pIn, pOut);
  if (FAILED(hr)) return hr;

  // Anything that cannot be converted whole is dropped (S_FALSE), never delivered half-done.
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst)) || !src || !dst) return S_FALSE;
  const LONG inLength = pIn->GetActualDataLength();
  const LONG outSize = pOut->GetSize();
  if (inLength <= 0 || pIn->GetSize() <= 0 || outSize <= 0) return S_FALSE;

  if (!m_pInput || !m_pOutput) return S_FALSE;
  AM_MEDIA_TYPE* changed = nullptr;
  if (pIn->GetMediaType(&changed) == S_OK && changed) {
    const dshow::MediaTypePtr owned(changed);
    HRESULT hrCopy = S_OK;
    CMediaType type(*changed, &hrCopy);
    if (FAILED(hrCopy)) return S_FALSE;
    m_streamInputType = std::move(type);
    m_hasStreamInputType = true;
  }
  const CMediaType& inputType = m_hasStreamInputType ? m_streamInputType : m_pInput->CurrentMediaType();
  FrameLayout f;
  if (!ComputeLayout(inputType, m_pOutput->CurrentMediaType(), &f)) return S_FALSE;
  if (inLength < f.inputBytes || outSize < f.outputBytes) return S_FALSE;

  // Bottom-up input: its last row in memory is the top of the picture, so the converters walk it
  // upwards with a negative step and write top-down output in one pass.
  const BYTE* top = src + (f.height - 1) * f.inputStride;
  const auto upStep = static_cast<int32_t>(-f.inputStride);
  const auto outStride = static_cast<int32_t>(f.outputStride);
  const bool rgb24 = f.inputPixelBytes == 3;
  int32_t status = StatusOk;
  switch (f.kind) {
    case OutputKind::Yuy2:
      status = rgb24 ? BgrToYuy2(top, upStep, dst, outStride, f.width, f.height)
                     : BgraToYuy2(top, upStep, dst, outStride, f.width, f.height);
      break;
    case OutputKind::Hdyc:
      status = rgb24 ? BgrToHdyc(top, upStep, dst, outStride, f.width, f.height)
                     : BgraToHdyc(top, upStep, dst, outStride, f.width, f.height);
      break;
    case OutputKind::Yv12: {
      // Pairs of pixels and rows make the chroma; a picture without one has nothing to show.
      if (f.width < 2 || f.height < 2) return S_FALSE;
      status = ConvertRowsToYv12(top, upStep, f.inputPixelBytes, dst, f.width, f.height, 0, f.height);
      break;
    }
  }
  if (status < 0) return S_FALSE;
  return pOut->SetActualDataLength(static_cast<LONG>(f.outputBytes));
}

}  // namespace chromashift
