// The desktop duplication engine on the simulated display set: which outputs each mode selects, where
// their pixels land, rotations, the pointer shapes, rescaling and every injected fault.
#include <dxgi/display_backend.h>
#include <dxgi/simulated_display.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "desktop_duplicator.h"

namespace {

using deskgrab::DesktopDuplicator;
namespace sim = dxgi::sim;

// Filler for every word the engine should leave alone; its top bit is clear, while every Pattern
// value has bit 31 set, so a copied pixel can never pass for an untouched one.
constexpr std::uint32_t kUntouched = 0x5A5A5A5Au;

// Every desktop pixel says where on the desktop it is, so a misplaced copy shows.
std::uint32_t Pattern(LONG x, LONG y) {
  // Bit 31 is always set, x + 4096 fills bits 14 to 27 and y + 4096 fills bits 0 to 13. Each point
  // with both coordinates from -4096 to 12287 gets its own value; for example (-50, -10) packs
  // 4046 and 4086.
  return 0x80000000u | (static_cast<std::uint32_t>(x + 4096) & 0x3FFF) << 14 |
         (static_cast<std::uint32_t>(y + 4096) & 0x3FFF);
}

// The pixels are pushed row by row in desktop coordinates whatever the rotation. The rotation
// tests therefore expect an upright picture indexed exactly like an unrotated one.
sim::Output Screen(RECT r, bool primary, DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY) {
  sim::Output o;
  o.name = primary ? u"\\\\.\\DISPLAY1" : u"\\\\.\\DISPLAY2";
  o.desktop = r;
  o.primary = primary;
  o.rotation = rotation;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) o.pixels.push_back(Pattern(x, y));
  return o;
}

// Each inner vector becomes one adapter, in order, so an empty inner vector yields an adapter with
// no outputs.
sim::DisplaySet Set(std::vector<std::vector<sim::Output>> adapters) {
  sim::DisplaySet set;
  for (auto& outputs : adapters) set.adapters.push_back({u"adapter", std::move(outputs), false});
  return set;
}

// The model picture a mode should produce, laid out row-major over its bounds with a row width of
// bounds.right - bounds.left.
struct Picture {
  RECT bounds{};
  std::vector<std::uint32_t> pixels;  // bounds-sized, kUntouched where no selected output lies
};

// What a mode should give, worked out from the set: outputs in adapter order, then output order.
Picture Expected(const sim::DisplaySet& set, int mode) {
  // Outputs that are detached or whose duplication is made to fail never count, so they add
  // neither bounds nor pixels.
  std::vector<const sim::Output*> all, chosen;
  for (const auto& a : set.adapters)
    for (const auto& o : a.outputs)
      if (o.attached && !o.fail_duplicate) all.push_back(&o);
  for (const auto* o : all) {
    // Mode 1 takes the first primary and mode 2 the first non-primary. Mode 3 takes all. Any other
    // mode, such as 0, 4 or -1, selects nothing and so leaves the bounds empty.
    if (mode == 3 || (mode == 1 && o->primary) || (mode == 2 && !o->primary)) chosen.push_back(o);
    // Modes 1 and 2 stop at their first match, so a second primary or secondary never widens the
    // picture.
    if ((mode == 1 || mode == 2) && !chosen.empty()) break;
  }
  Picture p;
  // Bounds start as the empty {0,0,0,0}, and UnionRect returns the other rectangle when one is
  // empty. The result is therefore just the union of the chosen desktops and need not contain the
  // origin.
  for (const auto* o : chosen) UnionRect(&p.bounds, &p.bounds, &o->desktop);
  const LONG w = p.bounds.right - p.bounds.left, h = p.bounds.bottom - p.bounds.top;
  // The clamps guard against negative sizes; with nothing chosen, w and h are 0 and the picture
  // has no pixels.
  p.pixels.assign(static_cast<size_t>(std::max(w, LONG{0})) * std::max(h, LONG{0}), kUntouched);
  for (const auto* o : chosen)
    for (LONG y = o->desktop.top; y < o->desktop.bottom; ++y)
      for (LONG x = o->desktop.left; x < o->desktop.right; ++x)
        p.pixels[static_cast<size_t>(y - p.bounds.top) * w + (x - p.bounds.left)] = Pattern(x, y);
  return p;
}

// Width and height start at -1 so a grab that never reports a size cannot pass for a zero-sized
// one.
struct Grab {
  int width = -1, height = -1;
  std::vector<std::uint32_t> pixels;
};

// The buffer's byte size (four per pixel) is passed as its capacity. The buffer is then copied
// out, so later changes to it leave the returned Grab alone.
Grab GrabOnce(DesktopDuplicator& engine, std::vector<std::uint32_t>& buffer, bool pointer = false) {
  Grab g;
  engine.GrabFrame(reinterpret_cast<BYTE*>(buffer.data()), buffer.size() * 4, &g.width, &g.height, pointer);
  g.pixels = buffer;
  return g;
}

