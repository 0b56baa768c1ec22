/*
 * Reads the processor through the CpuProbe interface: HostProbe issues real CPUID and XGETBV, and
 * every free function except GetCpuFeatures, QueryCpuFeatures and the one-argument GetCacheSize
 * takes any CpuProbe. BuildFeatureMask turns leaves 1, 7 and 0x80000001 into Feature bits.
 * ChooseLevel maps that mask onto a single DispatchLevel, and ChooseDispatch pairs the level with
 * a vendor status. GetCpuFeatures caches the host mask in a function-local static, and
 * QueryCpuFeatures and GetCacheSize read the host through HostCpuProbe.
 */
#include "imagelib/cpu_features.h"

#include <cpuid.h>

namespace imagelib {
namespace {

constexpr bool Bit(uint32_t value, int bit) {
  return ((value >> bit) & 1u) != 0;
}

class HostProbe final : public CpuProbe {
 public:
  // In 64-bit mode the EFLAGS identification bit is always writable: CPUID exists.
  bool HasCpuid() const override { return true; }

  CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    CpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }

  uint64_t Xgetbv0() const override {
    uint32_t lo = 0, hi = 0;
    // Encoded by hand so that this file needs no -mxsave; only reached when OSXSAVE is set.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
  }
};

}  // namespace

// Function-local static, so it is built once on first use with thread-safe initialisation, and the
// returned reference stays valid for the rest of the program.
const CpuProbe& HostCpuProbe() {
  static const HostProbe probe;
  return probe;
}

bool IsGenuineIntel(const CpuProbe& probe) {
  if (!probe.HasCpuid()) return false;
  const CpuidRegisters r = probe.Cpuid(0, 0);
  // "Genu" "ineI" "ntel" in EBX, EDX, ECX.
  return r.ebx == 0x756e6547u && r.edx == 0x49656e69u && r.ecx == 0x6c65746eu;
}

bool OsSavesAvxState(const CpuProbe& probe) {
  if (!probe.HasCpuid()) return false;
  const CpuidRegisters l1 = probe.Cpuid(1, 0);
  // OSXSAVE must be set before XGETBV is executed, because XGETBV faults otherwise; the
  // short-circuit test keeps Xgetbv0 from being reached without it.
  if (!Bit(l1.ecx, 27) || !Bit(l1.ecx, 28)) return false;
  const uint64_t xcr0 = probe.Xgetbv0();
  return (xcr0 & 0x6u) == 0x6u;  // XMM and YMM state both enabled
}

uint64_t BuildFeatureMask(const CpuProbe& probe) {
  if (!probe.HasCpuid()) return 0;
  const uint32_t maxBasic = probe.Cpuid(0, 0).eax;
  const uint32_t maxExtended = probe.Cpuid(0x80000000u, 0).eax;
  const CpuidRegisters l1 = probe.Cpuid(1, 0);
  // Only the base family field (EAX bits 8..11) is used here; the extended family is not added.
  const uint32_t family = (l1.eax >> 8) & 0xFu;

  uint64_t mask = 0;
  auto set = [&mask](bool on, uint64_t bit) {
    if (on) mask |= bit;
  };
  set(Bit(l1.edx, 23), FeatureMmx);
  set(Bit(l1.edx, 25), FeatureSse);
  set(Bit(l1.edx, 26), FeatureSse2);
  set(Bit(l1.ecx, 0), FeatureSse3);
  set(Bit(l1.ecx, 9), FeatureSsse3);
  set(Bit(l1.ecx, 22), FeatureMovbe);
  set(Bit(l1.ecx, 19), FeatureSse41);
  set(Bit(l1.ecx, 20), FeatureSse42);
  set(Bit(l1.ecx, 28), FeatureAvx);
  set(OsSavesAvxState(probe), FeatureOsAvxState);
  set(Bit(l1.ecx, 25), FeatureAes);
  set(Bit(l1.ecx, 1), FeaturePclmulqdq);
  // The extra leaf is read only when the base family field is 11; on other processors that feature
  // bit stays clear.
  if (family == 11) set(Bit(probe.Cpuid(0x20000001u, 0).edx, 1), FeatureFamily11Coprocessor);
  set(Bit(l1.ecx, 30), FeatureRdrand);
  set(Bit(l1.ecx, 29), FeatureF16c);
  // Leaf 7 is read only when leaf 0 reports it exists, so all four leaf-7 features stay clear on
  // older processors. FeatureAvx2Set needs all four listed bits together.
  if (maxBasic >= 7) {
    const CpuidRegisters l7 = probe.Cpuid(7, 0);
    set(Bit(l7.ebx, 5) && Bit(l7.ebx, 3) && Bit(l7.ebx, 8) && Bit(l1.ecx, 12), FeatureAvx2Set);
    set(Bit(l7.ebx, 19), FeatureAdx);
    set(Bit(l7.ebx, 18), FeatureRdseed);
    set(Bit(l7.ebx, 29), FeatureSha);
  }
  if (maxExtended >= 0x80000001u) set(Bit(probe.Cpuid(0x80000001u, 0).ecx, 8), FeaturePrefetchw);
  set(((l1.eax >> 4) & 0xFFu) == 0xB1u, FeatureFamily11Model1);
  // Clears every bit above 31, so only Feature constants below bit 32 can reach callers.
  return mask & 0xFFFFFFFFu;
}

