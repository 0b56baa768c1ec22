// Each image-library routine at the levels this processor runs (generic, SSE4.1 and AVX2 by
// default; --all_levels for every one), on a 1920x1080 frame, beside libyuv's nearest routine and
// a plain copy of the source bytes; the B,G,R,X to planar 4:2:0 conversion also on rows few enough
// to stay in cache. Throughput is counted in source bytes.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imagelib/cpu_features.h"
#include "imagelib/image_library.h"
#include "imagelib/variant_table.h"

namespace {

using namespace imagelib;

// Both sizes must stay even: the U and V planes below hold kW * kH / 4 bytes with a row step of kW
// / 2, so 1920x1080 gives 518,400 bytes a chroma plane.
constexpr int32_t kW = 1920, kH = 1080;
// Rows of a frame whose B,G,R,X source (480 KiB) and planes fit one core's L2 cache.
constexpr int32_t kCacheRows = 64;

// Holds every source a routine reads plus one shared destination, out, sized for the largest
// packed output at 4 bytes a pixel; y, u and v are both sources (for Planar420ToPacked) and
// destinations (for the 4:2:0 conversions), so results are never checked.
struct Frame {
  std::vector<uint8_t> bgr, bgra, yuy2, uyvy, y, u, v, out;
  Frame()
      : bgr(kW * kH * 3),
        bgra(kW * kH * 4),
        yuy2(kW * kH * 2),
        uyvy(kW * kH * 2),
        y(kW * kH),
        u(kW * kH / 4),
        v(kW * kH / 4),
        out(kW * kH * 4) {
    // A fixed seed gives the same bytes on every run; each 32-bit draw keeps only its low byte,
    // and out is left zero because it is only written.
    std::mt19937 rng(1);
    for (auto* buf : {&bgr, &bgra, &yuy2, &uyvy, &y, &u, &v}) {
      for (uint8_t& b : *buf) b = static_cast<uint8_t>(rng());
    }
  }
};

// Built once on first use and kept for the whole process, since the registered lambdas hold
// references to it and run long after RegisterAll returns.
Frame& TheFrame() {
  static Frame frame;
  return frame;
}

// ClobberMemory after each call keeps the compiler from dropping writes into the frame's buffers;
// throughput is source bytes per iteration times iterations.
void Run(benchmark::State& state, size_t bytes, const std::function<void()>& body) {
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// bytes and body are copied into the registered lambda, so callers may pass temporaries.
void Register(const std::string& name, size_t bytes, std::function<void()> body) {
  benchmark::RegisterBenchmark(name.c_str(), [bytes, body](benchmark::State& s) {
    Run(s, bytes, body);
  })->Unit(benchmark::kMicrosecond);
}

// level indexes the table directly, so only values 0 to 6 are valid here.
const char* Name(int level) {
  static const char* const names[] = {"L0_Generic", "L1_Sse2", "L2_Ssse3", "L3_Ssse3Movbe",
                                      "L4_Sse41",   "L5_Avx",  "L6_Avx2"};
  return names[level];
}

void RegisterAll(bool allLevels) {
  Frame& f = TheFrame();
  uint64_t mask = 0;
  // When the feature query fails, only the generic level is measured.
  const DispatchLevel best = QueryCpuFeatures(&mask, nullptr) == StatusOk ? ChooseLevel(mask) : LevelGeneric;
  std::vector<DispatchLevel> levels;
  // Every level up to the best one qualifies, but without --all_levels only generic, SSE4.1 and
  // AVX2 are kept: a best of L5_Avx yields L0_Generic and L4_Sse41.
  for (int l = 0; l <= best; ++l) {
    if (allLevels || l == LevelGeneric || l == LevelSse41 || l == LevelAvx2)
      levels.push_back(DispatchLevel(l));
  }
  // The baseline copies from bgra, the largest source at 8,294,400 bytes, into out of the same
  // size, so any byte count a caller passes here fits.
  auto copy = [&f](const std::string& op, size_t bytes) {
    Register(op + "/plain_copy", bytes, [&f, bytes] { std::memcpy(f.out.data(), f.bgra.data(), bytes); });
  };

  const size_t bgrBytes = f.bgr.size(), bgraBytes = f.bgra.size(), yuyvBytes = f.yuy2.size();
  // Copied by value into each lambda that captures it; the pointers stay valid because the frame
  // is static.
  uint8_t* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
  // Static so the lambdas can use it without capturing it once this function has returned.
  static const int32_t planeSteps[3] = {kW, kW / 2, kW / 2};

  // Mirror about the horizontal axis, as the filter does on every frame, and about the vertical one.
  for (DispatchLevel l : levels) {
    // Captured by value below, so each lambda keeps its own copy of the level's table.
    const LevelVariants& v = VariantsFor(l);
    // The mirror works in place on f.bgr, so successive iterations flip the same buffer back and
    // forth.
    Register(std::string("ImageMirror8uC3_horizontal/") + Name(l), bgrBytes,
             [&f, v] { v.imageMirror8uC3(f.bgr.data(), kW * 3, kW, kH, AxisHorizontal); });
    Register(std::string("ImageMirror8uC3_vertical/") + Name(l), bgrBytes,
             [&f, v] { v.imageMirror8uC3(f.bgr.data(), kW * 3, kW, kH, AxisVertical); });
    Register(std::string("ImageMirror8uC4_vertical/") + Name(l), bgraBytes,
             [&f, v] { v.imageMirror8uC4(f.bgra.data(), kW * 4, kW, kH, AxisVertical); });
  }
  // libyuv's mirrors write into out rather than in place, so they read and write twice the bytes
  // of the in-place routines.
  Register("ImageMirror8uC3_vertical/libyuv_RGB24Mirror", bgrBytes,
           [&f] { libyuv::RGB24Mirror(f.bgr.data(), kW * 3, f.out.data(), kW * 3, kW, kH); });
  Register("ImageMirror8uC4_vertical/libyuv_ARGBMirror", bgraBytes,
           [&f] { libyuv::ARGBMirror(f.bgra.data(), kW * 4, f.out.data(), kW * 4, kW, kH); });
  copy("ImageMirror8uC3", bgrBytes);

  for (DispatchLevel l : levels) {
    const LevelVariants& v = VariantsFor(l);
    Register(std::string("CopyAC4ToC3/") + Name(l), bgraBytes,
             [&f, v] { v.copyAC4ToC3(f.bgra.data(), kW * 4, f.out.data(), kW * 3, kW, kH); });
    Register(std::string("BgrToYuy2/") + Name(l), bgrBytes,
             [&f, v] { v.bgrToYuy2(f.bgr.data(), kW * 3, f.out.data(), kW * 2, kW, kH); });
    Register(std::string("BgraToYuy2/") + Name(l), bgraBytes,
             [&f, v] { v.bgraToYuy2(f.bgra.data(), kW * 4, f.out.data(), kW * 2, kW, kH); });
    Register(std::string("BgrToHdyc/") + Name(l), bgrBytes,
             [&f, v] { v.bgrToHdyc(f.bgr.data(), kW * 3, f.out.data(), kW * 2, kW, kH); });
    Register(std::string("BgraToHdyc/") + Name(l), bgraBytes,
             [&f, v] { v.bgraToHdyc(f.bgra.data(), kW * 4, f.out.data(), kW * 2, kW, kH); });
    // These write into the shared y, u and v planes that Planar420ToPacked reads; as the data is
    // random, that does not matter.
    Register(std::string("RgbToPlanar420/") + Name(l), bgrBytes, [&f, v, planes] {
      v.rgbToPlanar420(f.bgr.data(), kW * 3, planes, planeSteps, {kW, kH});
    });
    Register(std::string("BgrToPlanar420/") + Name(l), bgrBytes, [&f, v, planes] {
      v.bgrToPlanar420(f.bgr.data(), kW * 3, planes, planeSteps, {kW, kH});
    });
    Register(std::string("BgraToPlanar420/") + Name(l), bgraBytes, [&f, v, planes] {
      v.bgraToPlanar420(f.bgra.data(), kW * 4, planes, planeSteps, {kW, kH});
    });
    // The top rows of the frame, few enough that source and planes stay in this core's cache:
    // the kernel's own speed, without the memory traffic.
    Register(std::string("BgraToPlanar420_in_cache/") + Name(l), kW * kCacheRows * 4, [&f, v, planes] {
      // Counts 1920 * 64 * 4 = 491,520 source bytes, the 480 KiB the cache constant above is sized
      // for.
      v.bgraToPlanar420(f.bgra.data(), kW * 4, planes, planeSteps, {kW, kCacheRows});
    });
    // Counted as the Y plane plus two quarter-size chroma planes: 2,073,600 * 3 / 2 = 3,110,400
    // bytes.
    Register(std::string("Planar420ToPacked/") + Name(l), f.y.size() * 3 / 2, [&f, v] {
      const uint8_t* src[3] = {f.y.data(), f.u.data(), f.v.data()};
      v.planar420ToPacked(src, planeSteps, f.out.data(), kW * 3, {kW, kH});
    });
    Register(std::string("Yuv422ToBgr/") + Name(l), yuyvBytes,
             [&f, v] { v.yuv422ToBgr(f.yuy2.data(), kW * 2, f.out.data(), kW * 3, kW, kH); });
  }
  Register("CopyAC4ToC3/libyuv_ARGBToRGB24", bgraBytes,
           [&f] { libyuv::ARGBToRGB24(f.bgra.data(), kW * 4, f.out.data(), kW * 3, kW, kH); });
  copy("CopyAC4ToC3", bgraBytes);
  Register("BgraToYuy2/libyuv_ARGBToYUY2", bgraBytes,
           [&f] { libyuv::ARGBToYUY2(f.bgra.data(), kW * 4, f.out.data(), kW * 2, kW, kH); });
  copy("BgrToYuy2", bgrBytes);
  copy("BgraToYuy2", bgraBytes);
  Register("BgraToHdyc/libyuv_ARGBToUYVY", bgraBytes,
           [&f] { libyuv::ARGBToUYVY(f.bgra.data(), kW * 4, f.out.data(), kW * 2, kW, kH); });
  copy("BgrToHdyc", bgrBytes);
  Register("RgbToPlanar420/libyuv_RAWToI420", bgrBytes, [&f] {
    libyuv::RAWToI420(f.bgr.data(), kW * 3, f.y.data(), kW, f.u.data(), kW / 2, f.v.data(), kW / 2, kW, kH);
  });
  Register("BgrToPlanar420/libyuv_RGB24ToI420", bgrBytes, [&f] {
    libyuv::RGB24ToI420(f.bgr.data(), kW * 3, f.y.data(), kW, f.u.data(), kW / 2, f.v.data(), kW / 2, kW, kH);
  });
  copy("RgbToPlanar420", bgrBytes);
  Register("BgraToPlanar420/libyuv_ARGBToI420", bgraBytes, [&f] {
    libyuv::ARGBToI420(f.bgra.data(), kW * 4, f.y.data(), kW, f.u.data(), kW / 2, f.v.data(), kW / 2, kW, kH);
  });
  Register("BgraToPlanar420_in_cache/libyuv_ARGBToI420", kW * kCacheRows * 4, [&f] {
    libyuv::ARGBToI420(f.bgra.data(), kW * 4, f.y.data(), kW, f.u.data(), kW / 2, f.v.data(), kW / 2, kW,
                       kCacheRows);
  });
  copy("BgraToPlanar420", bgraBytes);
  Register("Planar420ToPacked/libyuv_I420ToRAW", f.y.size() * 3 / 2, [&f] {
    libyuv::I420ToRAW(f.y.data(), kW, f.u.data(), kW / 2, f.v.data(), kW / 2, f.out.data(), kW * 3, kW, kH);
  });
  Register("Yuv422ToBgr/libyuv_YUY2ToARGB", yuyvBytes,
           [&f] { libyuv::YUY2ToARGB(f.yuy2.data(), kW * 2, f.out.data(), kW * 4, kW, kH); });
  Register("ConvertUyvyToBgr24/L0_Generic", yuyvBytes, [&f] {
    // Only the generic level is measured for this routine, beside libyuv's UYVY conversion.
    VariantsFor(LevelGeneric).convertUyvyToBgr24(f.uyvy.data(), kW * 2, f.out.data(), kW * 3, kW, kH);
  });
  Register("ConvertUyvyToBgr24/libyuv_UYVYToARGB", yuyvBytes,
           [&f] { libyuv::UYVYToARGB(f.uyvy.data(), kW * 2, f.out.data(), kW * 4, kW, kH); });

  // What the converter filter does per RGB24 frame to YUY2: copy into its work buffer, mirror
  // there, convert into the output sample; beside a plain copy of the frame's bytes.
  static std::vector<uint8_t> work(bgrBytes);
  for (DispatchLevel l : levels) {
    const LevelVariants& v = VariantsFor(l);
    Register(std::string("FrameRgb24ToYuy2/") + Name(l), bgrBytes, [&f, v] {
      std::memcpy(work.data(), f.bgr.data(), f.bgr.size());
      // Mirroring about the horizontal axis flips the rows of the copy before it is converted.
      v.imageMirror8uC3(work.data(), kW * 3, kW, kH, AxisHorizontal);
      v.bgrToYuy2(work.data(), kW * 3, f.out.data(), kW * 2, kW, kH);
    });
  }
  // The same frame converted in one pass: the source read bottom-up through a negative step, with
  // no work copy and no mirror.
  for (DispatchLevel l : levels) {
    const LevelVariants& v = VariantsFor(l);
    Register(std::string("FrameRgb24ToYuy2_negative_step/") + Name(l), bgrBytes, [&f, v] {
      // Starting at the last row with a step of -5760 bytes walks the source upward, so the first
      // output row comes from the bottom source row, the order the copy-and-mirror path produces.
      v.bgrToYuy2(f.bgr.data() + static_cast<size_t>(kH - 1) * kW * 3, -kW * 3, f.out.data(), kW * 2, kW, kH);
    });
  }
  copy("FrameRgb24ToYuy2", bgrBytes);
}

}  // namespace

int main(int argc, char** argv) {
  bool allLevels = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The flag is taken out of the argument list so the benchmark library never sees it.
    if (std::string(argv[i]) == "--all_levels") {
      allLevels = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Registration comes after Initialize because the set of levels depends on the flag parsed
  // above; the benchmark filter is applied only when the benchmarks run.
  RegisterAll(allLevels);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