// Sized to the engine's current initial bounds and filled with kUntouched, so any pixel left
// unwritten stays recognisable.
std::vector<std::uint32_t> BufferFor(const DesktopDuplicator& engine) {
  const RECT b = engine.InitBounds();
  return std::vector<std::uint32_t>(static_cast<size_t>(b.right - b.left) * (b.bottom - b.top), kUntouched);
}

// Tells where two pictures first differ, rather than dumping them.
::testing::AssertionResult SamePicture(const std::vector<std::uint32_t>& got,
                                       const std::vector<std::uint32_t>& want, LONG width) {
  // Sizes are compared first so that the loop below never reads past the shorter vector.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  // Index i is turned back into (i % width, i / width), the row-major position in the picture.
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "first difference at (" << i % width << ", " << i / width
                                           << "): " << ::testing::PrintToString(got[i]) << " instead of "
                                           << ::testing::PrintToString(want[i]);
  return ::testing::AssertionSuccess();
}

class DesktopDuplicatorTest : public ::testing::Test {
 protected:
  // Every test runs against the simulated display set, never real hardware.
  void SetUp() override { dxgi::SelectDisplayBackend(dxgi::DisplayBackend::kSimulated); }
  // Each engine must have released all of its simulated objects by the end of the test. This is
  // why the test using the shared engine releases it before returning.
  void TearDown() override { EXPECT_EQ(dxgi::LiveObjectCount(), 0) << "objects left alive"; }
};

struct Layout {
  const char* name;
  std::vector<std::vector<sim::Output>> adapters;
};

std::vector<Layout> Layouts() {
  // A detached output far to the right: if it were counted, the "two adapters" bounds would
  // stretch to x = 340.
  sim::Output unattached = Screen({300, 0, 340, 30}, false);
  unattached.attached = false;
  return {
      {"one monitor", {{Screen({0, 0, 64, 48}, true)}}},
      {"primary listed second", {{Screen({64, 0, 104, 30}, false), Screen({0, 0, 64, 48}, true)}}},
      {"left of the primary", {{Screen({0, 0, 64, 48}, true), Screen({-50, -10, 0, 30}, false)}}},
      {"two adapters", {{Screen({0, 0, 64, 48}, true)}, {}, {unattached, Screen({64, 8, 96, 56}, false)}}},
      {"rotated secondary",
       {{Screen({0, 0, 64, 48}, true), Screen({64, 4, 88, 44}, false, DXGI_MODE_ROTATION_ROTATE90)}}},
  };
}

// Six modes are run over five layouts. Each one checks the bounds from initialisation, the
// reported size and every pixel against Expected, including the gaps between displays.
TEST_F(DesktopDuplicatorTest, EachModeComposesItsOutputsAtTheirDesktopPlaces) {
  for (const Layout& layout : Layouts()) {
    for (int mode : {0, 1, 2, 3, 4, -1}) {
      SCOPED_TRACE(testing::Message() << layout.name << ", mode " << mode);
      const sim::DisplaySet set = Set(layout.adapters);
      sim::Use(set);
      const Picture want = Expected(set, mode);
      DesktopDuplicator engine;
      // InitializeForDisplay is expected to return 0 even for modes that select nothing.
      EXPECT_EQ(engine.InitializeForDisplay(mode), 0);
      const RECT b = engine.InitBounds();
      EXPECT_TRUE(EqualRect(&b, &want.bounds)) << b.left << "," << b.top << "," << b.right << "," << b.bottom;
      std::vector<std::uint32_t> buffer =
          want.pixels.empty() ? std::vector<std::uint32_t>(16, kUntouched) : BufferFor(engine);
      const Grab g = GrabOnce(engine, buffer);
      EXPECT_EQ(g.width, want.bounds.right - want.bounds.left);
      EXPECT_EQ(g.height, want.bounds.bottom - want.bounds.top);
      if (want.pixels.empty()) {
        EXPECT_EQ(g.pixels, std::vector<std::uint32_t>(16, kUntouched))
            << "nothing selected, nothing written";
      } else {
        EXPECT_TRUE(SamePicture(g.pixels, want.pixels, g.width));
      }
    }
  }
}

