// The settings interfaces of the screen capture filter, as hosts call them. Method order is part of
// each interface's binary contract.
#pragma once

#include <dshow.h>

namespace deskgrab {

DEFINE_GUID(IID_IKQScreenCapture, 0x259E0009, 0x9963, 0x4A71, 0x91, 0xAE, 0x34, 0xB9, 0x6D, 0x75, 0x48, 0x6F);
DEFINE_GUID(IID_IKQScreenCapture2, 0xBC91012D, 0x22E0, 0x4091, 0x8C, 0x0A, 0x39, 0x13, 0xBD, 0xAB, 0x8A,
            0x42);
DEFINE_GUID(IID_IKQScreenCapture3, 0x259E0009, 0x9963, 0x4A71, 0x91, 0xAE, 0x34, 0xB9, 0x6D, 0x75, 0x48,
            0x99);
DEFINE_GUID(IID_IKQScreenCaptureDD, 0xD612C76D, 0x4821, 0x4107, 0xA8, 0x3F, 0x63, 0x51, 0x2C, 0xE7, 0xEB,
            0xD7);

struct IKQScreenCapture : IUnknown {
  // 0.4 to 30 frames a second, only while stopped.
  STDMETHOD(SetFrameRate)(double fps) PURE;
  // The part of the desktop picture to deliver; it also sets the output size.
  STDMETHOD(SetCaptureRect)(int left, int top, int right, int bottom) PURE;
  STDMETHOD(SetCaptureCursor)(int draw) PURE;
  // 1 the primary display, 2 the first other display, 3 all displays, anything else none.
  STDMETHOD(SetDisplayIndex)(int index) PURE;

 protected:
  ~IKQScreenCapture() = default;
};

struct IKQScreenCapture2 : IUnknown {
  // While non-zero the last frame keeps being delivered.
  STDMETHOD(SetFreeze)(int freeze) PURE;
  STDMETHOD(EnableOption)() PURE;
  STDMETHOD(SetSourceObject)(IUnknown* object, int a, int b) PURE;
  STDMETHOD(SetIntOption)(int value) PURE;
  STDMETHOD(GetWindowClientSize)(HWND window, int* width, int* height) PURE;

 protected:
  ~IKQScreenCapture2() = default;
};

struct IKQScreenCapture3 : IUnknown {
  STDMETHOD(Reserved)() PURE;
  STDMETHOD(SetFrameRate)(double fps) PURE;
  STDMETHOD(SetCaptureRect)(int left, int top, int right, int bottom) PURE;
  STDMETHOD(SetCaptureCursor)(int draw) PURE;
  STDMETHOD(SetDisplayIndex)(int index) PURE;
  STDMETHOD(SetFreeze)(int freeze) PURE;
  STDMETHOD(EnableOption)() PURE;
  STDMETHOD(SetSourceObject)(IUnknown* object, int a, int b) PURE;
  STDMETHOD(SetIntOption)(int value) PURE;
  STDMETHOD(GetWindowClientSize)(HWND window, int* width, int* height) PURE;

 protected:
  ~IKQScreenCapture3() = default;
};

struct IKQScreenCaptureDD : IUnknown {
  // S_OK when the display index yields a picture that is not all black, else -1.
  STDMETHOD(TestDisplay)(int index) PURE;

 protected:
  ~IKQScreenCaptureDD() = default;
};

}  // namespace deskgrab

COM_DECLARE_IID(deskgrab::IKQScreenCapture, deskgrab::IID_IKQScreenCapture);
COM_DECLARE_IID(deskgrab::IKQScreenCapture2, deskgrab::IID_IKQScreenCapture2);
COM_DECLARE_IID(deskgrab::IKQScreenCapture3, deskgrab::IID_IKQScreenCapture3);
COM_DECLARE_IID(deskgrab::IKQScreenCaptureDD, deskgrab::IID_IKQScreenCaptureDD);
