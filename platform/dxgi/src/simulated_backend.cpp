// The simulated display set: what tests describe, with injected faults and a virtual clock.
#include <algorithm>
#include <mutex>

#include "backend.h"
#include "dxgi/simulated_display.h"

namespace dxgi::detail {
namespace {

// Per-output counters that duplications compare with what they last saw.
struct OutputState {
  // Starts at 1 while a duplication's seen value starts at 0, so its first Acquire always yields a
  // frame.
  unsigned long long content_serial = 1;
  // Bumped by LoseAccess; a duplication made under another epoch gets DXGI_ERROR_ACCESS_LOST.
  unsigned long long epoch = 0;
  // Acquires still to time out on purpose, even when there is a change.
  int timeouts = 0;
};

struct State {
  std::mutex mutex;
  sim::DisplaySet set;
  // Shaped like set.adapters and their outputs; Resize must follow any change to set.
  std::vector<std::vector<OutputState>> outputs;
  std::uint64_t clock_ms = 0;
  // Factories compare this through Generation; it starts at 1 and rises on layout changes and on
  // every Use.
  unsigned long long generation = 1;
  unsigned long long pointer_serial = 1;
  unsigned long long shape_serial = 1;

  State() {
    // Until a test says otherwise: one adapter with one black 1920 x 1080 primary display.
    sim::Output out;
    out.name = u"\\\\.\\DISPLAY1";
    out.desktop = {0, 0, 1920, 1080};
    out.primary = true;
    set.adapters.push_back({u"Simulated display adapter", {out}, false});
    Resize();
  }
  void Resize() {
    outputs.resize(set.adapters.size());
    for (size_t a = 0; a < set.adapters.size(); ++a) outputs[a].resize(set.adapters[a].outputs.size());
  }
  const sim::Output* Find(size_t a, size_t o) const {
    return a < set.adapters.size() && o < set.adapters[a].outputs.size() ? &set.adapters[a].outputs[o]
                                                                         : nullptr;
  }
};

State& state() {
  static State* s = new State;  // lives for the process: duplications may outlive static destruction
  return *s;
}

HMONITOR MonitorHandle(size_t adapter, size_t output) {
  // Derived only from the two indices, so the same position gets the same handle on every call to
  // Adapters; Output::GetDesc relies on that when it compares monitors.
  return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x5100000 + adapter * 0x100 + output + 1));
}

LONG Width(const RECT& r) {
  return r.right - r.left;
}
LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The output's upright picture as the panel holds it: rotated back by the output's rotation.
std::shared_ptr<const Surface> PanelSurface(const sim::Output& out) {
  // n and h are the desktop width and height, with negative sizes clamped to 0.
  const LONG n = std::max<LONG>(Width(out.desktop), 0), h = std::max<LONG>(Height(out.desktop), 0);
  const bool sideways =
      out.rotation == DXGI_MODE_ROTATION_ROTATE90 || out.rotation == DXGI_MODE_ROTATION_ROTATE270;
  // A 90 or 270 degree output swaps the panel's sides; a positive surface_size on both axes
  // overrides both.
  UINT width = static_cast<UINT>(sideways ? h : n), height = static_cast<UINT>(sideways ? n : h);
  if (out.surface_size.cx > 0 && out.surface_size.cy > 0) {
    width = static_cast<UINT>(out.surface_size.cx);
    height = static_cast<UINT>(out.surface_size.cy);
  }
  auto pixels =
      std::make_shared<std::vector<BYTE>>(static_cast<size_t>(AlignedPitch(width)) * std::max(height, 1u));
  const UINT pitch = AlignedPitch(width);
  auto upright = [&](LONG x, LONG y) -> std::uint32_t {
    // out.pixels is read as desktop-oriented rows n pixels wide; anything outside the desktop or
    // past the end of the vector reads as 0.
    if (x < 0 || y < 0 || x >= n || y >= h) return 0;
    const size_t i = static_cast<size_t>(y) * n + x;
    return i < out.pixels.size() ? out.pixels[i] : 0;
  };
  for (UINT r = 0; r < height; ++r) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels->data() + static_cast<size_t>(r) * pitch);
    for (UINT c = 0; c < width; ++c) {
      const LONG R = static_cast<LONG>(r), C = static_cast<LONG>(c);
      switch (out.rotation) {
        case DXGI_MODE_ROTATION_ROTATE90:
          // For a 1080 x 1920 desktop, panel row R, column C takes desktop pixel (1079 - R, C), so
          // the panel's top-left shows the desktop's top-right.
          row[c] = upright(n - 1 - R, C);
          break;
        case DXGI_MODE_ROTATION_ROTATE180:
          row[c] = upright(n - 1 - C, h - 1 - R);
          break;
        case DXGI_MODE_ROTATION_ROTATE270:
          row[c] = upright(R, h - 1 - C);
          break;
        default:
          row[c] = upright(C, R);
          break;
      }
    }
  }
  auto surface = std::make_shared<Surface>();
  surface->width = width;
  surface->height = height;
  surface->pitch = pitch;
  surface->bits = pixels->data();
  // keep holds the vector, so bits stays valid for as long as the surface does.
  surface->keep = pixels;
  return surface;
}