// The odd 23 x 41 size makes a transposed copy fail the exact width and height checks before the
// pixel comparison runs.
TEST_F(DesktopDuplicatorTest, EveryRotationIsComposedUpright) {
  for (auto rotation : {DXGI_MODE_ROTATION_IDENTITY, DXGI_MODE_ROTATION_ROTATE90,
                        DXGI_MODE_ROTATION_ROTATE180, DXGI_MODE_ROTATION_ROTATE270}) {
    SCOPED_TRACE(testing::Message() << "rotation " << rotation);
    // Portrait desktop coordinates of an odd size, so that swapped axes or an off-by-one show.
    const sim::DisplaySet set = Set({{Screen({0, 0, 23, 41}, true, rotation)}});
    sim::Use(set);
    DesktopDuplicator engine;
    engine.InitializeForDisplay(1);
    std::vector<std::uint32_t> buffer = BufferFor(engine);
    const Grab g = GrabOnce(engine, buffer);
    ASSERT_EQ(g.width, 23);
    ASSERT_EQ(g.height, 41);
    EXPECT_TRUE(SamePicture(g.pixels, Expected(set, 1).pixels, 23));
  }
}

// The 8 x 8 output still yields 64 bounds pixels, but the test expects all of them untouched.
TEST_F(DesktopDuplicatorTest, AnUnspecifiedRotationCopiesNothing) {
  sim::Use(Set({{Screen({0, 0, 8, 8}, true, DXGI_MODE_ROTATION_UNSPECIFIED)}}));
  DesktopDuplicator engine;
  engine.InitializeForDisplay(1);
  std::vector<std::uint32_t> buffer = BufferFor(engine);
  EXPECT_EQ(GrabOnce(engine, buffer).pixels, std::vector<std::uint32_t>(64, kUntouched));
}

// Time is read from the simulated clock, sim::NowMs, so timeouts cost no real time and can be
// checked exactly.
TEST_F(DesktopDuplicatorTest, AStillDesktopTimesOutOnTheVirtualClockAndKeepsThePicture) {
  const sim::DisplaySet set = Set({{Screen({0, 0, 16, 8}, true), Screen({16, 0, 32, 8}, false)}});
  sim::Use(set);
  DesktopDuplicator engine;
  engine.InitializeForDisplay(3);
  std::vector<std::uint32_t> buffer = BufferFor(engine);
  const Grab first = GrabOnce(engine, buffer);
  ASSERT_TRUE(SamePicture(first.pixels, Expected(set, 3).pixels, 32));

  // Nothing changed: each output waits its full time-out (virtual) and the picture stays.
  std::fill(buffer.begin(), buffer.end(), kUntouched);
  const auto before = sim::NowMs();
  const Grab still = GrabOnce(engine, buffer);
  // Both outputs of mode 3 wait out their full default timeout, one after the other, and the
  // refilled buffer is not written.
  EXPECT_EQ(sim::NowMs() - before, 2 * DesktopDuplicator::kDefaultAcquireTimeoutMs);
  EXPECT_EQ(still.pixels, std::vector<std::uint32_t>(buffer.size(), kUntouched));

  // Only the secondary changes: it is refreshed although the primary, first in the list, stays still.
  sim::Modify([](sim::DisplaySet& s) { s.adapters[0].outputs[1].pixels.assign(16 * 8, 0xFF00FF00u); });
  const Grab one = GrabOnce(engine, buffer);
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 32; ++x)
      ASSERT_EQ(one.pixels[y * 32 + x], x < 16 ? kUntouched : 0xFF00FF00u) << x << "," << y;
}

TEST_F(DesktopDuplicatorTest, AnInjectedTimeOutSkipsOnlyThatOutput) {
  const sim::DisplaySet set = Set({{Screen({0, 0, 16, 8}, true), Screen({16, 0, 32, 8}, false)}});
  sim::Use(set);
  // Injects one timeout. The assertions below show it lands on the primary, and the grab after
  // that succeeds.
  sim::TimeOut(0, 0, 1);
  DesktopDuplicator engine;
  // Set before initialisation; the elapsed time below then shows exactly one 250 ms wait, from the
  // primary alone.
  engine.SetAcquireTimeout(250);
  engine.InitializeForDisplay(3);
  std::vector<std::uint32_t> buffer = BufferFor(engine);
  const auto before = sim::NowMs();
  const Grab g = GrabOnce(engine, buffer);
  // The secondary had a frame at once and cost nothing on the simulated clock.
  EXPECT_EQ(sim::NowMs() - before, 250u);
  const Picture want = Expected(set, 3);
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 32; ++x)
      ASSERT_EQ(g.pixels[y * 32 + x], x < 16 ? kUntouched : want.pixels[y * 32 + x]);
  // The next grab gets the primary's first frame, which it has not had yet.
  EXPECT_TRUE(SamePicture(GrabOnce(engine, buffer).pixels, want.pixels, 32));
}

