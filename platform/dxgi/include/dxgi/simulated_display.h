// The simulated display set: adapters, outputs and a pointer described by the test, with faults to
// inject and a virtual clock, so that waits for a still desktop take no real time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dxgi/dxgi_types.h"

namespace dxgi::sim {

struct PointerShape {
  UINT type = 0;  // DXGI_OUTDUPL_POINTER_SHAPE_TYPE
  UINT width = 0;
  UINT height = 0;  // monochrome: both masks
  UINT pitch = 0;
  POINT hot_spot{};
  std::vector<BYTE> data;  // what GetFramePointerShape hands out
};

struct Pointer {
  bool visible = false;
  POINT position{};  // desktop coordinates of the shape's top-left
  PointerShape shape;
};

struct Output {
  std::u16string name;
  RECT desktop{};  // desktop coordinates
  bool attached = true;
  DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
  bool primary = false;
  // The picture as the user sees it (upright), desktop width x height pixels of B, G, R, X, rows
  // top-down; missing pixels are black. The duplicated surface holds it in the panel's own orientation.
  std::vector<std::uint32_t> pixels;
  // Faults.
  SIZE surface_size{};          // when not 0 x 0: the duplicated surface's size, whatever the desktop says
  bool fail_duplicate = false;  // DuplicateOutput answers E_ACCESSDENIED
};

struct Adapter {
  std::u16string description;
  std::vector<Output> outputs;
  bool fail_device = false;  // D3D11CreateDevice answers DXGI_ERROR_UNSUPPORTED for this adapter
};

struct DisplaySet {
  std::vector<Adapter> adapters;
  Pointer pointer;
  bool fail_factory = false;          // CreateDXGIFactory1 answers E_FAIL
  bool fail_imaging_factory = false;  // creating the imaging factory answers E_FAIL
  int more_data = 0;  // this many GetFramePointerShape calls answer DXGI_ERROR_MORE_DATA whatever the size
};

// Selects the simulated backend with this display set. Every output presents a first frame to each
// new duplication; after that only outputs whose picture, place or rotation changed (or over which the
// pointer moved or changed) present a new one.
void Use(DisplaySet set);
// Changes the set in place; outputs that changed present a new frame as above.
void Modify(const std::function<void(DisplaySet&)>& change);
// The next `count` acquisitions on that output time out after their full wait.
void TimeOut(size_t adapter, size_t output, int count);
// Every duplication of that output made so far answers DXGI_ERROR_ACCESS_LOST from now on.
void LoseAccess(size_t adapter, size_t output);
// The virtual clock in milliseconds: waits for a frame that does not come advance it by their time-out.
std::uint64_t NowMs();

}  // namespace dxgi::sim