// Checks from the highest level down, so the first match wins. AVX counts only when the OS also
// saves YMM state. For example, a mask with Sse41, Ssse3 and Movbe yields LevelSse41.
DispatchLevel ChooseLevel(uint64_t mask) {
  if ((mask & FeatureAvx) && (mask & FeatureOsAvxState)) {
    return (mask & FeatureAvx2Set) ? LevelAvx2 : LevelAvx;
  }
  if (mask & FeatureSse41) return LevelSse41;
  if (mask & FeatureSsse3) return (mask & FeatureMovbe) ? LevelSsse3Movbe : LevelSsse3;
  if (mask & FeatureSse2) return LevelSse2;
  return LevelGeneric;
}

DispatchChoice ChooseDispatch(const CpuProbe& probe) {
  // The level and the status are chosen independently, so a processor that is not GenuineIntel
  // still gets its best level.
  const DispatchLevel level = probe.HasCpuid() ? ChooseLevel(BuildFeatureMask(probe)) : LevelGeneric;
  return {level, IsGenuineIntel(probe) ? StatusOk : StatusUnknownVendor};
}

bool GetCpuFeatures(uint64_t* mask) {
  const CpuProbe& probe = HostCpuProbe();
  if (!probe.HasCpuid()) return false;
  static const uint64_t cached = BuildFeatureMask(probe);  // thread-safe, once per process
  if (mask) *mask = cached;
  return true;
}

// A missing CPUID is reported before a null mask is. When leaf1 is given, it must hold four
// values, which are filled in the order EAX, EBX, ECX, EDX.
int32_t QueryCpuFeatures(uint64_t* mask, uint32_t* leaf1) {
  if (!HostCpuProbe().HasCpuid()) return StatusNoCpuid;
  if (!mask) return StatusNullPointer;
  GetCpuFeatures(mask);
  if (leaf1) {
    const CpuidRegisters r = HostCpuProbe().Cpuid(1, 0);
    leaf1[0] = r.eax;
    leaf1[1] = r.ebx;
    leaf1[2] = r.ecx;
    leaf1[3] = r.edx;
  }
  return StatusOk;
}

// Table is a list of pairs ended by a zero first word: descriptor in the low byte, then the value
// to return. The first table pair whose descriptor appears in leaf 2 wins, so table order sets
// priority. Returns -1 for a null table, no CPUID, no descriptors or no match.
int32_t GetCacheSize(const CpuProbe& probe, const uint32_t* table) {
  if (!table || !probe.HasCpuid()) return -1;
  const CpuidRegisters r = probe.Cpuid(2, 0);
  // The low byte of EAX is the leaf's call count; any value other than 1 gives -1.
  if ((r.eax & 0xFFu) != 1) return -1;
  uint8_t descriptors[16];
  int count = 0;
  const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
  for (int i = 0; i < 4; ++i) {
    if (regs[i] & 0x80000000u) continue;  // register holds no descriptors
    // Byte 0 of EAX is that count, not a descriptor, so at most 15 bytes can be collected, which
    // fits the 16-byte array.
    for (int b = (i == 0 ? 1 : 0); b < 4; ++b) {
      const uint8_t d = static_cast<uint8_t>(regs[i] >> (8 * b));
      if (d != 0) descriptors[count++] = d;
    }
  }
  if (count == 0) return -1;
  for (const uint32_t* pair = table; pair[0] != 0; pair += 2) {
    const uint8_t wanted = static_cast<uint8_t>(pair[0] & 0xFFu);
    for (int i = 0; i < count; ++i) {
      if (descriptors[i] == wanted) return static_cast<int32_t>(pair[1]);
    }
  }
  return -1;
}

int32_t GetCacheSize(const uint32_t* table) {
  return GetCacheSize(HostCpuProbe(), table);
}

}  // namespace imagelib
