// Direct3D 11 as the desktop copy uses it: a device per adapter, its immediate context, 2-D textures
// (staging ones readable by the CPU) and CopyResource.
#pragma once

#include "dxgi/dxgi_interfaces.h"

// Each identifier is bound to its interface by the COM_DECLARE_IID after that struct. Keep each
// value paired with the interface it is declared for.
DEFINE_GUID(IID_ID3D11DeviceChild, 0x1841e5c8, 0x16b0, 0x489b, 0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde,
            0xae);
DEFINE_GUID(IID_ID3D11Resource, 0xdc8e63f3, 0xd12b, 0x4952, 0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d);
DEFINE_GUID(IID_ID3D11Texture2D, 0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c);
DEFINE_GUID(IID_ID3D11DeviceContext, 0xc0bfa96c, 0xe089, 0x44fb, 0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90,
            0xda);
DEFINE_GUID(IID_ID3D11Device, 0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40);

// The values follow Direct3D's own numbering. D3D11CreateDevice takes UNKNOWN whenever an adapter
// is passed.
enum D3D_DRIVER_TYPE : UINT {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
  D3D_DRIVER_TYPE_REFERENCE = 2,
  D3D_DRIVER_TYPE_NULL = 3,
  D3D_DRIVER_TYPE_SOFTWARE = 4,
  D3D_DRIVER_TYPE_WARP = 5,
};

// The major version sits in bits 12 to 15 and the minor in bits 8 to 11. For example, 0xa100 is
// 10.1 and 0xb000 is 11.0, so comparing levels numerically orders them by version.
enum D3D_FEATURE_LEVEL : UINT {
  D3D_FEATURE_LEVEL_9_1 = 0x9100,
  D3D_FEATURE_LEVEL_10_0 = 0xa000,
  D3D_FEATURE_LEVEL_10_1 = 0xa100,
  D3D_FEATURE_LEVEL_11_0 = 0xb000,
};

// Passed as the SDKVersion argument of D3D11CreateDevice.
inline constexpr UINT D3D11_SDK_VERSION = 7;

// A texture the CPU reads back is made with STAGING here and D3D11_CPU_ACCESS_READ in
// CPUAccessFlags.
enum D3D11_USAGE : UINT {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

// These are bits, OR-ed together into D3D11_TEXTURE2D_DESC::CPUAccessFlags.
enum D3D11_CPU_ACCESS_FLAG : UINT { D3D11_CPU_ACCESS_WRITE = 0x10000, D3D11_CPU_ACCESS_READ = 0x20000 };

enum D3D11_RESOURCE_DIMENSION : UINT {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

// Given as MapType to ID3D11DeviceContext::Map.
enum D3D11_MAP : UINT {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

// The fields and their order must match the Direct3D layout, since callers fill this struct by
// position.
struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};
// Eleven 4-byte fields: Width through Format is five, SampleDesc is two and the last four flags
// and usage fields make eleven, so 11 × 4 = 44. This holds only while every enum here keeps its
// UINT base.
static_assert(sizeof(D3D11_TEXTURE2D_DESC) == 44);

// pSysMem holds rows SysMemPitch bytes apart.
struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};

// Rows of pData lie RowPitch bytes apart, so a reader steps by RowPitch rather than by Width × 4.
struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};

struct ID3D11Device;

// The protected non-virtual destructors in these interfaces forbid delete through an interface
// pointer. The objects end only through Release.
struct ID3D11DeviceChild : IUnknown {
  STDMETHOD_(void, GetDevice)(ID3D11Device** ppDevice) PURE;

 protected:
  ~ID3D11DeviceChild() = default;
};
COM_DECLARE_IID(ID3D11DeviceChild, IID_ID3D11DeviceChild);

struct ID3D11Resource : ID3D11DeviceChild {
  STDMETHOD_(void, GetType)(D3D11_RESOURCE_DIMENSION* pResourceDimension) PURE;

 protected:
  ~ID3D11Resource() = default;
};
COM_DECLARE_IID(ID3D11Resource, IID_ID3D11Resource);

struct ID3D11Texture2D : ID3D11Resource {
  STDMETHOD_(void, GetDesc)(D3D11_TEXTURE2D_DESC* pDesc) PURE;

 protected:
  ~ID3D11Texture2D() = default;
};
COM_DECLARE_IID(ID3D11Texture2D, IID_ID3D11Texture2D);

struct ID3D11DeviceContext : ID3D11DeviceChild {
  // Copies when both are 2-D textures of one size and format and the destination is not the
  // source; otherwise does nothing, as Direct3D does.
  STDMETHOD_(void, CopyResource)(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) PURE;
  // Each successful Map is paired with an Unmap of the same resource and subresource.
  STDMETHOD(Map)
  (ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
   D3D11_MAPPED_SUBRESOURCE* pMappedResource) PURE;
  STDMETHOD_(void, Unmap)(ID3D11Resource* pResource, UINT Subresource) PURE;

 protected:
  ~ID3D11DeviceContext() = default;
};
COM_DECLARE_IID(ID3D11DeviceContext, IID_ID3D11DeviceContext);

// Derives from IUnknown directly, not from ID3D11DeviceChild, because the device is the parent of
// the children.
struct ID3D11Device : IUnknown {
  // 2-D textures of one mip level and one slice, single-sampled, in a 32-bit format.
  STDMETHOD(CreateTexture2D)
  (const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
   ID3D11Texture2D** ppTexture2D) PURE;
  // Reports a D3D_FEATURE_LEVEL value, which can be compared numerically as shown above.
  STDMETHOD_(D3D_FEATURE_LEVEL, GetFeatureLevel)() PURE;
  STDMETHOD_(void, GetImmediateContext)(ID3D11DeviceContext** ppImmediateContext) PURE;

 protected:
  ~ID3D11Device() = default;
};
COM_DECLARE_IID(ID3D11Device, IID_ID3D11Device);

// The adapter must be one of ours (E_INVALIDARG otherwise) and the driver type then UNKNOWN.
HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT Flags,
                          const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                          ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                          ID3D11DeviceContext** ppImmediateContext);