// After access is lost, one grab leaves the buffer alone. The next one duplicates again and sees
// the pixels changed meanwhile.
TEST_F(DesktopDuplicatorTest, LostAccessWritesNothingAndTheNextGrabDuplicatesAnew) {
  const sim::DisplaySet set = Set({{Screen({0, 0, 16, 8}, true)}});
  sim::Use(set);
  DesktopDuplicator engine;
  engine.InitializeForDisplay(1);
  std::vector<std::uint32_t> buffer = BufferFor(engine);
  GrabOnce(engine, buffer);
  // Loss of access is set up on the first output of the first adapter, the only one in this set.
  sim::LoseAccess(0, 0);
  sim::Modify([](sim::DisplaySet& s) { s.adapters[0].outputs[0].pixels.assign(16 * 8, 0xFF0000FFu); });
  std::fill(buffer.begin(), buffer.end(), kUntouched);
  EXPECT_EQ(GrabOnce(engine, buffer).pixels, std::vector<std::uint32_t>(buffer.size(), kUntouched));
  EXPECT_EQ(GrabOnce(engine, buffer).pixels, std::vector<std::uint32_t>(buffer.size(), 0xFF0000FFu));
}

// One injected failure, with the mode-3 bounds the engine should report while it is in place.
struct EnumerationFault {
  const char* name;
  std::function<void(sim::DisplaySet&)> inject;
  RECT bounds;  // of mode 3 with the fault in place
};

// Failures of either factory, or of the second adapter's device, are expected to empty the bounds
// entirely, even though the primary survives. A failed duplication of the primary leaves only the
// secondary's rectangle.
TEST_F(DesktopDuplicatorTest, EnumerationFaultsLeaveTheBoundsAsTheSurvivingOutputsMake) {
  const EnumerationFault faults[] = {
      {"factory", [](sim::DisplaySet& s) { s.fail_factory = true; }, {0, 0, 0, 0}},
      {"imaging factory", [](sim::DisplaySet& s) { s.fail_imaging_factory = true; }, {0, 0, 0, 0}},
      {"device of the second adapter",
       [](sim::DisplaySet& s) { s.adapters[1].fail_device = true; },
       {0, 0, 0, 0}},
      {"duplication of the primary",
       [](sim::DisplaySet& s) { s.adapters[0].outputs[0].fail_duplicate = true; },
       {64, 8, 96, 56}},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    // Two adapters with one output each: the primary at 0,0,64,48 and the secondary on the second
    // adapter at 64,8,96,56.
    sim::DisplaySet set = Set({{Screen({0, 0, 64, 48}, true)}, {Screen({64, 8, 96, 56}, false)}});
    fault.inject(set);
    sim::Use(set);
    DesktopDuplicator engine;
    engine.InitializeForDisplay(3);
    const RECT b = engine.InitBounds();
    EXPECT_TRUE(EqualRect(&b, &fault.bounds));
    // 64 x 48 is large enough for any of the expected bounds, so even a grab of the full mode-3
    // area would not overrun it.
    std::vector<std::uint32_t> buffer(64 * 48, kUntouched);
    // Failing enumerations are retried on every grab without piling up records.
    GrabOnce(engine, buffer);
    // Counted after one retrying grab, so a second grab that leaves more live objects shows up as
    // a leak per grab.
    const long live = dxgi::LiveObjectCount();
    const Grab g = GrabOnce(engine, buffer);
    EXPECT_EQ(dxgi::LiveObjectCount(), live);
    // Pixels are checked only where the bounds are empty. There nothing at all may be written.
    if (IsRectEmpty(&fault.bounds)) {
      EXPECT_EQ(g.pixels, std::vector<std::uint32_t>(64 * 48, kUntouched));
    }
    // Once the fault is gone, a new initialisation sees everything.
    sim::Modify([](sim::DisplaySet& s) {
      s.fail_factory = s.fail_imaging_factory = false;
      for (auto& a : s.adapters) {
        a.fail_device = false;
        for (auto& o : a.outputs) o.fail_duplicate = false;
      }
    });
    // Release comes before the new initialisation, so the cleared set is enumerated afresh rather
    // than reused.
    engine.ReleaseDuplication();
    engine.InitializeForDisplay(3);
    // The union of both outputs, 0,0,64,48 and 64,8,96,56.
    const RECT all{0, 0, 96, 56};
    const RECT after = engine.InitBounds();
    EXPECT_TRUE(EqualRect(&after, &all));
  }
}

