// DXGI desktop duplication on the simulated display set: enumeration, frames and their time-outs,
// pointer shapes, lost access, staging copies and the count of live objects.
#include <d3d11.h>
#include <dxgi/display_backend.h>
#include <dxgi/simulated_display.h>
#include <dxgi1_2.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstring>
#include <memory>

namespace {

namespace sim = dxgi::sim;
using com::ComPtr;

// Builds one simulated output covering r, filled row by row so that the pixel at column x, row y
// sits at index y * width + x and holds y in its high 16 bits and x in its low 16. A read-back
// value therefore names the upright position it came from: in an 8 x 6 screen, column 3 of row 2
// holds 2 << 16 | 3.
sim::Output Screen(RECT r, bool primary, DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY) {
  sim::Output o;
  o.name = u"\\\\.\\DISPLAY";
  o.desktop = r;
  o.primary = primary;
  o.rotation = rotation;
  // A rectangle with zero or negative width or height leaves both loops empty, so the output gets
  // no pixels.
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) o.pixels.push_back(static_cast<std::uint32_t>(y << 16 | x));
  return o;
}

// One adapter with two outputs: an 8 x 6 primary at the origin and a 4 x 10 secondary at x = 8,
// turned 90 degrees.
sim::DisplaySet TwoDisplays() {
  sim::DisplaySet set;
  set.adapters.push_back(
      {u"first",
       {Screen({0, 0, 8, 6}, true), Screen({8, 0, 12, 10}, false, DXGI_MODE_ROTATION_ROTATE90)},
       false});
  set.pointer.visible = true;
  set.pointer.position = {1, 1};
  // A 2 x 2 colour shape at 4 bytes a pixel gives a pitch of 8 and 16 bytes in all, each 0x7F. The
  // pointer tests check these numbers.
  set.pointer.shape = {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 2, 2, 8, {0, 0}, std::vector<BYTE>(16, 0x7F)};
  return set;
}

// The factory, first adapter, an output, a device and its duplication, as a capture sets them up.
struct Chain {
  ComPtr<IDXGIFactory1> factory;
  ComPtr<IDXGIAdapter1> adapter;
  ComPtr<IDXGIOutput1> output;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IDXGIOutputDuplication> duplication;

  // Each step needs the one before it: the adapter comes from the factory, the output from the
  // adapter, the device is made on that same adapter, and the duplication ties the output to the
  // device. Members are released in reverse order of declaration, so the duplication goes first
  // and the factory last.
  explicit Chain(UINT output_index = 0) {
    EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.ReleaseAndGetAddressOf())), S_OK);
    EXPECT_EQ(factory->EnumAdapters1(0, adapter.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IDXGIOutput> plain;
    EXPECT_EQ(adapter->EnumOutputs(output_index, plain.ReleaseAndGetAddressOf()), S_OK);
    // EnumOutputs hands back only IDXGIOutput. DuplicateOutput belongs to IDXGIOutput1, so the
    // output is queried up to it.
    EXPECT_EQ(plain.As(std::addressof(output)), S_OK);
    // When an explicit adapter is passed, D3D11CreateDevice needs D3D_DRIVER_TYPE_UNKNOWN.
    EXPECT_EQ(
        D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                          device.ReleaseAndGetAddressOf(), nullptr, context.ReleaseAndGetAddressOf()),
        S_OK);
    EXPECT_EQ(output->DuplicateOutput(device.Get(), duplication.ReleaseAndGetAddressOf()), S_OK);
  }
};

// Every test starts from a fresh TwoDisplays set. The test body's locals are destroyed before
// TearDown runs, so any COM reference a test keeps or leaks shows up as a nonzero live count.
class DuplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Use(TwoDisplays()); }
  void TearDown() override { EXPECT_EQ(dxgi::LiveObjectCount(), 0); }
};