class SimDuplication final : public DuplicationSource {
 public:
  SimDuplication(size_t adapter, size_t output, unsigned long long epoch)
      : adapter_(adapter), output_(output), epoch_(epoch) {}

  DXGI_OUTDUPL_DESC Desc() override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    DXGI_OUTDUPL_DESC d{};
    if (const sim::Output* out = s.Find(adapter_, output_)) {
      d.ModeDesc = {static_cast<UINT>(Width(out->desktop)),
                    static_cast<UINT>(Height(out->desktop)),
                    {60, 1},
                    DXGI_FORMAT_B8G8R8A8_UNORM,
                    DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE,
                    DXGI_MODE_SCALING_UNSPECIFIED};
      d.Rotation = out->rotation;
    }
    return d;
  }

  HRESULT Acquire(UINT timeout_ms, AcquiredFrame* frame) override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const sim::Output* out = s.Find(adapter_, output_);
    if (!out) return DXGI_ERROR_ACCESS_LOST;
    OutputState& os = s.outputs[adapter_][output_];
    // Checked before anything else so a lost duplication stays lost even when new content arrives.
    if (os.epoch != epoch_) return DXGI_ERROR_ACCESS_LOST;
    const bool changed = os.content_serial != seen_content_;
    const bool pointer_changed = s.pointer_serial != seen_pointer_;
    // A forced timeout is taken even when a change is waiting, and that change is kept for a later
    // Acquire.
    if (os.timeouts > 0 || (!changed && !pointer_changed)) {
      if (os.timeouts > 0) --os.timeouts;
      // Waiting is simulated by advancing the virtual clock by the full timeout.
      s.clock_ms += timeout_ms;
      return DXGI_ERROR_WAIT_TIMEOUT;
    }
    seen_content_ = os.content_serial;
    seen_pointer_ = s.pointer_serial;
    // Ten thousand ticks per millisecond, plus 1 so even clock 0 gives a nonzero time: 16 ms gives
    // 160001, and 0 below means no update.
    const LONGLONG now = static_cast<LONGLONG>(s.clock_ms) * 10000 + 1;
    frame->surface = PanelSurface(*out);
    DXGI_OUTDUPL_FRAME_INFO& info = frame->info;
    info = {};
    info.LastPresentTime = changed ? now : 0;
    info.AccumulatedFrames = changed ? 1 : 0;
    const sim::Pointer& p = s.set.pointer;
    const POINT hot{p.position.x + p.shape.hot_spot.x, p.position.y + p.shape.hot_spot.y};
    // Visibility depends on the hot spot lying inside this output's desktop, with right and bottom
    // exclusive.
    const bool here = p.visible && hot.x >= out->desktop.left && hot.x < out->desktop.right &&
                      hot.y >= out->desktop.top && hot.y < out->desktop.bottom;
    info.PointerPosition.Visible = here ? TRUE : FALSE;
    // Position is relative to the output's desktop origin and is filled in even when the pointer
    // is not visible.
    info.PointerPosition.Position = {p.position.x - out->desktop.left, p.position.y - out->desktop.top};
    info.LastMouseUpdateTime = pointer_changed ? now : 0;
    // The shape is announced only to the output holding the pointer, and only until PointerShape
    // has delivered this shape.
    if (here && reported_shape_ != s.shape_serial && !p.shape.data.empty())
      info.PointerShapeBufferSize = static_cast<UINT>(p.shape.data.size());
    return S_OK;
  }

  HRESULT PointerShape(UINT size, void* buffer, UINT* required,
                       DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const sim::PointerShape& shape = s.set.pointer.shape;
    *required = static_cast<UINT>(shape.data.size());
    // Injected MORE_DATA results are used up one per call before the real size test.
    if (s.set.more_data > 0) {
      --s.set.more_data;
      return DXGI_ERROR_MORE_DATA;
    }
    if (size < shape.data.size()) return DXGI_ERROR_MORE_DATA;
    std::copy(shape.data.begin(), shape.data.end(), static_cast<BYTE*>(buffer));
    *info = {shape.type, shape.width, shape.height, shape.pitch, shape.hot_spot};
    // Marks the shape delivered, so later Acquires stop reporting PointerShapeBufferSize until the
    // shape changes.
    reported_shape_ = s.shape_serial;
    return S_OK;
  }

 private:
  size_t adapter_, output_;
  unsigned long long epoch_;
  unsigned long long seen_content_ = 0, seen_pointer_ = 0, reported_shape_ = 0;
};

