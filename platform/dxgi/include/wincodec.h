// The Windows Imaging Component as the desktop capture uses it: bitmaps over memory and the bitmap
// scaler. Create the factory with CoCreateInstance(CLSID_WICImagingFactory, ...).
#pragma once

#include "com/unknown.h"

// The class identifier that pairs with IID_IWICImagingFactory below; the GUID values are used only
// as opaque keys, compared whole, and their bytes carry no meaning to this library.
DEFINE_GUID(CLSID_WICImagingFactory, 0xcacaf262, 0x9370, 0x4615, 0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c,
            0x0a);
DEFINE_GUID(IID_IWICImagingFactory, 0xec5ec8a9, 0xc395, 0x4314, 0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff,
            0x70);
DEFINE_GUID(IID_IWICBitmapSource, 0x00000120, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
DEFINE_GUID(IID_IWICBitmap, 0x00000121, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
DEFINE_GUID(IID_IWICBitmapScaler, 0x00000302, 0xa8f2, 0x4877, 0xba, 0x0a, 0xfd, 0x2b, 0x66, 0x45, 0xfb, 0x94);
DEFINE_GUID(GUID_WICPixelFormat32bppBGR, 0x6fddc324, 0x4e03, 0x4bfe, 0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9,
            0x0e);
DEFINE_GUID(GUID_WICPixelFormat32bppBGRA, 0x6fddc324, 0x4e03, 0x4bfe, 0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d,
            0xc9, 0x0f);
DEFINE_GUID(GUID_WICPixelFormat32bppRGBA, 0xf5c7ad2d, 0x6a8d, 0x43dd, 0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26,
            0x1a, 0xe9);

using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;

// A pixel rectangle given by its top-left corner and its extent, unlike RECT, which gives two
// corners; CopyPixels takes it to choose the part of the bitmap that is copied.
struct WICRect {
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

// The underlying type is UINT, so a mode passes straight through IWICBitmapScaler::Initialize;
// only the named values are defined.
enum WICBitmapInterpolationMode : UINT {
  WICBitmapInterpolationModeNearestNeighbor = 0,
  WICBitmapInterpolationModeLinear = 1,
  WICBitmapInterpolationModeCubic = 2,
  WICBitmapInterpolationModeFant = 3,
  WICBitmapInterpolationModeHighQualityCubic = 4,
};

// Failure codes of the imaging interfaces; for example, a second IWICBitmapScaler::Initialize
// answers WINCODEC_ERR_WRONGSTATE.
inline constexpr HRESULT WINCODEC_ERR_WRONGSTATE = hresult(0x88982F04);
inline constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = hresult(0x88982F05);
inline constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = hresult(0x88982F0C);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = hresult(0x88982F80);
inline constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = hresult(0x88982F8C);

// The read side that bitmaps and the scaler share. Because a scaler is itself a source, its output
// is read with CopyPixels and can also be passed as the input of another scaler.
struct IWICBitmapSource : IUnknown {
  STDMETHOD(GetSize)(UINT* puiWidth, UINT* puiHeight) PURE;
  STDMETHOD(GetPixelFormat)(WICPixelFormatGUID* pPixelFormat) PURE;
  STDMETHOD(GetResolution)(double* pDpiX, double* pDpiY) PURE;
  // prc null: the whole bitmap. Rows cbStride bytes apart; cbBufferSize must hold them all.
  STDMETHOD(CopyPixels)(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) PURE;

 protected:
  // The protected destructor stops code from deleting an interface pointer directly, so an
  // object's life can end only through IUnknown::Release.
  ~IWICBitmapSource() = default;
};
COM_DECLARE_IID(IWICBitmapSource, IID_IWICBitmapSource);

struct IWICBitmap : IWICBitmapSource {
  // Only a bitmap made from memory accepts a new resolution; a scaler reports the resolution of
  // its source and offers no setter.
  STDMETHOD(SetResolution)(double dpiX, double dpiY) PURE;

 protected:
  ~IWICBitmap() = default;
};
COM_DECLARE_IID(IWICBitmap, IID_IWICBitmap);

struct IWICBitmapScaler : IWICBitmapSource {
  // Once only (WINCODEC_ERR_WRONGSTATE after); nearest neighbour whatever the mode asked.
  STDMETHOD(Initialize)
  (IWICBitmapSource* pISource, UINT uiWidth, UINT uiHeight, WICBitmapInterpolationMode mode) PURE;

 protected:
  ~IWICBitmapScaler() = default;
};
COM_DECLARE_IID(IWICBitmapScaler, IID_IWICBitmapScaler);

// These interfaces allow one order of use: CreateBitmapFromMemory with a 32-bit format, then
// CreateBitmapScaler, then Initialize with that bitmap and the target size, then CopyPixels from
// the scaler.
struct IWICImagingFactory : IUnknown {
  // 32-bit formats only; the pixels are copied into the new bitmap.
  STDMETHOD(CreateBitmapFromMemory)
  (UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat, UINT cbStride, UINT cbBufferSize,
   BYTE* pbBuffer, IWICBitmap** ppIBitmap) PURE;
  STDMETHOD(CreateBitmapScaler)(IWICBitmapScaler** ppIBitmapScaler) PURE;

 protected:
  ~IWICImagingFactory() = default;
};
COM_DECLARE_IID(IWICImagingFactory, IID_IWICImagingFactory);
