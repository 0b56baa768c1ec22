// The variants each processor level provides. Every level lives in its own translation units,
// compiled for that level's instruction set only; nothing but these declarations is shared, so no
// instruction of a higher level can reach the code of a lower one.
#pragma once

#include <cstdint>

#include "imagelib/image_library.h"

// Declares the same thirteen entry points inside the namespace passed in, so every level offers
// one identical set of signatures.
#define CHROMASHIFT_DECLARE_LEVEL(ns)                                                               \
  namespace imagelib::ns {                                                                       \
  int32_t ImageMirror8uC3(uint8_t* p, int32_t step, int32_t w, int32_t h, int32_t axis);            \
  int32_t ImageMirror8uC4(uint8_t* p, int32_t step, int32_t w, int32_t h, int32_t axis);            \
  int32_t CopyAC4ToC3(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h);  \
  int32_t CopyC3ToAC4(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h);  \
  int32_t Yuv422ToBgr(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h);  \
  int32_t BgrToYuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h);    \
  int32_t BgraToYuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h);   \
  int32_t BgrToHdyc(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h);    \
  int32_t BgraToHdyc(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h);   \
  int32_t RgbToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],    \
                         ImageSize size);                                                           \
  int32_t BgrToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],    \
                         ImageSize size);                                                           \
  int32_t BgraToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],   \
                          ImageSize size);                                                          \
  int32_t Planar420ToPacked(const uint8_t* const s[3], const int32_t ss[3], uint8_t* d, int32_t ds, \
                            ImageSize size);                                                        \
  }

// One declaration set per level namespace, six in all. The macro is undefined right after, so it
// does not reach files that include this header.
CHROMASHIFT_DECLARE_LEVEL(level_generic)
CHROMASHIFT_DECLARE_LEVEL(level_sse2)
CHROMASHIFT_DECLARE_LEVEL(level_ssse3)
CHROMASHIFT_DECLARE_LEVEL(level_sse41)
CHROMASHIFT_DECLARE_LEVEL(level_avx)
CHROMASHIFT_DECLARE_LEVEL(level_avx2)

#undef CHROMASHIFT_DECLARE_LEVEL

namespace imagelib::level_generic {
// Declared for the generic level alone and kept out of the macro, so none of the other level
// namespaces declare it here.
int32_t ConvertUyvyToBgr24(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h);
}
