/*
 * Keeps the last presented frame for each window and the injected fault settings behind one mutex,
 * in a single static created on first use. Present overwrites a window's frame and counts its
 * presentations. ReadPresentedFrame returns a copy, or a default frame for a window never
 * presented.
 */
#include "memory_surface.h"

#include <map>
#include <mutex>

namespace d2d {
namespace {

struct Store {
  std::mutex mutex;
  std::map<HWND, PresentedFrame> frames;
  Faults faults;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

void Present(HWND window, int width, int height, const std::vector<uint32_t>& pixels) {
  std::lock_guard lock(store().mutex);
  PresentedFrame& frame = store().frames[window];
  frame.width = width;
  frame.height = height;
  frame.pixels = pixels;
  ++frame.presentations;
}

PresentedFrame ReadPresentedFrame(HWND window) {
  std::lock_guard lock(store().mutex);
  auto it = store().frames.find(window);
  return it == store().frames.end() ? PresentedFrame{} : it->second;
}

void InjectFaults(const Faults& faults) {
  std::lock_guard lock(store().mutex);
  store().faults = faults;
}

void ResetFaults() {
  InjectFaults(Faults{});
}

bool TakeFault(int Faults::*counter) {
  std::lock_guard lock(store().mutex);
  int& left = store().faults.*counter;
  // A zero or negative count means no fault.
  if (left <= 0) return false;
  --left;
  return true;
}

bool Occluded() {
  std::lock_guard lock(store().mutex);
  return store().faults.occluded;
}

}  // namespace d2d
