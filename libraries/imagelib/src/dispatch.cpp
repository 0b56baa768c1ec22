// The dispatch frame: one level per module, chosen once, and the entry points that forward to it.
#include <atomic>
#include <mutex>

#include "imagelib/cpu_features.h"
#include "imagelib/image_library.h"
#include "imagelib/variant_table.h"
#include "level_kernels.h"

namespace imagelib {
namespace {

// Positional aggregate initialisation, so the addresses must follow LevelVariants' member order
// exactly; a reordered struct would silently mix up routines of the same signature.
#define CHROMASHIFT_LEVEL_ENTRY(ns)                                                                   \
  LevelVariants {                                                                                     \
    &ns::ImageMirror8uC3, &ns::ImageMirror8uC4, &ns::CopyAC4ToC3, &ns::CopyC3ToAC4, &ns::Yuv422ToBgr, \
        &ns::BgrToYuy2, &ns::BgraToYuy2, &ns::BgrToHdyc, &ns::BgraToHdyc, &ns::RgbToPlanar420,        \
        &ns::BgrToPlanar420, &ns::BgraToPlanar420, &ns::Planar420ToPacked,                            \
        &level_generic::ConvertUyvyToBgr24                                                            \
  }

// Indexed by DispatchLevel. The SSSE3 entry serves both SSSE3 levels. The UYVY conversion has one
// plain variant for every level.
constexpr LevelVariants kVariantTable[kLevelCount] = {
    CHROMASHIFT_LEVEL_ENTRY(level_generic), CHROMASHIFT_LEVEL_ENTRY(level_sse2),
    CHROMASHIFT_LEVEL_ENTRY(level_ssse3),   CHROMASHIFT_LEVEL_ENTRY(level_ssse3),
    CHROMASHIFT_LEVEL_ENTRY(level_sse41),   CHROMASHIFT_LEVEL_ENTRY(level_avx),
    CHROMASHIFT_LEVEL_ENTRY(level_avx2),
};

#undef CHROMASHIFT_LEVEL_ENTRY

// Generic until InitDispatch stores the choice; readers never see a level the choice did not make.
std::atomic<int32_t> DispatchIndex{LevelGeneric};

// The acquire load pairs with the release store in InitDispatch. The index is only ever
// LevelGeneric or a level returned by ChooseLevel, so it always lies within the table.
const LevelVariants& Current() {
  return kVariantTable[DispatchIndex.load(std::memory_order_acquire)];
}

}  // namespace

// An out-of-range level falls back to the generic entry; for example, 7 or -1 both give index 0.
const LevelVariants& VariantsFor(DispatchLevel level) {
  const int index = static_cast<int>(level);
  return kVariantTable[(index >= 0 && index < kLevelCount) ? index : 0];
}

// call_once runs the choice once; concurrent callers wait until it finishes, and every caller then
// returns the stored status. Entry points called before this use the generic variants.
int32_t InitDispatch() {
  static std::once_flag once;
  static DispatchChoice choice{LevelGeneric, StatusOk};
  std::call_once(once, [] {
    choice = ChooseDispatch(HostCpuProbe());
    DispatchIndex.store(choice.level, std::memory_order_release);
  });
  return choice.status;
}

// Reports LevelGeneric until InitDispatch has stored its choice.
DispatchLevel CurrentDispatchLevel() {
  return static_cast<DispatchLevel>(DispatchIndex.load(std::memory_order_acquire));
}

// Each entry point reads the index anew on every call and passes its arguments through unchecked,
// so validation and the returned status both come from the chosen variant.
int32_t ImageMirror8uC3(uint8_t* p, int32_t step, int32_t w, int32_t h, int32_t axis) {
  return Current().imageMirror8uC3(p, step, w, h, axis);
}
int32_t ImageMirror8uC4(uint8_t* p, int32_t step, int32_t w, int32_t h, int32_t axis) {
  return Current().imageMirror8uC4(p, step, w, h, axis);
}
int32_t CopyAC4ToC3(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return Current().copyAC4ToC3(s, ss, d, ds, w, h);
}
int32_t CopyC3ToAC4(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return Current().copyC3ToAC4(s, ss, d, ds, w, h);
}
int32_t BgrToYuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return Current().bgrToYuy2(s, ss, d, ds, w, h);
}
int32_t BgraToYuy2(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return Current().bgraToYuy2(s, ss, d, ds, w, h);
}
int32_t BgrToHdyc(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return Current().bgrToHdyc(s, ss, d, ds, w, h);
}
int32_t BgraToHdyc(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return Current().bgraToHdyc(s, ss, d, ds, w, h);
}
int32_t RgbToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                       ImageSize size) {
  return Current().rgbToPlanar420(s, ss, d, ds, size);
}
int32_t BgrToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                       ImageSize size) {
  return Current().bgrToPlanar420(s, ss, d, ds, size);
}
int32_t BgraToPlanar420(const uint8_t* s, int32_t ss, uint8_t* const d[3], const int32_t ds[3],
                        ImageSize size) {
  return Current().bgraToPlanar420(s, ss, d, ds, size);
}
int32_t Planar420ToPacked(const uint8_t* const s[3], const int32_t ss[3], uint8_t* d, int32_t ds,
                          ImageSize size) {
  return Current().planar420ToPacked(s, ss, d, ds, size);
}
int32_t Yuv422ToBgr(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return Current().yuv422ToBgr(s, ss, d, ds, w, h);
}
int32_t ConvertUyvyToBgr24(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t w, int32_t h) {
  return Current().convertUyvyToBgr24(s, ss, d, ds, w, h);
}

}  // namespace imagelib
