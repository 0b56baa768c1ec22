// The sample writer's picture queue: what it takes it writes, what finds it full is skipped and
// counted (or waits for room when asked to), and stopping drops only what still waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_queue.h"
#include "test_support.h"

namespace {

using dshow::runtime::PictureQueue;
using dshow::runtime::testing::scratch_folder;
namespace fs = std::filesystem;

// Noise compresses slowly: a 1080p frame takes far longer to draw than to queue.
constexpr LONG kWidth = 1920;
constexpr LONG kHeight = 1080;

// A bottom-up 1920x1080 32-bit BI_RGB header; the memset zeroes the rest of VIDEOINFOHEADER, such
// as the rectangles and rates.
CMediaType Rgb32Type() {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB32);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof *vih);
  vih->bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  return mt;
}

// 1920 * 1080 * 4 = 8,294,400 bytes from a fixed seed and shift-xor steps, so every run pushes the
// same frame.
std::vector<BYTE> Noise() {
  std::vector<BYTE> bytes(static_cast<size_t>(kWidth) * kHeight * 4);
  uint64_t state = 88172645463325252ull;
  for (BYTE& b : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    b = static_cast<BYTE>(state);
  }
  return bytes;
}

// Counts only .png entries, so other files in the folder are not counted.
int Pictures(const fs::path& folder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().extension() == ".png";
  return n;
}

struct Pushed {
  int taken = 0;
  int refused = 0;
};

// The one noise frame is pushed count times, each under its own frame-i.png path, and push's
// result decides whether it counts as taken or refused.
Pushed PushFrames(PictureQueue& queue, const fs::path& folder, int count, bool wait) {
  const CMediaType mt = Rgb32Type();
  const std::vector<BYTE> frame = Noise();
  Pushed pushed;
  for (int i = 0; i < count; ++i) {
    const std::string path = (folder / ("frame-" + std::to_string(i) + ".png")).string();
    (queue.push(path, mt, frame.data(), static_cast<LONG>(frame.size()), wait) ? pushed.taken
                                                                               : pushed.refused)++;
  }
  return pushed;
}

// Sixteen pushes that do not wait must find the queue full at least once. take_skipped returns the
// refused count once and then resets to zero, and after drain every taken picture exists on disk.
TEST(PictureQueue, AFullQueueSkipsPicturesCountsThemAndWritesEveryOneItTook) {
  const fs::path folder = scratch_folder("queue-skips");
  PictureQueue queue;
  const Pushed pushed = PushFrames(queue, folder, 16, false);
  EXPECT_EQ(queue.drain(), S_OK);
  EXPECT_GT(pushed.refused, 0);
  EXPECT_EQ(queue.take_skipped(), static_cast<uint64_t>(pushed.refused));
  EXPECT_EQ(queue.take_skipped(), 0u);
  EXPECT_EQ(Pictures(folder), pushed.taken);
}

// kDepth + 3 pushes exceed the queue's depth, yet waiting for room refuses none and writes all of
// them.
TEST(PictureQueue, WaitingForRoomLosesNoPicture) {
  const fs::path folder = scratch_folder("queue-waits");
  PictureQueue queue;
  const Pushed pushed = PushFrames(queue, folder, PictureQueue::kDepth + 3, true);
  EXPECT_EQ(queue.drain(), S_OK);
  EXPECT_EQ(pushed.refused, 0);
  EXPECT_EQ(queue.take_skipped(), 0u);
  EXPECT_EQ(Pictures(folder), static_cast<int>(PictureQueue::kDepth + 3));
}

// Exactly kDepth pushes all fit. discard then drops some that were still waiting, and every taken
// picture is either written or counted as skipped.
TEST(PictureQueue, DiscardDropsOnlyThePicturesStillWaitingAndCountsThem) {
  const fs::path folder = scratch_folder("queue-discards");
  PictureQueue queue;
  const Pushed pushed = PushFrames(queue, folder, PictureQueue::kDepth, false);
  queue.discard();
  const int written = Pictures(folder);
  EXPECT_EQ(pushed.taken, static_cast<int>(PictureQueue::kDepth));
  EXPECT_LT(written, pushed.taken);
  EXPECT_EQ(static_cast<int>(queue.take_skipped()) + written, pushed.taken);
}

TEST(PictureQueue, AFailedWriteIsReportedAndCleared) {
  // The "missing" subfolder is never created, so the write fails.
  const fs::path folder = scratch_folder("queue-fails") / "missing";
  PictureQueue queue;
  PushFrames(queue, folder, 1, true);
  const HRESULT hr = queue.drain();
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  // After drain has reported the failure, failure() reads S_OK again.
  EXPECT_EQ(queue.failure(), S_OK);
}

}  // namespace
