// The DXGI 1.1 objects: factory, adapters, outputs, devices, resources and surfaces.
#pragma once

#include "com/unknown.h"
#include "dxgi/dxgi_types.h"

// Each identifier is attached to its interface by the COM_DECLARE_IID after the struct, so
// GetParent, GetDevice and the factory are asked for objects by these values.
DEFINE_GUID(IID_IDXGIObject, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e);
DEFINE_GUID(IID_IDXGIDeviceSubObject, 0x3d3e0379, 0xf9de, 0x4d58, 0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1,
            0xa6);
DEFINE_GUID(IID_IDXGIResource, 0x035f3ab4, 0x482e, 0x4e50, 0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b);
DEFINE_GUID(IID_IDXGISurface, 0xcafcb56c, 0x6ac3, 0x4889, 0xbf, 0x47, 0x9e, 0x23, 0xbb, 0xd2, 0x60, 0xec);
DEFINE_GUID(IID_IDXGISurface1, 0x4ae63092, 0x6327, 0x4c1b, 0x80, 0xae, 0xbf, 0xe1, 0x2e, 0xa3, 0x2b, 0x86);
DEFINE_GUID(IID_IDXGIOutput, 0xae02eedb, 0xc735, 0x4690, 0x8d, 0x52, 0x5a, 0x8d, 0xc2, 0x02, 0x13, 0xaa);
DEFINE_GUID(IID_IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0);
DEFINE_GUID(IID_IDXGIAdapter1, 0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05);
DEFINE_GUID(IID_IDXGIDevice, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c);
DEFINE_GUID(IID_IDXGIDevice1, 0x77db970f, 0x6276, 0x48ba, 0xba, 0x28, 0x07, 0x01, 0x43, 0xb4, 0x39, 0x2c);
DEFINE_GUID(IID_IDXGIFactory, 0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69);
DEFINE_GUID(IID_IDXGIFactory1, 0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87);

// The order of the methods in each struct fixes the order of its virtual table. Inserting or
// reordering a method breaks every caller compiled against the old order, so new methods go only
// at the end of the most derived interface.
struct IDXGIObject : IUnknown {
  STDMETHOD(SetPrivateData)(REFGUID Name, UINT DataSize, const void* pData) PURE;
  STDMETHOD(SetPrivateDataInterface)(REFGUID Name, const IUnknown* pUnknown) PURE;
  STDMETHOD(GetPrivateData)(REFGUID Name, UINT* pDataSize, void* pData) PURE;
  // Writes the parent, if any, through ppParent as the interface named by riid.
  STDMETHOD(GetParent)(REFIID riid, void** ppParent) PURE;

 protected:
  // As with every interface here, the protected destructor forbids delete through the interface,
  // so objects end only by Release.
  ~IDXGIObject() = default;
};
COM_DECLARE_IID(IDXGIObject, IID_IDXGIObject);

struct IDXGIDeviceSubObject : IDXGIObject {
  // Hands back the creating device as the interface named by riid.
  STDMETHOD(GetDevice)(REFIID riid, void** ppDevice) PURE;

 protected:
  ~IDXGIDeviceSubObject() = default;
};
COM_DECLARE_IID(IDXGIDeviceSubObject, IID_IDXGIDeviceSubObject);

struct IDXGIResource : IDXGIDeviceSubObject {
  // Writes the resource's usage through pUsage.
  STDMETHOD(GetUsage)(UINT* pUsage) PURE;

 protected:
  ~IDXGIResource() = default;
};
COM_DECLARE_IID(IDXGIResource, IID_IDXGIResource);

struct IDXGISurface : IDXGIDeviceSubObject {
  // Fills in width, height, format and sample count.
  STDMETHOD(GetDesc)(DXGI_SURFACE_DESC* pDesc) PURE;
  // Only a CPU-readable (staging) surface maps; DXGI_ERROR_INVALID_CALL otherwise or when mapped already.
  STDMETHOD(Map)(DXGI_MAPPED_RECT* pLockedRect, UINT MapFlags) PURE;
  // Closes a successful Map. It is called once for each Map before the surface is mapped again,
  // since a second Map on a mapped surface fails.
  STDMETHOD(Unmap)() PURE;

