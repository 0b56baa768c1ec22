// Processor feature query and the choice of dispatch level.
//
// The choice is a pure function of what CPUID and XGETBV answer, so that any processor can be
// described to it (CpuProbe) and the level checked without owning that processor.
#pragma once

#include <array>
#include <cstdint>

#include "imagelib/image_library.h"

namespace imagelib {

// Bits of the feature mask (upper 32 bits always 0).
enum CpuFeature : uint64_t {
  FeatureMmx = 0x1,
  FeatureSse = 0x2,
  FeatureSse2 = 0x4,
  FeatureSse3 = 0x8,
  FeatureSsse3 = 0x10,
  FeatureMovbe = 0x20,
  FeatureSse41 = 0x40,
  FeatureSse42 = 0x80,
  FeatureAvx = 0x100,
  FeatureOsAvxState = 0x200,
  FeatureAes = 0x400,
  FeaturePclmulqdq = 0x800,
  FeatureFamily11Coprocessor = 0x1000,
  FeatureRdrand = 0x2000,
  FeatureF16c = 0x4000,
  FeatureAvx2Set = 0x8000,  // AVX2 together with FMA, BMI1 and BMI2
  FeatureAdx = 0x10000,
  FeatureRdseed = 0x20000,
  FeaturePrefetchw = 0x40000,
  FeatureSha = 0x80000,
  FeatureFamily11Model1 = 0x80000000,
};

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// What the processor answers; the host implementation runs the instructions.
class CpuProbe {
 public:
  virtual ~CpuProbe() = default;
  virtual bool HasCpuid() const = 0;
  virtual CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const = 0;
  // XCR0; only asked when CPUID reports OSXSAVE.
  virtual uint64_t Xgetbv0() const = 0;
};

const CpuProbe& HostCpuProbe();

bool IsGenuineIntel(const CpuProbe& probe);
bool OsSavesAvxState(const CpuProbe& probe);
// The feature mask (0 when the probe has no CPUID).
uint64_t BuildFeatureMask(const CpuProbe& probe);
// The level a feature mask selects.
DispatchLevel ChooseLevel(uint64_t featureMask);

struct DispatchChoice {
  DispatchLevel level;
  int32_t status;  // StatusOk or StatusUnknownVendor
};
DispatchChoice ChooseDispatch(const CpuProbe& probe);

// Host feature mask, computed once per process. False (nothing written) without CPUID.
bool GetCpuFeatures(uint64_t* mask);
// StatusNoCpuid, StatusNullPointer for a null mask, else StatusOk with the mask and, when
// leaf1 is given, EAX, EBX, ECX, EDX of CPUID leaf 1.
int32_t QueryCpuFeatures(uint64_t* mask, uint32_t* leaf1);

// Looks the cache descriptors of CPUID leaf 2 up in a table of (descriptor, size) pairs ended by a
// pair whose descriptor is 0; the size of the first match, or -1.
int32_t GetCacheSize(const CpuProbe& probe, const uint32_t* table);
int32_t GetCacheSize(const uint32_t* table);

}  // namespace imagelib
