// DXGI 1.2 desktop duplication: IDXGIOutput1::DuplicateOutput and IDXGIOutputDuplication.
#pragma once

#include "dxgi/dxgi_interfaces.h"

DEFINE_GUID(IID_IDXGIOutput1, 0x00cddea8, 0x939b, 0x4b83, 0xa3, 0x40, 0xa6, 0x85, 0x22, 0x66, 0x66, 0xcc);
DEFINE_GUID(IID_IDXGIOutputDuplication, 0x191cfac3, 0xa341, 0x470d, 0xb2, 0x6e, 0xa8, 0x64, 0xf4, 0x28, 0x31,
            0x9c);

enum DXGI_OUTDUPL_POINTER_SHAPE_TYPE : UINT {
  DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME = 1,    // AND mask over XOR mask, 1 bit a pixel
  DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR = 2,         // 32-bit B, G, R, A (straight alpha)
  DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR = 4,  // 32-bit, the top byte a mask: 0 replace, 0xFF XOR
};

struct DXGI_OUTDUPL_POINTER_POSITION {
  POINT Position;  // the pointer picture's top-left, relative to the output's top-left
  BOOL Visible;
};

struct DXGI_OUTDUPL_FRAME_INFO {
  LONGLONG LastPresentTime;      // 0 when only the pointer changed
  LONGLONG LastMouseUpdateTime;  // 0 when the pointer neither moved nor changed shape
  UINT AccumulatedFrames;
  BOOL RectsCoalesced;
  BOOL ProtectedContentMaskedOut;
  DXGI_OUTDUPL_POINTER_POSITION PointerPosition;
  UINT TotalMetadataBufferSize;
  UINT PointerShapeBufferSize;  // non-zero when a new shape is waiting for GetFramePointerShape
};

struct DXGI_OUTDUPL_POINTER_SHAPE_INFO {
  UINT Type;
  UINT Width;
  UINT Height;  // a monochrome shape's height counts both masks
  UINT Pitch;   // bytes from one row to the next
  POINT HotSpot;
};

struct DXGI_OUTDUPL_DESC {
  DXGI_MODE_DESC ModeDesc;
  DXGI_MODE_ROTATION Rotation;
  BOOL DesktopImageInSystemMemory;
};

struct DXGI_OUTDUPL_MOVE_RECT {
  POINT SourcePoint;
  RECT DestinationRect;
};

struct IDXGIOutputDuplication : IDXGIObject {
  STDMETHOD_(void, GetDesc)(DXGI_OUTDUPL_DESC* pDesc) PURE;
  // The first call after DuplicateOutput delivers the whole desktop at once; later calls wait for the
  // desktop or the pointer to change, up to the time-out (DXGI_ERROR_WAIT_TIMEOUT). A frame must be
  // released before the next is acquired (DXGI_ERROR_INVALID_CALL). Once DXGI_ERROR_ACCESS_LOST, always
  // DXGI_ERROR_ACCESS_LOST: the duplication has to be released and made again.
  STDMETHOD(AcquireNextFrame)
  (UINT TimeoutInMilliseconds, DXGI_OUTDUPL_FRAME_INFO* pFrameInfo, IDXGIResource** ppDesktopResource) PURE;
  STDMETHOD(GetFrameDirtyRects)
  (UINT DirtyRectsBufferSize, RECT* pDirtyRectsBuffer, UINT* pDirtyRectsBufferSizeRequired) PURE;
  STDMETHOD(GetFrameMoveRects)
  (UINT MoveRectsBufferSize, DXGI_OUTDUPL_MOVE_RECT* pMoveRectBuffer,
   UINT* pMoveRectsBufferSizeRequired) PURE;
  // The current pointer shape; DXGI_ERROR_MORE_DATA with the size required when the buffer is too small.
  STDMETHOD(GetFramePointerShape)
  (UINT PointerShapeBufferSize, void* pPointerShapeBuffer, UINT* pPointerShapeBufferSizeRequired,
   DXGI_OUTDUPL_POINTER_SHAPE_INFO* pPointerShapeInfo) PURE;
  STDMETHOD(MapDesktopSurface)(DXGI_MAPPED_RECT* pLockedRect) PURE;
  STDMETHOD(UnMapDesktopSurface)() PURE;
  STDMETHOD(ReleaseFrame)() PURE;

 protected:
  ~IDXGIOutputDuplication() = default;
};
COM_DECLARE_IID(IDXGIOutputDuplication, IID_IDXGIOutputDuplication);

struct IDXGIOutput1 : IDXGIOutput {
  // pDevice is the Direct3D device that will copy the frames; E_INVALIDARG when it is none of ours.
  STDMETHOD(DuplicateOutput)(IUnknown* pDevice, IDXGIOutputDuplication** ppOutputDuplication) PURE;

 protected:
  ~IDXGIOutput1() = default;
};
COM_DECLARE_IID(IDXGIOutput1, IID_IDXGIOutput1);