TEST_F(DuplicationTest, EnumerationEndsWithNotFoundAndDescribesEachOutput) {
  ComPtr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.ReleaseAndGetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapters1(0, adapter.ReleaseAndGetAddressOf()), S_OK);
  // There is only one adapter, so index 1 is past the end. ReleaseAndGetAddressOf already dropped
  // the adapter held before the call, which is why the next line fetches it again.
  EXPECT_EQ(factory->EnumAdapters1(1, adapter.ReleaseAndGetAddressOf()), DXGI_ERROR_NOT_FOUND);
  ASSERT_EQ(factory->EnumAdapters1(0, adapter.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IDXGIOutput> output;
  ASSERT_EQ(adapter->EnumOutputs(1, output.ReleaseAndGetAddressOf()), S_OK);
  DXGI_OUTPUT_DESC desc;
  ASSERT_EQ(output->GetDesc(&desc), S_OK);
  // These are the desktop rectangle {8, 0, 12, 10} as given. The 90-degree rotation is reported
  // separately and does not change the coordinates.
  EXPECT_EQ(desc.DesktopCoordinates.left, 8);
  EXPECT_EQ(desc.DesktopCoordinates.bottom, 10);
  EXPECT_EQ(desc.Rotation, DXGI_MODE_ROTATION_ROTATE90);
  EXPECT_TRUE(desc.AttachedToDesktop);
  // With two outputs, index 2 is the first one past the end.
  EXPECT_EQ(adapter->EnumOutputs(2, output.ReleaseAndGetAddressOf()), DXGI_ERROR_NOT_FOUND);

  // A display that moves shows in GetDesc at once and makes the factory stale.
  EXPECT_TRUE(factory->IsCurrent());
  ASSERT_EQ(adapter->EnumOutputs(0, output.ReleaseAndGetAddressOf()), S_OK);
  // Modify changes the live display set under objects that already exist. Here the primary is
  // moved to the left of the origin.
  sim::Modify([](sim::DisplaySet& s) { s.adapters[0].outputs[0].desktop = {-8, 0, 0, 6}; });
  ASSERT_EQ(output->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.DesktopCoordinates.left, -8);
  EXPECT_FALSE(factory->IsCurrent());
}

TEST_F(DuplicationTest, FramesComeFirstAtOnceThenOnlyOnChangeAndTimeOutOnTheVirtualClock) {
  Chain c;
  DXGI_OUTDUPL_FRAME_INFO info;
  ComPtr<IDXGIResource> resource;
  // No frame has been delivered yet, so even a zero time-out returns at once. A nonzero
  // LastPresentTime marks a frame that carries a desktop image.
  ASSERT_EQ(c.duplication->AcquireNextFrame(0, &info, resource.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(info.LastPresentTime, 0);
  // Only one frame can be held at a time. The same rule makes the second ReleaseFrame below fail,
  // because nothing is held by then.
  EXPECT_EQ(c.duplication->AcquireNextFrame(0, &info, resource.ReleaseAndGetAddressOf()),
            DXGI_ERROR_INVALID_CALL);
  ASSERT_EQ(c.duplication->ReleaseFrame(), S_OK);
  EXPECT_EQ(c.duplication->ReleaseFrame(), DXGI_ERROR_INVALID_CALL);

  // With nothing changed, the wait runs out. The test expects the simulated clock to have advanced
  // by exactly the 5000 ms time-out.
  const auto before = sim::NowMs();
  EXPECT_EQ(c.duplication->AcquireNextFrame(5000, &info, resource.ReleaseAndGetAddressOf()),
            DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_EQ(sim::NowMs() - before, 5000u);

  sim::Modify([](sim::DisplaySet& s) { s.pointer.position = {3, 2}; });
  ASSERT_EQ(c.duplication->AcquireNextFrame(5000, &info, resource.ReleaseAndGetAddressOf()), S_OK);
  // A pointer-only change still delivers a frame, but with LastPresentTime 0 and the mouse update
  // time set.
  EXPECT_EQ(info.LastPresentTime, 0) << "only the pointer moved";
  EXPECT_NE(info.LastMouseUpdateTime, 0);
  EXPECT_TRUE(info.PointerPosition.Visible);
  EXPECT_EQ(info.PointerPosition.Position.x, 3);
  ASSERT_EQ(c.duplication->ReleaseFrame(), S_OK);

  // With this injected time-out, the first 10 ms acquire below is expected to time out even though
  // a pixel changed. The second is expected to deliver that change, so the change is not lost to
  // the time-out.
  sim::TimeOut(0, 0, 1);
  sim::Modify([](sim::DisplaySet& s) { s.adapters[0].outputs[0].pixels[0] = 7; });
  EXPECT_EQ(c.duplication->AcquireNextFrame(10, &info, resource.ReleaseAndGetAddressOf()),
            DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_EQ(c.duplication->AcquireNextFrame(10, &info, resource.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_NE(info.LastPresentTime, 0);
  c.duplication->ReleaseFrame();
}

TEST_F(DuplicationTest, LostAccessStaysUntilTheDuplicationIsMadeAgain) {
  Chain c;
  // From here on, each acquire on the chain's duplication is expected to report ACCESS_LOST.
  sim::LoseAccess(0, 0);
  DXGI_OUTDUPL_FRAME_INFO info;
  ComPtr<IDXGIResource> resource;
  // The pixels change on every pass. The loop shows that new content does not clear the lost
  // state.
  for (int i = 0; i < 3; ++i) {
    sim::Modify([i](sim::DisplaySet& s) {
      s.adapters[0].outputs[0].pixels[0] = static_cast<std::uint32_t>(i + 100);
    });
    EXPECT_EQ(c.duplication->AcquireNextFrame(0, &info, resource.ReleaseAndGetAddressOf()),
              DXGI_ERROR_ACCESS_LOST);
  }
  // Only a new DuplicateOutput on the same output and device recovers. ReleaseAndGetAddressOf
  // drops the lost duplication before the call.
  ASSERT_EQ(c.output->DuplicateOutput(c.device.Get(), c.duplication.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(c.duplication->AcquireNextFrame(0, &info, resource.ReleaseAndGetAddressOf()), S_OK);
  c.duplication->ReleaseFrame();
}

TEST_F(DuplicationTest, PointerShapeAsksForMoreDataWithTheSizeItNeeds) {
  Chain c;
  DXGI_OUTDUPL_FRAME_INFO info;
  ComPtr<IDXGIResource> resource;
  ASSERT_EQ(c.duplication->AcquireNextFrame(0, &info, resource.ReleaseAndGetAddressOf()), S_OK);
  // The first frame reports the full 16-byte shape set up in TwoDisplays.
  EXPECT_EQ(info.PointerShapeBufferSize, 16u);
  BYTE buffer[16];
  UINT required = 0;
  DXGI_OUTDUPL_POINTER_SHAPE_INFO shape;
  // An 8-byte buffer is too small. required comes back as 16, the size to retry with.
  EXPECT_EQ(c.duplication->GetFramePointerShape(8, buffer, &required, &shape), DXGI_ERROR_MORE_DATA);
  EXPECT_EQ(required, 16u);
  // With more_data set, the test expects one 16-byte call still to answer MORE_DATA and the next
  // one to succeed. A caller must therefore retry on MORE_DATA rather than give up after a single
  // attempt.
  sim::Modify([](sim::DisplaySet& s) { s.more_data = 1; });
  EXPECT_EQ(c.duplication->GetFramePointerShape(16, buffer, &required, &shape), DXGI_ERROR_MORE_DATA);
  ASSERT_EQ(c.duplication->GetFramePointerShape(16, buffer, &required, &shape), S_OK);
  EXPECT_EQ(shape.Type, static_cast<UINT>(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR));
  EXPECT_EQ(shape.Pitch, 8u);
  // The last byte of the 0x7F fill shows that all 16 bytes were copied.
  EXPECT_EQ(buffer[15], 0x7F);
  c.duplication->ReleaseFrame();
  // Once the frame is released, there is no frame to take a shape from.
  EXPECT_EQ(c.duplication->GetFramePointerShape(16, buffer, &required, &shape), DXGI_ERROR_INVALID_CALL);
}

TEST_F(DuplicationTest, AStagingCopyMapsWithItsPitchAndTheRotatedPanelIsSideways) {
  Chain c(1);  // 4 x 10 on the desktop, turned 90 degrees: the panel is 10 x 4
  DXGI_OUTDUPL_FRAME_INFO info;
  ComPtr<IDXGIResource> resource;
  ASSERT_EQ(c.duplication->AcquireNextFrame(0, &info, resource.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<ID3D11Texture2D> acquired;
  ASSERT_EQ(resource.As(std::addressof(acquired)), S_OK);
  D3D11_TEXTURE2D_DESC desc;
  // The acquired texture has the panel's size, 10 x 4, not the desktop's 4 x 10.
  acquired->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 10u);
  EXPECT_EQ(desc.Height, 4u);
  ComPtr<IDXGISurface1> gpu_only;
  ASSERT_EQ(acquired.As(std::addressof(gpu_only)), S_OK);
  DXGI_MAPPED_RECT mapped;
  // The acquired texture is GPU-only, so reading it needs a staging copy.
  EXPECT_EQ(gpu_only->Map(&mapped, DXGI_MAP_READ), DXGI_ERROR_INVALID_CALL);

  // Reusing the acquired description keeps width, height and format identical, which CopyResource
  // needs. Only the usage and CPU access change.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_EQ(c.device->CreateTexture2D(&desc, nullptr, staging.ReleaseAndGetAddressOf()), S_OK);
  c.context->CopyResource(staging.Get(), acquired.Get());
  // The frame can be released right after the copy. The test then reads the pixels from the
  // staging texture alone.
  c.duplication->ReleaseFrame();
  ComPtr<IDXGISurface1> surface;
  ASSERT_EQ(staging.As(std::addressof(surface)), S_OK);
  ASSERT_EQ(surface->Map(&mapped, DXGI_MAP_READ), S_OK);
  // A row holds 10 pixels of 4 bytes, 40 bytes at least. Rows may be padded, so they are addressed
  // by Pitch rather than width * 4.
  EXPECT_GE(mapped.Pitch, 40);
  // Panel row r, column c shows the upright picture's pixel (x = 3 - r... as turned): its corners.
  auto at = [&](int r, int col) {
    std::uint32_t v;
    // Copying the 4 bytes out avoids a misaligned or type-punned read through pBits.
    std::memcpy(&v, mapped.pBits + r * mapped.Pitch + col * 4, 4);
    return v;
  };
  // The upright picture is 4 wide and 10 tall. Turned 90 degrees, panel row r, column c shows
  // upright x = 3 - r, y = c, so row 0, column 0 holds x = 3, y = 0.
  EXPECT_EQ(at(0, 0), static_cast<std::uint32_t>(0 << 16 | 3));  // upright (3, 0)
  // Row 3, column 9 gives x = 3 - 3 = 0, y = 9.
  EXPECT_EQ(at(3, 9), static_cast<std::uint32_t>(9 << 16 | 0));  // upright (0, 9)
  EXPECT_EQ(surface->Map(&mapped, DXGI_MAP_READ), DXGI_ERROR_INVALID_CALL) << "mapped twice";
  EXPECT_EQ(surface->Unmap(), S_OK);

  // A copy between textures of different sizes does nothing, as Direct3D has it.
  desc.Width = 3;
  ComPtr<ID3D11Texture2D> small;
  ASSERT_EQ(c.device->CreateTexture2D(&desc, nullptr, small.ReleaseAndGetAddressOf()), S_OK);
  // CopyResource returns nothing. The test only shows that a mismatched copy completes and that
  // TearDown still finds no live objects.
  c.context->CopyResource(small.Get(), staging.Get());
}

TEST_F(DuplicationTest, FaultsAnswerWithTheirResults) {
  // The injected failure makes factory creation itself return E_FAIL.
  sim::Modify([](sim::DisplaySet& s) { s.fail_factory = true; });
  ComPtr<IDXGIFactory1> factory;
  EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.ReleaseAndGetAddressOf())), E_FAIL);
  // The factory works again, but the device and output 1's duplication are set to fail, so each
  // step below meets its own fault.
  sim::Modify([](sim::DisplaySet& s) {
    s.fail_factory = false;
    s.adapters[0].fail_device = true;
    s.adapters[0].outputs[1].fail_duplicate = true;
  });
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.ReleaseAndGetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapters1(0, adapter.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<ID3D11Device> device;
  // A null context pointer is accepted here; only the device is asked for.
  EXPECT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), nullptr, nullptr),
            DXGI_ERROR_UNSUPPORTED);
  sim::Modify([](sim::DisplaySet& s) { s.adapters[0].fail_device = false; });
  ASSERT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(), nullptr, nullptr),
            S_OK);
  ComPtr<IDXGIOutput> output;
  ComPtr<IDXGIOutput1> output1;
  ASSERT_EQ(adapter->EnumOutputs(1, output.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(output.As(std::addressof(output1)), S_OK);
  ComPtr<IDXGIOutputDuplication> duplication;
  // The device is valid, so E_ACCESSDENIED comes from the injected failure on output 1.
  EXPECT_EQ(output1->DuplicateOutput(device.Get(), duplication.ReleaseAndGetAddressOf()), E_ACCESSDENIED);
  // A null device answers E_INVALIDARG even while the injected failure is still set.
  EXPECT_EQ(output1->DuplicateOutput(nullptr, duplication.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST_F(DuplicationTest, ObjectsKeepWhatTheyNeedAliveAndAllGoAtTheEnd) {
  ComPtr<IDXGIOutputDuplication> duplication;
  {
    Chain c;
    // The copy adds a reference, so the duplication outlives the chain's scope.
    duplication = c.duplication;
  }
  // The chain's other references are gone; the duplication still works through its own.
  DXGI_OUTDUPL_FRAME_INFO info;
  ComPtr<IDXGIResource> resource;
  EXPECT_EQ(duplication->AcquireNextFrame(0, &info, resource.ReleaseAndGetAddressOf()), S_OK);
  // The duplication is still alive and keeps what it depends on, so objects remain. They must all
  // be gone once the test ends, or TearDown fails.
  EXPECT_GT(dxgi::LiveObjectCount(), 0);
  duplication->ReleaseFrame();
}

}  // namespace