 protected:
  ~IDXGISurface() = default;
};
COM_DECLARE_IID(IDXGISurface, IID_IDXGISurface);

// Adds no methods of its own. The struct exists to carry its own IID through COM_DECLARE_IID.
struct IDXGISurface1 : IDXGISurface {
 protected:
  ~IDXGISurface1() = default;
};
COM_DECLARE_IID(IDXGISurface1, IID_IDXGISurface1);

struct IDXGIOutput : IDXGIObject {
  // Read when called: desktop coordinates and rotation follow the display as it is now.
  STDMETHOD(GetDesc)(DXGI_OUTPUT_DESC* pDesc) PURE;

 protected:
  ~IDXGIOutput() = default;
};
COM_DECLARE_IID(IDXGIOutput, IID_IDXGIOutput);

struct IDXGIAdapter : IDXGIObject {
  // DXGI_ERROR_NOT_FOUND past the last output.
  STDMETHOD(EnumOutputs)(UINT Output, IDXGIOutput** ppOutput) PURE;
  // Fills in the adapter description without the Flags field that GetDesc1 adds.
  STDMETHOD(GetDesc)(DXGI_ADAPTER_DESC* pDesc) PURE;

 protected:
  ~IDXGIAdapter() = default;
};
COM_DECLARE_IID(IDXGIAdapter, IID_IDXGIAdapter);

struct IDXGIAdapter1 : IDXGIAdapter {
  // Like GetDesc, and also reports Flags, made of DXGI_ADAPTER_FLAG bits.
  STDMETHOD(GetDesc1)(DXGI_ADAPTER_DESC1* pDesc) PURE;

 protected:
  ~IDXGIAdapter1() = default;
};
COM_DECLARE_IID(IDXGIAdapter1, IID_IDXGIAdapter1);

struct IDXGIDevice : IDXGIObject {
  // Returns the adapter the device was created on.
  STDMETHOD(GetAdapter)(IDXGIAdapter** pAdapter) PURE;

 protected:
  ~IDXGIDevice() = default;
};
COM_DECLARE_IID(IDXGIDevice, IID_IDXGIDevice);

struct IDXGIDevice1 : IDXGIDevice {
  // Sets how many frames may be queued ahead; GetMaximumFrameLatency reads it back.
  STDMETHOD(SetMaximumFrameLatency)(UINT MaxLatency) PURE;
  STDMETHOD(GetMaximumFrameLatency)(UINT* pMaxLatency) PURE;

 protected:
  ~IDXGIDevice1() = default;
};
COM_DECLARE_IID(IDXGIDevice1, IID_IDXGIDevice1);

struct IDXGIFactory : IDXGIObject {
  // Counts adapters from 0. Callers step Adapter upward until the call fails.
  STDMETHOD(EnumAdapters)(UINT Adapter, IDXGIAdapter** ppAdapter) PURE;

 protected:
  ~IDXGIFactory() = default;
};
COM_DECLARE_IID(IDXGIFactory, IID_IDXGIFactory);

struct IDXGIFactory1 : IDXGIFactory {
  // DXGI_ERROR_NOT_FOUND past the last adapter.
  STDMETHOD(EnumAdapters1)(UINT Adapter, IDXGIAdapter1** ppAdapter) PURE;
  // FALSE once the display set has changed since the factory was made.
  STDMETHOD_(BOOL, IsCurrent)() PURE;

 protected:
  ~IDXGIFactory1() = default;
};
COM_DECLARE_IID(IDXGIFactory1, IID_IDXGIFactory1);

// Adapters and outputs of the display backend in use (see dxgi/display_backend.h).
HRESULT CreateDXGIFactory1(REFIID riid, void** ppFactory);
