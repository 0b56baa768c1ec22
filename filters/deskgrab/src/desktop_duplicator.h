// The desktop duplication engine: every desktop-attached output of every adapter, selected by a
// mode, composed into one 32-bit picture in desktop coordinates with the pointer drawn in.
//
// Modes: 1 the primary display, 2 the first display that is not primary, 3 every display; any other
// value selects nothing. Pixels are B, G, R, X; rows top-down.
//
// One engine serves the whole process (TheDesktopDuplicator). Every entry takes the engine's own lock,
// so the capture thread and a display test on another thread never interleave; Lock() holds it
// across a sequence of calls.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wincodec.h>

#include <memory>
#include <mutex>
#include <vector>

#include "output_duplication.h"
#include "pointer_shape.h"

namespace deskgrab {

class DesktopDuplicator {
 public:
  static constexpr UINT kDefaultAcquireTimeoutMs = 5000;

  DesktopDuplicator();
  ~DesktopDuplicator();
  DesktopDuplicator(const DesktopDuplicator&) = delete;
  DesktopDuplicator& operator=(const DesktopDuplicator&) = delete;

  // Stores the mode and computes the init-time bounds (empty when enumeration fails or nothing is
  // selected). Returns 0.
  int InitializeForDisplay(int index);

  // Composes the selected outputs into `buffer` (init-time width x height pixels, that width the row
  // stride) and reports that width and height. Writes nothing when `buffer_bytes` cannot hold the
  // picture, when the bounds cannot be computed, or when an output fails (other than by being still:
  // a still output keeps what the buffer shows of it). A desktop larger than the init-time bounds is
  // scaled down into them, keeping its aspect ratio, anchored top-left. Returns 0.
  int GrabFrame(BYTE* buffer, size_t buffer_bytes, int* width, int* height, bool draw_pointer);

  // Releases every duplication, the factories and the pointer shape; the mode, the init-time bounds
  // and the scaling buffer stay. The next grab or initialisation enumerates again.
  void ReleaseDuplication();

  RECT InitBounds() const;
  int Mode() const;
  // How long one output's frame is waited for in each grab.
  void SetAcquireTimeout(UINT milliseconds);
  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

 private:
  HRESULT EnumerateOutputs();
  std::vector<OutputDuplication> SelectOutputs();
  HRESULT GetDesktopBounds(RECT* bounds);
  HRESULT AcquireOutputFrame(const OutputDuplication& record, const RECT& desktop,
                             com::ComPtr<IDXGISurface1>* surface);
  bool IsPrimaryOutput(const OutputDuplication& record);
  // Draws the pointer into a frame of width x height pixels (row stride = width) whose top-left is
  // bounds' top-left in desktop coordinates, touching only pixels inside `clip` (frame coordinates).
  void DrawPointer(BYTE* frame, LONG width, LONG height, const RECT& bounds, const RECT& clip);
  void ReleaseAll();

  mutable std::recursive_mutex mutex_;
  com::ComPtr<IDXGIFactory1> factory_;
  std::vector<OutputDuplication> outputs_;
  int mode_ = 0;
  std::vector<BYTE> scaling_buffer_;
  RECT scaling_bounds_{};
  com::ComPtr<IWICImagingFactory> wic_factory_;
  ULONG_PTR gdiplus_token_ = 0;
  std::unique_ptr<PointerShape> pointer_;
  bool initialised_ = false;
  RECT init_bounds_{};
  UINT acquire_timeout_ms_ = kDefaultAcquireTimeoutMs;
};

// The process's one engine.
DesktopDuplicator& TheDesktopDuplicator();

}  // namespace deskgrab
