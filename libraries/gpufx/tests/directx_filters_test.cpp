// The C interface: one-shot calls, the default context of each thread, caller-owned handles, their
// misuse, and failures of the device reported as E_FAIL / NULL with everything released.
#include <d3d11.h>
#include <dxgi/display_backend.h>
#include <gpufx/directx_filters.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The status the C interface returns on failure, E_FAIL as a signed 32-bit value; success is 0.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
// A width of 16 is a multiple of 4, so these frames are valid, and each is 16 × 8 × 3 = 384 bytes.
constexpr uint32_t W = 16, H = 8;

// Packed RGB bytes forming a ramp that wraps at 256. Seed 1 gives 1, 8, 15, … up to 253 at byte
// 36, then 4 at byte 37.
std::vector<uint8_t> Frame(uint8_t seed, uint32_t w = W, uint32_t h = H) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + seed);
  return f;
}

// Each byte is replaced by 255 minus itself, which is what the tests expect from one pass of
// kInvert over a frame of the same size.
std::vector<uint8_t> Inverted(const std::vector<uint8_t>& f) {
  std::vector<uint8_t> out(f.size());
  for (size_t i = 0; i < f.size(); ++i) out[i] = static_cast<uint8_t>(255 - f[i]);
  return out;
}

// Record type 6 with its other fields zero; the tests check that it produces Inverted of its
// input.
const filter_description kInvert{6, 0, 0, 0, 0};

class DirectXFiltersTest : public ::testing::Test {
 protected:
  // The count of live device objects before the test, so TearDown can check that every context and
  // handle made during the test was released.
  void SetUp() override { baseline_ = dxgi::LiveObjectCount(); }
  void TearDown() override {
    // Armed failures are cleared before the default context is shut down. The shutdown's result is
    // ignored because a test may leave no default context, in which case the call returns E_FAIL.
    dxgi::compute::ClearSimulatedFailures();
    DirectXFilters_Shutdown();
    EXPECT_EQ(dxgi::LiveObjectCount(), baseline_) << "device objects left behind";
  }
  long baseline_ = 0;
  const std::vector<uint8_t> in_ = Frame(1);
  // 0xEE marks bytes that no call has written.
  std::vector<uint8_t> out_ = std::vector<uint8_t>(W * H * 3, 0xEE);
};