// The reported surface, 6 x 5, is smaller than the 20 x 12 desktop place. Only the surface's own
// pixels may be copied, in both rotations.
TEST_F(DesktopDuplicatorTest, ASurfaceSmallerThanItsDesktopPlaceIsCopiedOnlyAsFarAsItGoes) {
  for (auto rotation : {DXGI_MODE_ROTATION_IDENTITY, DXGI_MODE_ROTATION_ROTATE90}) {
    SCOPED_TRACE(testing::Message() << "rotation " << rotation);
    sim::DisplaySet set = Set({{Screen({0, 0, 20, 12}, true, rotation)}});
    set.adapters[0].outputs[0].surface_size = {6, 5};
    sim::Use(set);
    DesktopDuplicator engine;
    engine.InitializeForDisplay(1);
    std::vector<std::uint32_t> buffer = BufferFor(engine);
    const Grab g = GrabOnce(engine, buffer);
    size_t copied = 0;
    for (auto v : g.pixels) copied += v != kUntouched;
    // Counts changed words, not where they lie; any read past the surface would raise the count.
    EXPECT_EQ(copied, 30u);  // the surface's 6 x 5 pixels, nothing read beyond them
  }
}

// The size comes from initialisation, 64 x 36. The desktop grows to 80 x 60 before the first grab.
TEST_F(DesktopDuplicatorTest, AGrownDesktopIsScaledIntoTheInitialSizeKeepingItsAspectRatio) {
  // Initialised at 64 x 36; the desktop then becomes 80 x 60 (4:3): it must fit 48 x 36, not 64 x 48.
  sim::Use(Set({{Screen({0, 0, 64, 36}, true)}}));
  DesktopDuplicator engine;
  engine.InitializeForDisplay(1);
  sim::Modify([](sim::DisplaySet& s) { s.adapters[0].outputs[0] = Screen({0, 0, 80, 60}, true); });
  std::vector<std::uint32_t> buffer = BufferFor(engine);
  const Grab g = GrabOnce(engine, buffer);
  ASSERT_EQ(g.width, 64);
  ASSERT_EQ(g.height, 36);
  for (LONG y = 0; y < 36; ++y)
    for (LONG x = 0; x < 64; ++x) {
      // 60 / 36 sets the scale, so 80 columns fit into 48. Each output pixel samples the source at
      // its centre: (x + 0.5) * 80 / 48 = (2x + 1) * 80 / 96. For example, x = 47 gives 79 and y =
      // 35 gives 71 * 60 / 72 = 59. Columns 48 to 63 stay untouched.
      const std::uint32_t want = x < 48 ? Pattern((2 * x + 1) * 80 / 96, (2 * y + 1) * 60 / 72) : kUntouched;
      ASSERT_EQ(g.pixels[y * 64 + x], want) << x << "," << y;
    }
}

TEST_F(DesktopDuplicatorTest, ABufferSmallerThanTheInitialBoundsIsNotWritten) {
  sim::Use(Set({{Screen({0, 0, 16, 8}, true)}}));
  DesktopDuplicator engine;
  engine.InitializeForDisplay(1);
  std::vector<std::uint32_t> buffer(16 * 8, kUntouched);
  int w = 0, h = 0;
  // One byte short of 16 * 8 * 4. The size is still reported, but no pixel is written.
  engine.GrabFrame(reinterpret_cast<BYTE*>(buffer.data()), buffer.size() * 4 - 1, &w, &h, true);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(buffer, std::vector<std::uint32_t>(16 * 8, kUntouched));
}

// One thread keeps switching between mode 1 (16 x 8) and mode 3 (80 x 40 bounds) while the other
// grabs into a buffer sized only for mode 1.
TEST_F(DesktopDuplicatorTest, ConcurrentReinitialisationNeverMakesAGrabOverrunItsBuffer) {
  sim::Use(Set({{Screen({0, 0, 16, 8}, true), Screen({16, 0, 80, 40}, false)}}));
  DesktopDuplicator engine;
  engine.InitializeForDisplay(3);
  // Mode-3 area, 80 * 40 = 3200 words, used as the guard length behind the handed-over pixels.
  const std::size_t largest = BufferFor(engine).size();
  engine.InitializeForDisplay(1);
  // 16 x 8 pixels handed over, too small once mode 3 is in force; behind them guard words, as many
  // as the largest picture would need, that no grab may touch.
  const std::size_t handed = BufferFor(engine).size();
  // The first 128 words are handed over; the 3200 after them are guard words.
  std::vector<std::uint32_t> buffer(handed + largest, kUntouched);
  std::thread other([&] {
    // The last iteration, i = 199, is odd, so the other thread ends in mode 1.
    for (int i = 0; i < 200; ++i) engine.InitializeForDisplay(i % 2 ? 1 : 3);
  });
  for (int i = 0; i < 200; ++i) {
    sim::Modify(
        [i](sim::DisplaySet& s) { s.adapters[0].outputs[0].pixels[0] = static_cast<std::uint32_t>(i); });
    int w = 0, h = 0;
    engine.GrabFrame(reinterpret_cast<BYTE*>(buffer.data()), handed * 4, &w, &h, true);
  }
  other.join();
  int w = 0, h = 0;
  // Mode 3 is forced explicitly so that the final grab surely faces a buffer too small for it.
  engine.InitializeForDisplay(3);
  engine.GrabFrame(reinterpret_cast<BYTE*>(buffer.data()), handed * 4, &w, &h, true);
  // Index of the first changed guard word; it equals buffer.size() when none changed.
  const std::size_t first_touched = static_cast<std::size_t>(
      std::find_if(buffer.begin() + static_cast<std::ptrdiff_t>(handed), buffer.end(),
                   [](std::uint32_t v) { return v != kUntouched; }) -
      buffer.begin());
  EXPECT_EQ(first_touched, buffer.size()) << "written past the " << handed << " pixels handed over";
  // Back in mode 1 the grab fills the buffer it was given.
  engine.InitializeForDisplay(1);
  engine.GrabFrame(reinterpret_cast<BYTE*>(buffer.data()), handed * 4, &w, &h, true);
  // Back in mode 1 the picture exactly fills the handed-over pixels.
  EXPECT_EQ(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), handed);
  // Top-left pixel of the primary, stamped in the last loop iteration.
  EXPECT_EQ(buffer[0], 199u);
}

