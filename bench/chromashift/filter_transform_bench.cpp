// The RGB-to-YUV filter's whole Transform (sample properties, checks, conversion and length) on a
// 1920x1080 frame for each input and output layout, beside the fastest route libyuv offers for
// the same conversion of the same bottom-up frame (Libyuv/...: RGB24ToARGB then ARGBToYUY2 or
// ARGBToUYVY, RGB24ToI420, and ARGBToYUY2, ARGBToUYVY, ARGBToI420 for 32-bit input, each reading
// the frame upwards through a negative height), a plain copy of the input frame's bytes and, for
// the packed outputs, the image library's conversion alone on the same sample buffers (what the
// filter adds is the difference). Throughput is counted in input bytes. Transform over Libyuv is
// the ratio that matters for these compute-bound paths.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imagelib/image_library.h"
#include "pin_harness.h"
#include "rgb_to_yuv_filter.h"

namespace {

using namespace chromashift;
using namespace imagelib;

constexpr LONG kW = 1920, kH = 1080;

LONG FrameBytes(const GUID& input) {
  return kW * kH * (input == MEDIASUBTYPE_RGB24 ? 3 : 4);
}

std::vector<uint8_t> Noise(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  std::mt19937 rng(1);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct Buffer {
  com::ComPtr<IMemAllocator> allocator;
  com::ComPtr<IMediaSample> sample;
  BYTE* data = nullptr;

  explicit Buffer(LONG size) {
    CreateMemoryAllocator(allocator.GetAddressOf());
    ALLOCATOR_PROPERTIES request{1, size, 16, 0}, actual{};
    allocator->SetProperties(&request, &actual);
    allocator->Commit();
    allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    sample->GetPointer(&data);
  }
  ~Buffer() {
    sample = nullptr;
    allocator->Decommit();
  }
};

void Transform(benchmark::State& state, GUID input, GUID output) {
  harness::Chain chain(new CRgbToYuvFilter(nullptr, nullptr));
  if (FAILED(chain.ConnectInput(harness::MakeRgbType(input, kW, kH))) ||
      FAILED(chain.ConnectOutput(output))) {
    state.SkipWithError("cannot connect");
    return;
  }
  const LONG inBytes = FrameBytes(input);
  Buffer in(inBytes), out(kW * kH * 2);
  const std::vector<uint8_t> picture = Noise(static_cast<size_t>(inBytes));
  std::memcpy(in.data, picture.data(), picture.size());
  in.sample->SetActualDataLength(inBytes);
  REFERENCE_TIME start = 0, stop = 400000;
  in.sample->SetTime(&start, &stop);
  CTransformFilter* filter = chain.Filter();
  for (auto _ : state) {
    if (filter->Transform(in.sample.Get(), out.sample.Get()) != S_OK) {
      state.SkipWithError("Transform failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * inBytes);
}

// The conversion the filter makes for a packed output, called directly: the bottom-up input read
// upwards into top-down output.
void ConversionOnly(benchmark::State& state, GUID input, GUID output) {
  const bool rgb24 = input == MEDIASUBTYPE_RGB24, yuy2 = output == MEDIASUBTYPE_YUY2;
  const LONG inBytes = FrameBytes(input), inStride = kW * (rgb24 ? 3 : 4);
  Buffer in(inBytes), out(kW * kH * 2);
  const std::vector<uint8_t> picture = Noise(static_cast<size_t>(inBytes));
  std::memcpy(in.data, picture.data(), picture.size());
  const uint8_t* top = in.data + static_cast<size_t>(kH - 1) * inStride;
  const auto convert = rgb24 ? (yuy2 ? BgrToYuy2 : BgrToHdyc) : (yuy2 ? BgraToYuy2 : BgraToHdyc);
  for (auto _ : state) {
    if (convert(top, -inStride, out.data, kW * 2, kW, kH) != StatusOk) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * inBytes);
}

// libyuv's fastest route from the bottom-up input frame to the top-down output of the same layout
// (HDYC has UYVY's byte order); a 24-bit input goes through a 32-bit frame where libyuv has no
// direct routine.
void Libyuv(benchmark::State& state, GUID input, GUID output) {
  const bool rgb24 = input == MEDIASUBTYPE_RGB24;
  const LONG inBytes = FrameBytes(input), inStride = kW * (rgb24 ? 3 : 4);
  Buffer in(inBytes), out(kW * kH * 2);
  const std::vector<uint8_t> picture = Noise(static_cast<size_t>(inBytes));
  std::memcpy(in.data, picture.data(), picture.size());
  std::vector<uint8_t> argb(rgb24 ? static_cast<size_t>(kW) * kH * 4 : 0);
  uint8_t* y = out.data;
  uint8_t* v = y + kW * kH;
  uint8_t* u = v + kW * kH / 4;
  for (auto _ : state) {
    int result = 0;
    if (output == MEDIASUBTYPE_YV12) {
      result = rgb24 ? libyuv::RGB24ToI420(in.data, inStride, y, kW, u, kW / 2, v, kW / 2, kW, -kH)
                     : libyuv::ARGBToI420(in.data, inStride, y, kW, u, kW / 2, v, kW / 2, kW, -kH);
    } else {
      const uint8_t* from = in.data;
      int fromStride = inStride, height = -kH;
      if (rgb24) {
        result = libyuv::RGB24ToARGB(in.data, inStride, argb.data(), kW * 4, kW, -kH);
        from = argb.data();
        fromStride = kW * 4;
        height = kH;
      }
      if (result == 0)
        result = output == MEDIASUBTYPE_YUY2
                     ? libyuv::ARGBToYUY2(from, fromStride, out.data, kW * 2, kW, height)
                     : libyuv::ARGBToUYVY(from, fromStride, out.data, kW * 2, kW, height);
    }
    if (result != 0) {
      state.SkipWithError("libyuv failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * inBytes);
}

void PlainCopy(benchmark::State& state, GUID input) {
  const LONG bytes = FrameBytes(input);
  const std::vector<uint8_t> src = Noise(static_cast<size_t>(bytes));
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

struct Layout {
  const char* name;
  GUID subtype;
};

int RegisterAll() {
  const Layout inputs[] = {{"RGB24", MEDIASUBTYPE_RGB24}, {"RGB32", MEDIASUBTYPE_RGB32}};
  const Layout outputs[] = {
      {"YUY2", MEDIASUBTYPE_YUY2}, {"HDYC", MEDIASUBTYPE_HDYC}, {"YV12", MEDIASUBTYPE_YV12}};
  for (const Layout& in : inputs) {
    benchmark::RegisterBenchmark((std::string("PlainCopy/") + in.name).c_str(), PlainCopy, in.subtype)
        ->Unit(benchmark::kMicrosecond);
    for (const Layout& out : outputs) {
      const std::string pair = std::string(in.name) + "To" + out.name;
      benchmark::RegisterBenchmark(("Transform/" + pair).c_str(), Transform, in.subtype, out.subtype)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Libyuv/" + pair).c_str(), Libyuv, in.subtype, out.subtype)
          ->Unit(benchmark::kMicrosecond);
      if (out.subtype != MEDIASUBTYPE_YV12)
        benchmark::RegisterBenchmark(("ConversionOnly/" + pair).c_str(), ConversionOnly, in.subtype,
                                     out.subtype)
            ->Unit(benchmark::kMicrosecond);
    }
  }
  return 0;
}

const int registered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