// Holds no state of its own: every instance reads the one shared State under its mutex.
class SimulatedBackend final : public Backend {
 public:
  DisplayBackend Kind() const override { return DisplayBackend::kSimulated; }
  HRESULT CreateFactory() override {
    std::lock_guard lock(state().mutex);
    return state().set.fail_factory ? E_FAIL : S_OK;
  }
  HRESULT CreateImagingFactory() override {
    std::lock_guard lock(state().mutex);
    return state().set.fail_imaging_factory ? E_FAIL : S_OK;
  }
  unsigned long long Generation() override {
    std::lock_guard lock(state().mutex);
    return state().generation;
  }
  std::vector<AdapterRecord> Adapters() override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<AdapterRecord> out;
    for (size_t a = 0; a < s.set.adapters.size(); ++a) {
      // Records are built afresh on each call, so later changes do not touch what callers already
      // hold.
      AdapterRecord rec{s.set.adapters[a].description, {}};
      for (size_t o = 0; o < s.set.adapters[a].outputs.size(); ++o) {
        const sim::Output& so = s.set.adapters[a].outputs[o];
        rec.outputs.push_back(
            {so.name, so.desktop, so.attached, so.rotation, MonitorHandle(a, o), so.primary});
      }
      out.push_back(std::move(rec));
    }
    return out;
  }
  HRESULT CreateDevice(size_t adapter) override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // An adapter index past the end reads as a removed device.
    if (adapter >= s.set.adapters.size()) return DXGI_ERROR_DEVICE_REMOVED;
    return s.set.adapters[adapter].fail_device ? DXGI_ERROR_UNSUPPORTED : S_OK;
  }
  HRESULT Duplicate(size_t adapter, size_t output, std::unique_ptr<DuplicationSource>* source) override {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const sim::Output* out = s.Find(adapter, output);
    if (!out) return DXGI_ERROR_ACCESS_LOST;
    if (out->fail_duplicate) return E_ACCESSDENIED;
    *source = std::make_unique<SimDuplication>(adapter, output, s.outputs[adapter][output].epoch);
    return S_OK;
  }
};