// Pointer shapes, each with a pitch wider than its rows so that a stride taken from the width shows.
sim::PointerShape ColourShape() {
  // Fields: type, width 5, height 4, pitch 28 (8 bytes past the 20-byte rows) and hot spot 2,1.
  // The 0xEE fill marks the padding, so reading it would show.
  sim::PointerShape s{DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 5, 4, 5 * 4 + 8, {2, 1}, {}};
  s.data.assign(s.pitch * s.height, 0xEE);
  for (UINT y = 0; y < s.height; ++y)
    for (UINT x = 0; x < s.width; ++x) {
      BYTE* p = &s.data[y * s.pitch + x * 4];
      // Bytes in B, G, R, A order, matching the little-endian read in Drawn; for example, pixel
      // (2, 3) is blue 80, green 180, red 200.
      p[0] = static_cast<BYTE>(40 * x), p[1] = static_cast<BYTE>(60 * y), p[2] = 200;
      p[3] = x == 0 ? 0 : (x == 1 ? 128 : 255);  // transparent, half and opaque columns
    }
  return s;
}

sim::PointerShape MaskedShape() {
  // 4 x 3 pixels, pitch 20, so each row has 4 bytes of 0xEE padding.
  sim::PointerShape s{DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 4, 3, 4 * 4 + 4, {2, 1}, {}};
  s.data.assign(s.pitch * s.height, 0xEE);
  for (UINT y = 0; y < s.height; ++y)
    for (UINT x = 0; x < s.width; ++x) {
      // Pixels with even x + y have alpha 0 and replace the desktop; odd ones have alpha 0xFF and
      // are XORed. Pixel (0,0) is 0x00102030, the value the later tests look for.
      const std::uint32_t v = (x + y) % 2 ? 0xFF00FFFFu : (0x00102030u + x);  // XOR and replace pixels
      std::memcpy(&s.data[y * s.pitch + x * 4], &v, 4);
    }
  return s;
}

sim::PointerShape MonochromeShape() {
  // 10 pixels wide (two mask bytes a row, pitch 4), 3 rows: AND mask then XOR mask.
  sim::PointerShape s{DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 10, 6, 4, {2, 1}, {}};
  s.data.assign(s.pitch * s.height, 0);
  const BYTE and_rows[3][2] = {{0xFF, 0xC0}, {0x0F, 0x00}, {0xAA, 0x40}};
  const BYTE xor_rows[3][2] = {{0x00, 0x00}, {0xF0, 0x80}, {0x55, 0xC0}};
  for (int y = 0; y < 3; ++y) {
    // AND rows go to data rows 0 to 2 and XOR rows to data rows 3 to 5, each at offset y * pitch.
    s.data[y * 4] = and_rows[y][0], s.data[y * 4 + 1] = and_rows[y][1];
    s.data[(y + 3) * 4] = xor_rows[y][0], s.data[(y + 3) * 4 + 1] = xor_rows[y][1];
  }
  return s;
}