TEST_F(DirectXFiltersTest, OneShotCallsRunTheirChainAndAnEmptyChainFails) {
  EXPECT_EQ(DirectXFilters(W, H, W, H, &kInvert, 1, in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, Inverted(in_));
  std::vector<uint8_t> untouched(out_.size(), 0xEE);
  // A chain of zero records is refused before anything is written.
  EXPECT_EQ(DirectXFilters(W, H, W, H, &kInvert, 0, in_.data(), untouched.data()), kEFail);
  EXPECT_EQ(untouched, std::vector<uint8_t>(out_.size(), 0xEE));
  // The one-shot sharpen takes no records and no context; on the ramp only its status is checked.
  EXPECT_EQ(DirectXFilters_Sharpen(W, H, in_.data(), out_.data()), 0);
  const std::vector<uint8_t> grey(W * H * 3, 100);
  EXPECT_EQ(DirectXFilters_Sharpen(W, H, grey.data(), out_.data()), 0);
  EXPECT_EQ(out_, grey) << "a flat picture has no edge to sharpen";
}

TEST_F(DirectXFiltersTest, TheDefaultContextRunsItsStoredRecordsOrCopiesWithoutThem) {
  // With no records stored, the default context copies the input unchanged.
  EXPECT_EQ(DirectXFilters_Initialize(W, H, W, H), 0);
  EXPECT_EQ(DirectXFilters_Transform(in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, in_);
  EXPECT_EQ(DirectXFilters_TransformFilterDescription(&kInvert, 1, in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, Inverted(in_));
  // Unlike the one-shot call, a null chain with a count of 0 is accepted here and copies the
  // frame.
  EXPECT_EQ(DirectXFilters_TransformFilterDescription(nullptr, 0, in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, in_);

  filter_description records[2] = {kInvert, {7, 0, 0, 0, 0}};
  EXPECT_EQ(DirectXFilters_InitializeDescription(W, H, W, H, records, 1), 0);
  records[0].type = 15;  // the context keeps its own copy
  EXPECT_EQ(DirectXFilters_Transform(in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, Inverted(in_));
  // A chain passed with the call applies only to that frame and leaves the stored chain in place.
  // The next Transform proves this by turning an inverted frame back into in_.
  EXPECT_EQ(DirectXFilters_TransformFilterDescription(&kInvert, 1, in_.data(), out_.data()), 0);
  EXPECT_EQ(DirectXFilters_Transform(Inverted(in_).data(), out_.data()), 0) << "stored records unchanged";
  EXPECT_EQ(out_, in_);
}

TEST_F(DirectXFiltersTest, ReinitialisingReplacesTheDefaultContextAndACountOfZeroKeepsIt) {
  const long before = dxgi::LiveObjectCount();
  ASSERT_EQ(DirectXFilters_InitializeDescription(W, H, W, H, &kInvert, 1), 0);
  // The number of objects one default context holds, used to compare against the count after a
  // second initialisation.
  const long one = dxgi::LiveObjectCount() - before;
  ASSERT_EQ(DirectXFilters_InitializeDescription(W, H, W, H, &kInvert, 1), 0);
  EXPECT_EQ(dxgi::LiveObjectCount() - before, one) << "the first context was destroyed";
  // A count of zero fails and keeps the previous context, which still inverts.
  EXPECT_EQ(DirectXFilters_InitializeDescription(W, H, W, H, &kInvert, 0), kEFail);
  EXPECT_EQ(DirectXFilters_Transform(in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, Inverted(in_));
}

TEST_F(DirectXFiltersTest, WithoutADefaultContextCallsFailAndASecondShutdownFails) {
  EXPECT_EQ(DirectXFilters_Transform(in_.data(), out_.data()), kEFail);
  EXPECT_EQ(DirectXFilters_TransformFilterDescription(&kInvert, 1, in_.data(), out_.data()), kEFail);
  // Shutting down with no default context is an error, and so is shutting down twice.
  EXPECT_EQ(DirectXFilters_Shutdown(), kEFail);
  ASSERT_EQ(DirectXFilters_Initialize(W, H, W, H), 0);
  EXPECT_EQ(DirectXFilters_Shutdown(), 0);
  EXPECT_EQ(DirectXFilters_Shutdown(), kEFail);
  EXPECT_EQ(DirectXFilters_Transform(in_.data(), out_.data()), kEFail);
}

TEST_F(DirectXFiltersTest, EachThreadHasItsOwnDefaultContextDestroyedWhenTheThreadEnds) {
  ASSERT_EQ(DirectXFilters_Initialize(W, H, W, H), 0);
  const long with_main = dxgi::LiveObjectCount();
  void* handle = nullptr;
  std::vector<uint8_t> seen(out_.size());
  // The worker builds its own default context and a handle, and the handle is kept after the
  // thread ends.
  std::thread worker([&] {
    EXPECT_EQ(DirectXFilters_InitializeDescription(W, H, W, H, &kInvert, 1), 0);
    EXPECT_EQ(DirectXFilters_Transform(in_.data(), seen.data()), 0);
    handle = DirectXFilters_InitializeHandleDescription(W, H, W, H, &kInvert, 1);
  });
  worker.join();
  EXPECT_EQ(seen, Inverted(in_)) << "the thread used its own context, not the main one";
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(DirectXFilters_TransformHandle(handle, in_.data(), out_.data()), 0)
      << "handles outlive their thread";
  EXPECT_EQ(out_, Inverted(in_));
  EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);
  // Once the handle is shut down, the count matches the one taken with only the main context
  // alive, so the worker's context was released when the worker exited.
  EXPECT_EQ(dxgi::LiveObjectCount(), with_main) << "the thread's default context went with it";
  // The main thread's context was made without records, so it still copies.
  EXPECT_EQ(DirectXFilters_Transform(in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, in_);
}

TEST_F(DirectXFiltersTest, HandlesRunTheirRecordsAndAnswerMisuse) {
  void* plain = DirectXFilters_InitializeHandle(W, H, W, H);
  void* inverting = DirectXFilters_InitializeHandleDescription(W, H, W, H, &kInvert, 1);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(inverting, nullptr);
  // A handle with a chain of zero records is refused with NULL.
  EXPECT_EQ(DirectXFilters_InitializeHandleDescription(W, H, W, H, &kInvert, 0), nullptr);

  EXPECT_EQ(DirectXFilters_TransformHandle(plain, in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, in_);
  EXPECT_EQ(DirectXFilters_TransformHandle(inverting, in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, Inverted(in_));
  // A chain passed with the call is applied even to a handle built without records.
  EXPECT_EQ(DirectXFilters_TransformHandleDescription(plain, &kInvert, 1, in_.data(), out_.data()), 0);
  EXPECT_EQ(out_, Inverted(in_));

  std::vector<uint8_t> untouched(out_.size(), 0xEE);
  EXPECT_EQ(DirectXFilters_TransformHandleDescription(plain, &kInvert, 0, in_.data(), untouched.data()),
            kEFail);
  EXPECT_EQ(untouched, std::vector<uint8_t>(out_.size(), 0xEE));
  // A null handle fails every call that takes a handle.
  EXPECT_EQ(DirectXFilters_TransformHandle(nullptr, in_.data(), out_.data()), kEFail);
  EXPECT_EQ(DirectXFilters_TransformHandleDescription(nullptr, &kInvert, 1, in_.data(), out_.data()), kEFail);
  EXPECT_EQ(DirectXFilters_ShutdownHandle(nullptr), kEFail);
  EXPECT_EQ(DirectXFilters_ShutdownHandle(plain), 0);
  EXPECT_EQ(DirectXFilters_ShutdownHandle(inverting), 0);

  // A handle already shut down, or one the library never gave out, is refused, not used or freed.
  int not_a_handle = 0;
  for (void* stale : {plain, static_cast<void*>(&not_a_handle)}) {
    EXPECT_EQ(DirectXFilters_ShutdownHandle(stale), kEFail);
    EXPECT_EQ(DirectXFilters_TransformHandle(stale, in_.data(), out_.data()), kEFail);
    EXPECT_EQ(DirectXFilters_TransformHandleDescription(stale, &kInvert, 1, in_.data(), out_.data()), kEFail);
  }
}

TEST_F(DirectXFiltersTest, NullFramesAndUnusableSizesAreRefused) {
  void* handle = DirectXFilters_InitializeHandleDescription(W, H, W, H, &kInvert, 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(DirectXFilters_TransformHandle(handle, nullptr, out_.data()), kEFail);
  EXPECT_EQ(DirectXFilters_TransformHandle(handle, in_.data(), nullptr), kEFail);
  // A null chain with a nonzero count is refused.
  EXPECT_EQ(DirectXFilters_TransformHandleDescription(handle, nullptr, 2, in_.data(), out_.data()), kEFail);
  EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);

  struct Sizes {
    uint32_t in_w, in_h, out_w, out_h;
  };
  // The cases are a zero input width, a zero output height, and widths of 14 and 18, which are not
  // multiples of 4. Each case fails both as a handle and as the default context.
  for (const Sizes s : {Sizes{0, 8, 16, 8}, Sizes{16, 8, 16, 0}, Sizes{14, 8, 16, 8}, Sizes{16, 8, 18, 8}}) {
    EXPECT_EQ(DirectXFilters_InitializeHandle(s.in_w, s.in_h, s.out_w, s.out_h), nullptr)
        << s.in_w << "," << s.out_w;
    EXPECT_EQ(DirectXFilters_Initialize(s.in_w, s.in_h, s.out_w, s.out_h), kEFail);
  }
  // 6 is not a multiple of 4, so the one-shot sharpen also fails.
  EXPECT_EQ(DirectXFilters_Sharpen(6, 4, in_.data(), out_.data()), kEFail);
}

TEST_F(DirectXFiltersTest, AnEmptyChainCopiesOnlyWhatTheInputFrameHolds) {
  // An 8 × 4 input into a 16 × 8 output: the input's rows land top-left, the rest is black.
  const auto small = Frame(3, 8, 4);
  void* handle = DirectXFilters_InitializeHandle(8, 4, W, H);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(DirectXFilters_TransformHandle(handle, small.data(), out_.data()), 0);
  // Each input row is 8 × 3 = 24 bytes and lands at out_[y × 48] through out_[y × 48 + 23]. For
  // example, out_[50] equals small[26] (row 1, byte 2), and out_[72] (row 1, byte 24) must be 0.
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W * 3; ++x)
      ASSERT_EQ(out_[y * W * 3 + x], y < 4 && x < 24 ? small[y * 24 + x] : 0) << x << "," << y;
  EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);
}

TEST_F(DirectXFiltersTest, TheDeviceFallsBackToWarpThenReferenceAndFailsWhenNoneWorks) {
  struct Case {
    HRESULT hardware, warp, reference;
    bool works;
  };
  // Each case sets the status of all three driver types; works means both a handle and the
  // one-shot call succeed.
  const Case cases[] = {
      {DXGI_ERROR_UNSUPPORTED, S_OK, S_OK, true},
      {DXGI_ERROR_UNSUPPORTED, E_FAIL, S_OK, true},
      {DXGI_ERROR_UNSUPPORTED, E_FAIL, E_OUTOFMEMORY, false},
      {static_cast<HRESULT>(1), S_OK, S_OK, false},  // a positive status is no device either
  };
  // The last case fails even though WARP and reference both work, so a positive hardware status
  // ends the attempt instead of falling back.
  for (const auto& c : cases) {
    dxgi::compute::SimulateDriverFailure(D3D_DRIVER_TYPE_HARDWARE, c.hardware);
    dxgi::compute::SimulateDriverFailure(D3D_DRIVER_TYPE_WARP, c.warp);
    dxgi::compute::SimulateDriverFailure(D3D_DRIVER_TYPE_REFERENCE, c.reference);
    void* handle = DirectXFilters_InitializeHandle(W, H, W, H);
    EXPECT_EQ(handle != nullptr, c.works);
    if (handle) {
      EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);
    }
    // The one-shot call builds its own device, so it runs into the same armed failures.
    EXPECT_EQ(DirectXFilters(W, H, W, H, &kInvert, 1, in_.data(), out_.data()), c.works ? 0 : kEFail);
    dxgi::compute::ClearSimulatedFailures();
  }
}

TEST_F(DirectXFiltersTest, AFailureAtAnyStepOfBuildingOrRunningIsReportedAndReleasesEverything) {
  ASSERT_EQ(DirectXFilters_InitializeDescription(W, H, W, H, &kInvert, 1), 0);
  const long with_default = dxgi::LiveObjectCount();
  // Fail each device call of a context's construction in turn, until construction needs no more.
  int calls = 0;
  // Each round arms a failure at one more device call. The first round in which a handle is still
  // made ends the loop, leaving calls at the number of calls one construction makes.
  for (;; ++calls) {
    ASSERT_LT(calls, 200);
    dxgi::compute::SimulateCreationFailure(calls, E_OUTOFMEMORY);
    void* handle = DirectXFilters_InitializeHandleDescription(W, H, W, H, &kInvert, 1);
    if (handle) {
      EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);
      break;
    }
    // The failure is armed again for the default context; its failed rebuild must return E_FAIL
    // and leave the live object count where the stored context left it.
    dxgi::compute::SimulateCreationFailure(calls, E_OUTOFMEMORY);
    EXPECT_EQ(DirectXFilters_InitializeDescription(W, H, W, H, &kInvert, 1), kEFail);
    ASSERT_EQ(dxgi::LiveObjectCount(), with_default) << "call " << calls;
  }
  EXPECT_GT(calls, 17) << "every shader, texture, view and buffer is made up front";
  dxgi::compute::ClearSimulatedFailures();
  EXPECT_EQ(DirectXFilters_Transform(in_.data(), out_.data()), 0)
      << "failed initialisations kept the context";
  EXPECT_EQ(out_, Inverted(in_));

  // The calls after construction are the two Maps of each frame.
  for (int map = 0; map < 2; ++map) {
    // calls is past the last construction call, so calls and calls + 1 land in the handle's first
    // frame. The second frame, with nothing armed, must succeed.
    dxgi::compute::SimulateCreationFailure(calls + map, E_OUTOFMEMORY);
    void* handle = DirectXFilters_InitializeHandleDescription(W, H, W, H, &kInvert, 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(DirectXFilters_TransformHandle(handle, in_.data(), out_.data()), kEFail) << "map " << map;
    EXPECT_EQ(DirectXFilters_TransformHandle(handle, in_.data(), out_.data()), 0) << "the next frame works";
    EXPECT_EQ(out_, Inverted(in_));
    EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);
  }
}

TEST_F(DirectXFiltersTest, AFailedMapAnywhereInATallFrameIsReportedAndTheNextFrameIsWhole) {
  // Tall enough that an effect of one function per channel takes it in several bands of rows.
  constexpr uint32_t kW = 256, kH = 1024;
  const auto in = Frame(3, kW, kH);
  const auto want = Inverted(in);
  void* handle = DirectXFilters_InitializeHandleDescription(kW, kH, kW, kH, &kInvert, 1);
  ASSERT_NE(handle, nullptr);
  int map = 0;
  // Each round arms a failure at one more device call within a single frame. A round that returns
  // 0 means the frame made fewer calls than that, which ends the loop.
  for (;; ++map) {
    ASSERT_LT(map, 1000);
    std::vector<uint8_t> out(in.size(), 0xEE);
    dxgi::compute::SimulateCreationFailure(map, E_OUTOFMEMORY);
    const int32_t hr = DirectXFilters_TransformHandle(handle, in.data(), out.data());
    // Cleared before the result is checked, so the retry below and the later rounds run with
    // nothing armed.
    dxgi::compute::ClearSimulatedFailures();
    if (hr == 0) {
      EXPECT_EQ(out, want) << "the frame has fewer maps than " << map + 1;
      break;
    }
    EXPECT_EQ(hr, kEFail) << "map " << map;
    // The frame after a failed one must succeed and be whole, so no band left over from the failed
    // frame can show through.
    ASSERT_EQ(DirectXFilters_TransformHandle(handle, in.data(), out.data()), 0) << "map " << map;
    EXPECT_EQ(out, want) << "the frame after failing map " << map;
  }
  EXPECT_GT(map, 2) << "more than one band's two maps";
  EXPECT_EQ(DirectXFilters_ShutdownHandle(handle), 0);
}

// The threads of this process, as the kernel counts them.
int ThreadCount() {
  // Linux only: reads the Threads: line of /proc/self/status. substr(8) skips the 8-character
  // label and stoi skips the whitespace before the number; the result is -1 if the line is
  // missing.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Each of 64 handles is made and run once, and the process's thread count is recorded after each
// handle's first frame.
TEST_F(DirectXFiltersTest, SixtyFourHandlesShareOnePoolOfThreads) {
  const int before = ThreadCount();
  // A count of -1 means the status file gave no thread count, and the test stops.
  ASSERT_GT(before, 0);
  std::vector<void*> handles;
  std::vector<int> counts;
  for (int i = 0; i < 64; ++i) {
    handles.push_back(DirectXFilters_InitializeHandleDescription(W, H, W, H, &kInvert, 1));
    ASSERT_NE(handles.back(), nullptr);
    ASSERT_EQ(DirectXFilters_TransformHandle(handles.back(), in_.data(), out_.data()), 0);
    counts.push_back(ThreadCount());
  }
  // The first frame may start the pool (once per process, one thread a core at most); no handle after
  // it adds a thread.
  EXPECT_LE(counts[0], before + static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  // The count after the last handle equals the count after the first, so no handle started threads
  // of its own.
  EXPECT_EQ(counts[63], counts[0]);
  for (void* h : handles) EXPECT_EQ(DirectXFilters_ShutdownHandle(h), 0);
  // Shutting down every handle leaves the pool's threads running.
  EXPECT_EQ(ThreadCount(), counts[63]);
}

}  // namespace
