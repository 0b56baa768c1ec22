// One capture pass: the desktop picture from the process's engine, cropped to the capture
// rectangle and turned into a bottom-up RGB24 frame with DIB row padding.
#pragma once

#include <windows.h>

#include <vector>

namespace deskgrab {

struct CaptureSettings {
  int display_index = 0;
  bool draw_pointer = true;
  RECT rect{};  // in desktop-picture coordinates
};

// The frame a pass builds: width x height pixels, 24 bits, rows bottom-up, each row padded to a DWORD.
struct FrameFormat {
  int width = 0;
  int height = 0;
  static DWORD Stride(int width) { return (static_cast<DWORD>(width) * 3 + 3) & ~3u; }
  DWORD Stride() const { return Stride(width); }
  size_t Bytes() const { return static_cast<size_t>(Stride()) * static_cast<size_t>(height); }
};

class DesktopCapture {
 public:
  // Grabs the desktop into the capture side's own buffer. `initialise` first points the engine at
  // settings.display_index (and throws away the grab that follows, as a new duplication's first
  // frame may be partial). An engine that another caller re-pointed since the last grab is made to
  // duplicate afresh, so that the next grab shows the whole new picture rather than only what
  // changed. The caller holds the engine's lock across the call.
  void Grab(const CaptureSettings& settings, bool initialise);

  // Builds `frame` (resized to format.Bytes()) from the last grab: the capture rectangle's picture
  // placed at the frame's top-left, upright, everything the rectangle does not cover black. A grab
  // that showed no display gives a black frame.
  void Build(const RECT& rect, const FrameFormat& format, std::vector<BYTE>* frame);

  int GrabbedWidth() const { return width_; }
  int GrabbedHeight() const { return height_; }

 private:
  std::vector<BYTE> desktop_;  // 32-bit, top-down, the engine's init-time size
  std::vector<BYTE> crop_;     // 32-bit, the capture rectangle's size
  // Where the engine pointed at the last grab: when someone else re-points it, the picture kept
  // from before shows the wrong display.
  int mode_ = -1;
  RECT bounds_{};
  int width_ = 0;
  int height_ = 0;
};

}  // namespace deskgrab