// The pointer drawn over the desktop pixel d, as each shape type defines it.
std::uint32_t Drawn(const sim::PointerShape& s, UINT sx, UINT sy, std::uint32_t d) {
  if (s.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME) {
    // Mask bits run most significant first. For example, sx = 9 reads byte 1 with bit 0x40.
    const BYTE bit = static_cast<BYTE>(0x80 >> (sx % 8));
    const bool a = s.data[sy * s.pitch + sx / 8] & bit,
               x = s.data[(sy + s.height / 2) * s.pitch + sx / 8] & bit;
    // A set AND bit keeps the desktop pixel, while a clear one keeps only its alpha byte. A set
    // XOR bit then inverts the colour channels.
    return (d & (a ? 0xFFFFFFFFu : 0xFF000000u)) ^ (x ? 0x00FFFFFFu : 0u);
  }
  std::uint32_t v;
  std::memcpy(&v, &s.data[sy * s.pitch + sx * 4], 4);
  if (s.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR)
    return v < 0x01000000u ? v : ((v ^ d) | 0xFF000000u);
  const unsigned a = v >> 24;
  std::uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const unsigned sc = (v >> (8 * c)) & 0xFF, dc = (d >> (8 * c)) & 0xFF;
    // Rounded per-channel blend; with a = 128, sc = 200 and dc = 0 it gives (25600 + 127) / 255 =
    // 100.
    out |= ((sc * a + dc * (255 - a) + 127) / 255) << (8 * c);
  }
  const unsigned da = d >> 24;
  // Source alpha plus the rounded remainder of the desktop's alpha, so an opaque desktop stays at
  // 255.
  return out | (a + (da * (255 - a) + 127) / 255) << 24;
}

struct PointerPlace {
  const char* name;
  int mode;
  // Hot spot 2,1 added to each position lands on a display in every case listed below.
  POINT position;  // desktop coordinates of the shape's top-left
};

TEST_F(DesktopDuplicatorTest, EachPointerShapeIsDrawnAtItsPlaceAndClippedAtTheDesktopEdges) {
  const std::pair<const char*, sim::PointerShape> shapes[] = {
      {"colour", ColourShape()}, {"masked colour", MaskedShape()}, {"monochrome", MonochromeShape()}};
  // Primary 32 x 24 at 0,0; secondary 24 x 16 left of it at -24,4. Every shape's hot spot is 2,1 and
  // lies on a display, as a real pointer's does.
  const PointerPlace places[] = {
      {"inside", 3, {5, 6}},
      {"over the secondary's top-left corner", 3, {-26, 3}},
      {"over the bottom-right corner", 1, {29, 22}},
      {"over the top edge", 1, {10, -1}},
      {"across both displays", 3, {-2, 8}},
      {"on the secondary alone", 2, {-20, 10}},
  };
  for (const auto& [shape_name, shape] : shapes) {
    for (const auto& place : places) {
      SCOPED_TRACE(testing::Message() << shape_name << ", " << place.name);
      // The mode-3 bounds run from -24,0 to 32,24; the secondary's rows 0 to 3 and 20 to 23 are
      // gaps that must stay untouched.
      sim::DisplaySet set = Set({{Screen({0, 0, 32, 24}, true), Screen({-24, 4, 0, 20}, false)}});
      set.pointer = {true, place.position, shape};
      sim::Use(set);
      DesktopDuplicator engine;
      engine.InitializeForDisplay(place.mode);
      std::vector<std::uint32_t> buffer = BufferFor(engine);
      const Grab g = GrabOnce(engine, buffer, true);
      Picture want = Expected(set, place.mode);
      const LONG w = want.bounds.right - want.bounds.left, h = want.bounds.bottom - want.bounds.top;
      // A monochrome shape's height counts both masks, so only half of it is drawn.
      const UINT visible_height =
          shape.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME ? shape.height / 2 : shape.height;
      for (UINT sy = 0; sy < visible_height; ++sy)
        for (UINT sx = 0; sx < shape.width; ++sx) {
          const LONG x = place.position.x + static_cast<LONG>(sx) - want.bounds.left;
          const LONG y = place.position.y + static_cast<LONG>(sy) - want.bounds.top;
          // Shape pixels outside the picture are clipped; for example, position -26 puts the two
          // left columns off the edge.
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          std::uint32_t& d = want.pixels[static_cast<size_t>(y) * w + x];
          if (d != kUntouched) d = Drawn(shape, sx, sy, d);  // only over a display
        }
      EXPECT_TRUE(SamePicture(g.pixels, want.pixels, w));
    }
  }
}

// Only the position changes between grabs, never the shape, so the move alone has to trigger the
// redraw.
TEST_F(DesktopDuplicatorTest, ThePointerFollowsEveryReportedMoveNotOnlyShapeChanges) {
  sim::DisplaySet set = Set({{Screen({0, 0, 32, 24}, true)}});
  set.pointer = {true, {2, 2}, MaskedShape()};
  sim::Use(set);
  DesktopDuplicator engine;
  engine.InitializeForDisplay(1);
  std::vector<std::uint32_t> buffer = BufferFor(engine);
  GrabOnce(engine, buffer, true);
  sim::Modify([](sim::DisplaySet& s) { s.pointer.position = {20, 15}; });
  const Grab g = GrabOnce(engine, buffer, true);
  // Its replace pixel (0,0) now lies at 20,15; the old place shows the desktop again.
  EXPECT_EQ(g.pixels[15 * 32 + 20], 0x00102030u);
  // The desktop pixel under the old place is restored, with no trace of the earlier pointer.
  EXPECT_EQ(g.pixels[2 * 32 + 2], Pattern(2, 2));
}