// What a change did: new frames for outputs whose picture changed, a new generation when the layout did.
void NoteChanges(State& s, const sim::DisplaySet& before) {
  // Called with s.mutex held. A layout change is a change in adapter count, in any adapter's
  // output count, or in any output's rectangle, attachment or primary flag.
  bool layout = before.adapters.size() != s.set.adapters.size();
  s.Resize();
  for (size_t a = 0; a < s.set.adapters.size(); ++a) {
    const auto& now = s.set.adapters[a].outputs;
    const auto* old = a < before.adapters.size() ? &before.adapters[a].outputs : nullptr;
    if (!old || old->size() != now.size()) layout = true;
    for (size_t o = 0; o < now.size(); ++o) {
      const sim::Output* was = old && o < old->size() ? &(*old)[o] : nullptr;
      // A new output has no was, and moved short-circuits before was is read.
      const bool moved = !was || !SameRect(was->desktop, now[o].desktop) ||
                         was->attached != now[o].attached || was->primary != now[o].primary;
      layout = layout || moved;
      // A change in rotation, pixels or surface size alone gives a new frame but not a new
      // generation.
      if (moved || was->pixels != now[o].pixels || was->rotation != now[o].rotation ||
          was->surface_size.cx != now[o].surface_size.cx || was->surface_size.cy != now[o].surface_size.cy)
        ++s.outputs[a][o].content_serial;
    }
  }
  if (layout) ++s.generation;
  const sim::Pointer &p0 = before.pointer, &p1 = s.set.pointer;
  const bool shape = p0.shape.type != p1.shape.type || p0.shape.width != p1.shape.width ||
                     p0.shape.height != p1.shape.height || p0.shape.pitch != p1.shape.pitch ||
                     p0.shape.hot_spot.x != p1.shape.hot_spot.x ||
                     p0.shape.hot_spot.y != p1.shape.hot_spot.y || p0.shape.data != p1.shape.data;
  // A shape change also bumps pointer_serial, so Acquire reports a pointer update for it.
  if (shape) ++s.shape_serial;
  if (shape || p0.visible != p1.visible || p0.position.x != p1.position.x || p0.position.y != p1.position.y)
    ++s.pointer_serial;
}

}  // namespace

std::shared_ptr<Backend> MakeSimulatedBackend() {
  return std::make_shared<SimulatedBackend>();
}

}  // namespace dxgi::detail

namespace dxgi::sim {

using detail::state;

void Use(DisplaySet set) {
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const DisplaySet before = s.set;
    s.set = std::move(set);
    detail::NoteChanges(s, before);
    // Generation always rises here, even for an identical layout, so every factory made before Use
    // stops being current.
    ++s.generation;
  }
  // The backend switch runs after the mutex is released, with the new simulated state already in
  // place.
  if (CurrentDisplayBackend() != DisplayBackend::kSimulated)
    detail::SetBackend(detail::MakeSimulatedBackend());
}

void Modify(const std::function<void(DisplaySet&)>& change) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const DisplaySet before = s.set;
  // change runs under the non-recursive mutex, so it must not call back into these functions or
  // the backend. Unlike Use, the generation rises only for a layout change.
  change(s.set);
  detail::NoteChanges(s, before);
}

void TimeOut(size_t adapter, size_t output, int count) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Sets the count rather than adding to it; an unknown output is ignored.
  if (s.Find(adapter, output)) s.outputs[adapter][output].timeouts = count;
}

void LoseAccess(size_t adapter, size_t output) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Existing duplications of the output fail from then on; new ones made by Duplicate take the new
  // epoch.
  if (s.Find(adapter, output)) ++s.outputs[adapter][output].epoch;
}

std::uint64_t NowMs() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The clock moves only when an Acquire times out.
  return s.clock_ms;
}

}  // namespace dxgi::sim
