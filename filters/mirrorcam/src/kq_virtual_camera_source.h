// The virtual camera source's own control interface: the size it expects from the sink, and
// locking the pin to the format last set on it.
#pragma once

#include <dshow.h>

namespace mirrorcam {

// {9D91D91F-3D2A-4127-9719-AF39DAD4A473}
DEFINE_GUID(IID_IKQVirtualCameraSource, 0x9D91D91F, 0x3D2A, 0x4127, 0x97, 0x19, 0xAF, 0x39, 0xDA, 0xD4, 0xA4,
            0x73);

struct IKQVirtualCameraSource : IUnknown {
  // The frame size the shared memory carries; the output goes back to YUY2 and the reader
  // attaches again. Always S_OK.
  STDMETHOD(SetInputSize)(int width, int height) PURE;
  // From now on the pin offers only the type stored on it.
  STDMETHOD(SetInputFlag)() PURE;

 protected:
  ~IKQVirtualCameraSource() = default;  // released, never deleted
};

}  // namespace mirrorcam

COM_DECLARE_IID(mirrorcam::IKQVirtualCameraSource, mirrorcam::IID_IKQVirtualCameraSource);
