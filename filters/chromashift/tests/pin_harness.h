// Driving the converter without a graph manager: the RGB types sources offer, and the shared
// source-filter-sink chain with a sink that accepts video and a source that asks for one frame's
// worth of buffer unless told otherwise.
#pragma once

#include <streams.h>

#include <dshow_testing/pin_chain.h>
#include <dshow_testing/recording_sink.h>
#include <dshow_testing/test_source.h>

#include <cstdlib>

namespace chromashift::harness {

inline CMediaType MakeRgbType(const GUID& subtype, LONG width, LONG height, bool vih2 = false,
                              REFERENCE_TIME avgTimePerFrame = 400000) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  const WORD bits = subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
  const LONG stride = ((std::abs(width) * bits + 31) / 32) * 4;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bits;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(stride * std::abs(height));
  const RECT frame{0, 0, std::abs(width), std::abs(height)};
  if (vih2) {
    VIDEOINFOHEADER2 vih{};
    vih.rcSource = frame;
    vih.rcTarget = frame;
    vih.dwBitRate = 1234;
    vih.dwBitErrorRate = 5;
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.dwPictAspectRatioX = 4;
    vih.dwPictAspectRatioY = 3;
    vih.bmiHeader = header;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  } else {
    VIDEOINFOHEADER vih{};
    vih.rcSource = frame;
    vih.rcTarget = frame;
    vih.dwBitRate = 1234;
    vih.dwBitErrorRate = 5;
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader = header;
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  }
  mt.SetSampleSize(header.biSizeImage);
  return mt;
}

inline const BITMAPINFOHEADER* HeaderOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

using Frame = dshow_testing::PlannedSample;
using dshow_testing::Received;

// The source's pin asks for one frame's worth when given no buffer size.
using dshow_testing::TestSource;

class RecordingSink : public dshow_testing::RecordingSink {
 public:
  RecordingSink() : dshow_testing::RecordingSink(MEDIATYPE_Video) {}
};

class Chain : public dshow_testing::PinChain {
 public:
  explicit Chain(CTransformFilter* filter) : PinChain(filter, MEDIATYPE_Video) {}
};

}  // namespace chromashift::harness