// Each bad shape follows a good one. The redrawn frame must still show the earlier masked shape at
// 4,4.
TEST_F(DesktopDuplicatorTest, AnUnusableShapeKeepsThePreviousOne) {
  sim::PointerShape too_wide = ColourShape();
  too_wide.width = 129;
  too_wide.pitch = 129 * 4;
  too_wide.data.assign(too_wide.pitch * too_wide.height, 0xFF);
  sim::PointerShape unknown = MaskedShape();
  // A type value that none of the shapes above use.
  unknown.type = 3;
  sim::PointerShape short_buffer = MaskedShape();
  // One byte shorter than pitch * height.
  short_buffer.data.resize(short_buffer.data.size() - 1);
  for (const auto& bad : {too_wide, unknown, short_buffer}) {
    sim::DisplaySet set = Set({{Screen({0, 0, 32, 24}, true)}});
    set.pointer = {true, {4, 4}, MaskedShape()};
    sim::Use(set);
    DesktopDuplicator engine;
    engine.InitializeForDisplay(1);
    std::vector<std::uint32_t> buffer = BufferFor(engine);
    GrabOnce(engine, buffer, true);
    sim::Modify([&](sim::DisplaySet& s) {
      s.pointer.shape = bad;
      // Flipping a desktop bit forces a new frame, so the pointer is drawn again with whatever
      // shape the engine kept.
      s.adapters[0].outputs[0].pixels[0] ^= 1;  // a new desktop frame under the old pointer
    });
    const Grab g = GrabOnce(engine, buffer, true);
    EXPECT_EQ(g.pixels[4 * 32 + 4], 0x00102030u) << "type " << bad.type << ", width " << bad.width;
  }
}

// With one MORE_DATA answer, the single retry gets the shape. With two, the retry also fails, and
// the test expects the bare desktop at 4,4.
TEST_F(DesktopDuplicatorTest, MoreDataIsAnsweredWithOneRetry) {
  for (int more_data : {1, 2}) {
    SCOPED_TRACE(testing::Message() << more_data << " MORE_DATA answers");
    sim::DisplaySet set = Set({{Screen({0, 0, 32, 24}, true)}});
    set.pointer = {true, {4, 4}, MaskedShape()};
    set.more_data = more_data;
    sim::Use(set);
    DesktopDuplicator engine;
    engine.InitializeForDisplay(1);
    std::vector<std::uint32_t> buffer = BufferFor(engine);
    const Grab g = GrabOnce(engine, buffer, true);
    EXPECT_EQ(g.pixels[4 * 32 + 4], more_data == 1 ? 0x00102030u : Pattern(4, 4));
  }
}

// With the pointer not asked for, even an opaque colour shape over the desktop must leave the
// picture identical to Expected.
TEST_F(DesktopDuplicatorTest, ThePointerIsLeftOutWhenNotAsked) {
  sim::DisplaySet set = Set({{Screen({0, 0, 32, 24}, true)}});
  set.pointer = {true, {4, 4}, ColourShape()};
  sim::Use(set);
  DesktopDuplicator engine;
  engine.InitializeForDisplay(1);
  std::vector<std::uint32_t> buffer = BufferFor(engine);
  EXPECT_TRUE(SamePicture(GrabOnce(engine, buffer, false).pixels, Expected(set, 1).pixels, 32));
}

TEST_F(DesktopDuplicatorTest, ReleaseKeepsTheModeAndTheNextGrabEnumeratesAgain) {
  const sim::DisplaySet set = Set({{Screen({0, 0, 16, 8}, true), Screen({16, 0, 32, 8}, false)}});
  sim::Use(set);
  // The process-wide engine outlives the test, so it is released explicitly.
  DesktopDuplicator& engine = deskgrab::TheDesktopDuplicator();
  engine.InitializeForDisplay(2);
  std::vector<std::uint32_t> buffer = BufferFor(engine);
  GrabOnce(engine, buffer);
  engine.ReleaseDuplication();
  EXPECT_EQ(dxgi::LiveObjectCount(), 0);
  // Release drops every simulated object but keeps the selected mode.
  EXPECT_EQ(engine.Mode(), 2);
  std::fill(buffer.begin(), buffer.end(), kUntouched);
  // Mode 2 selects the 16 x 8 secondary, hence the row width 16.
  EXPECT_TRUE(SamePicture(GrabOnce(engine, buffer).pixels, Expected(set, 2).pixels, 16));
  // Without this release the shared engine would still hold objects when TearDown counts them.
  engine.ReleaseDuplication();
}

}  // namespace
