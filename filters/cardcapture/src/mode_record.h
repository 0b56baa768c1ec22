// A display mode that a card's input signal was detected in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <objbase.h>

namespace cardcapture {

// The record IKQDecklinkSource::GetModeInfo fills; the name is the caller's to free.
struct DecklinkModeInfo {
  BSTR name;
  int32_t width;
  int32_t height;
  double frameRate;  // frames per second
  uint32_t displayMode;
  uint32_t pixelFormat;
};
static_assert(offsetof(DecklinkModeInfo, width) == sizeof(BSTR));
static_assert(offsetof(DecklinkModeInfo, frameRate) == sizeof(BSTR) + 8);
static_assert(offsetof(DecklinkModeInfo, displayMode) == sizeof(BSTR) + 16);
static_assert(sizeof(DecklinkModeInfo) == sizeof(BSTR) + 24);

struct ModeRecord {
  ModeRecord() = default;
  ModeRecord(const ModeRecord&) = delete;
  ModeRecord& operator=(const ModeRecord&) = delete;
  ModeRecord(ModeRecord&& o) noexcept : ModeRecord() { *this = std::move(o); }
  ModeRecord& operator=(ModeRecord&& o) noexcept {
    std::swap(name, o.name);
    width = o.width;
    height = o.height;
    frameRate = o.frameRate;
    displayMode = o.displayMode;
    pixelFormat = o.pixelFormat;
    return *this;
  }
  ~ModeRecord() { SysFreeString(name); }
  // A copy with a name of its own; false when the name cannot be allocated.
  bool CopyTo(ModeRecord& out) const {
    BSTR copy = name ? SysAllocString(name) : nullptr;
    if (name && !copy) return false;
    SysFreeString(out.name);
    out.name = copy;
    out.width = width;
    out.height = height;
    out.frameRate = frameRate;
    out.displayMode = displayMode;
    out.pixelFormat = pixelFormat;
    return true;
  }

  BSTR name = nullptr;  // from the driver, owned
  int32_t width = 0;
  int32_t height = 0;
  double frameRate = 0;
  uint32_t displayMode = 0;
  uint32_t pixelFormat = 0;
};

}  // namespace cardcapture
