// Every level's variants of every routine, for callers that must run one level whatever the
// processor dispatch chose (tests, benchmarks). Only call a level the processor supports.
#pragma once

#include <cstdint>

#include "imagelib/image_library.h"

namespace imagelib {

using MirrorFn = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t);
using PackedFn = int32_t (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
using ToPlanarFn = int32_t (*)(const uint8_t*, int32_t, uint8_t* const[3], const int32_t[3], ImageSize);
using FromPlanarFn = int32_t (*)(const uint8_t* const[3], const int32_t[3], uint8_t*, int32_t, ImageSize);

struct LevelVariants {
  MirrorFn imageMirror8uC3;
  MirrorFn imageMirror8uC4;
  PackedFn copyAC4ToC3;
  PackedFn copyC3ToAC4;
  PackedFn yuv422ToBgr;
  PackedFn bgrToYuy2;
  PackedFn bgraToYuy2;
  PackedFn bgrToHdyc;
  PackedFn bgraToHdyc;
  ToPlanarFn rgbToPlanar420;
  ToPlanarFn bgrToPlanar420;
  ToPlanarFn bgraToPlanar420;
  FromPlanarFn planar420ToPacked;
  PackedFn convertUyvyToBgr24;
};

const LevelVariants& VariantsFor(DispatchLevel level);

}  // namespace imagelib
