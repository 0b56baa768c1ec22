/*
 * Tests feature detection and level choice against a FakeProbe that answers CPUID leaves and
 * XGETBV from plain fields, so each processor kind is made by setting bits. ChooseDispatch,
 * ChooseLevel and BuildFeatureMask are checked case by case, and so is which leaves get read.
 * QueryCpuFeatures and InitDispatch are checked against the host through HostCpuProbe,
 * InitDispatch from eight threads at once. GetCacheSize is checked with a small table fed through
 * leaf 2.
 */
#include <gtest/gtest.h>

#include <cpuid.h>

#include <thread>
#include <vector>

#include "imagelib/cpu_features.h"
#include "imagelib/image_library.h"

namespace imagelib {
namespace {

// CPUID leaf 1 ECX / EDX and leaf 7 EBX bits.
constexpr uint32_t kSse3 = 1u << 0, kPclmul = 1u << 1, kSsse3 = 1u << 9, kFma = 1u << 12, kSse41 = 1u << 19,
                   kSse42 = 1u << 20, kMovbe = 1u << 22, kAes = 1u << 25, kOsxsave = 1u << 27,
                   kAvx = 1u << 28, kF16c = 1u << 29, kRdrand = 1u << 30;
// Leaf 1 EDX bits.
constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
// Leaf 7 EBX bits.
constexpr uint32_t kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8, kRdseed = 1u << 18, kAdx = 1u << 19,
                   kSha = 1u << 29;

// A processor described by what it answers.
struct FakeProbe : CpuProbe {
  bool cpuid = true;
  bool intel = true;
  // maxBasic 7 keeps leaf 7 readable; maxExtended set to 0x80000001 keeps that leaf readable.
  uint32_t maxBasic = 7, maxExtended = 0x80000001u;
  // A default FakeProbe reports only MMX, SSE and SSE2, which the cases expect to choose
  // LevelSse2.
  uint32_t leaf1Eax = 0x306A9, leaf1Ecx = 0, leaf1Edx = kMmx | kSse | kSse2;
  uint32_t leaf7Ebx = 0, extendedEcx = 0, coprocessorEdx = 0;
  // The cases treat this default as saving the YMM state and 0x3 as not saving it.
  uint64_t xcr0 = 0x7;
  CpuidRegisters leaf2{};
  // mutable because the overridden probe methods are const.
  mutable int xgetbvCalls = 0;
  mutable std::vector<uint32_t> leavesRead;

  bool HasCpuid() const override { return cpuid; }
  // Every leaf asked for is recorded so Read can tell later whether it was reached; leaves not
  // listed answer all zeros.
  CpuidRegisters Cpuid(uint32_t leaf, uint32_t) const override {
    leavesRead.push_back(leaf);
    switch (leaf) {
      case 0:
        // intel picks between two vendor answers; the other one is used where a case expects
        // StatusUnknownVendor.
        return intel ? CpuidRegisters{maxBasic, 0x756e6547u, 0x6c65746eu, 0x49656e69u}
                     : CpuidRegisters{maxBasic, 0x68747541u, 0x444d4163u, 0x69746e65u};  // AuthenticAMD
      case 1:
        return {leaf1Eax, 0, leaf1Ecx, leaf1Edx};
      case 2:
        return leaf2;
      case 7:
        return {0, leaf7Ebx, 0, 0};
      case 0x80000000u:
        return {maxExtended, 0, 0, 0};
      case 0x80000001u:
        return {0, 0, extendedEcx, 0};
      case 0x20000001u:
        return {0, 0, 0, coprocessorEdx};
      default:
        return {};
    }
  }
  uint64_t Xgetbv0() const override {
    ++xgetbvCalls;
    return xcr0;
  }
  bool Read(uint32_t leaf) const {
    for (uint32_t l : leavesRead) {
      if (l == leaf) return true;
    }
    return false;
  }
};

// The bit set that yields LevelAvx2; the cases remove FMA, BMI1 or BMI2 one at a time and expect
// LevelAvx.
FakeProbe Avx2Machine() {
  FakeProbe p;
  p.leaf1Ecx = kSse3 | kSsse3 | kSse41 | kSse42 | kMovbe | kFma | kOsxsave | kAvx;
  p.leaf7Ebx = kAvx2 | kBmi1 | kBmi2;
  return p;
}

struct ChoiceCase {
  const char* name;
  FakeProbe probe;
  DispatchLevel level;
  int32_t status;
};

// p is changed step by step, so each case keeps the bits of the one before: the SSE4.1 case still
// has SSSE3 and MOVBE.
std::vector<ChoiceCase> ChoiceCases() {
  std::vector<ChoiceCase> cases;
  auto add = [&](const char* name, FakeProbe p, DispatchLevel level, int32_t status = StatusOk) {
    cases.push_back({name, p, level, status});
  };
  FakeProbe p;
  p.cpuid = false;
  // Without CPUID the level is generic and the status reports an unknown vendor.
  add("no CPUID instruction", p, LevelGeneric, StatusUnknownVendor);
  p = FakeProbe();
  p.leaf1Edx = kMmx | kSse;
  add("SSE without SSE2", p, LevelGeneric);
  add("SSE2 only", FakeProbe(), LevelSse2);
  p = FakeProbe();
  p.leaf1Ecx = kSse3 | kSsse3;
  add("SSSE3 without MOVBE", p, LevelSsse3);
  p.leaf1Ecx |= kMovbe;
  add("SSSE3 with MOVBE", p, LevelSsse3Movbe);
  p.leaf1Ecx |= kSse41;
  add("SSE4.1", p, LevelSse41);
  p.leaf1Ecx |= kAvx | kOsxsave;
  add("AVX with its state saved", p, LevelAvx);
  p.xcr0 = 0x3;
  add("AVX without YMM state saved by the system", p, LevelSse41);
  // xcr0 is restored before OSXSAVE is cleared, so the next case falls back because of the missing
  // bit alone.
  p.xcr0 = 0x7;
  p.leaf1Ecx &= ~kOsxsave;
  add("AVX without OSXSAVE", p, LevelSse41);
  add("AVX2 with FMA, BMI1 and BMI2", Avx2Machine(), LevelAvx2);
  p = Avx2Machine();
  p.leaf7Ebx &= ~kBmi2;
  add("AVX2 without BMI2", p, LevelAvx);
  p = Avx2Machine();
  p.leaf1Ecx &= ~kFma;
  add("AVX2 without FMA", p, LevelAvx);
  p = Avx2Machine();
  p.leaf7Ebx &= ~kBmi1;
  add("AVX2 without BMI1", p, LevelAvx);
  p = Avx2Machine();
  p.maxBasic = 6;
  // With maxBasic 6 leaf 7 is never read, so the AVX2 bits go unseen.
  add("AVX2 bits but no leaf 7", p, LevelAvx);
  p = FakeProbe();
  p.intel = false;
  p.leaf1Ecx = kSse3 | kSsse3 | kSse41;
  // The level still follows the features; only the status marks the vendor.
  add("another vendor with SSE4.1", p, LevelSse41, StatusUnknownVendor);
  return cases;
}

TEST(DispatchChoice, FollowsTheFeaturesOfEveryProcessorKind) {
  for (const ChoiceCase& c : ChoiceCases()) {
    const DispatchChoice choice = ChooseDispatch(c.probe);
    EXPECT_EQ(choice.level, c.level) << c.name;
    EXPECT_EQ(choice.status, c.status) << c.name;
    // Choosing from the feature mask alone must agree with the full choice.
    EXPECT_EQ(ChooseLevel(BuildFeatureMask(c.probe)), c.level) << c.name;
  }
}

TEST(DispatchChoice, XgetbvIsOnlyAskedWhenTheSystemUsesXsave) {
  FakeProbe p = Avx2Machine();
  p.leaf1Ecx &= ~kOsxsave;
  // Without OSXSAVE the OS state bit stays clear and XGETBV is never called.
  EXPECT_EQ(BuildFeatureMask(p) & FeatureOsAvxState, 0u);
  EXPECT_EQ(p.xgetbvCalls, 0);
  p.leaf1Ecx |= kOsxsave;
  EXPECT_NE(BuildFeatureMask(p) & FeatureOsAvxState, 0u);
  EXPECT_GT(p.xgetbvCalls, 0);
}

TEST(FeatureMask, SetsEveryBitFromItsRegister) {
  FakeProbe p = Avx2Machine();
  p.leaf1Ecx |= kPclmul | kAes | kF16c | kRdrand;
  p.leaf7Ebx |= kRdseed | kAdx | kSha;
  // Bit 8 of the extended ECX is the one expected to set FeaturePrefetchw.
  p.extendedEcx = 1u << 8;
  const uint64_t mask = BuildFeatureMask(p);
  const uint64_t expected = FeatureMmx | FeatureSse | FeatureSse2 | FeatureSse3 | FeatureSsse3 |
                            FeatureMovbe | FeatureSse41 | FeatureSse42 | FeatureAvx | FeatureOsAvxState |
                            FeatureAes | FeaturePclmulqdq | FeatureRdrand | FeatureF16c | FeatureAvx2Set |
                            FeatureAdx | FeatureRdseed | FeaturePrefetchw | FeatureSha;
  EXPECT_EQ(mask, expected);
  // The default signature is not family 11, so that leaf stays unread.
  EXPECT_FALSE(p.Read(0x20000001u)) << "the coprocessor leaf is read only for family 11";
}

TEST(FeatureMask, LeavesBeyondTheReportedMaximumAreNotRead) {
  FakeProbe p = Avx2Machine();
  p.maxBasic = 6;
  // With the extended maximum at 0x80000000, leaf 0x80000001 lies beyond it.
  p.maxExtended = 0x80000000u;
  p.extendedEcx = 1u << 8;
  const uint64_t mask = BuildFeatureMask(p);
  EXPECT_FALSE(p.Read(7));
  EXPECT_FALSE(p.Read(0x80000001u));
  EXPECT_EQ(mask & (FeatureAvx2Set | FeaturePrefetchw), 0u);
}

TEST(FeatureMask, Family11BitsComeFromTheSignatureAndTheCoprocessorLeaf) {
  FakeProbe p;
  p.leaf1Eax = 0xB10;  // family 11, model 1
  p.coprocessorEdx = 1u << 1;
  const uint64_t mask = BuildFeatureMask(p);
  EXPECT_NE(mask & FeatureFamily11Model1, 0u);
  EXPECT_NE(mask & FeatureFamily11Coprocessor, 0u);
  EXPECT_EQ(mask >> 32, 0u) << "the upper half stays 0";
  EXPECT_EQ(ChooseLevel(mask), LevelSse2) << "family bits play no part in the level";
}

TEST(QueryCpuFeatures, RefusesANullMaskAndReportsLeafOne) {
  uint32_t leaf1[4] = {};
  EXPECT_EQ(QueryCpuFeatures(nullptr, leaf1), StatusNullPointer);
  uint64_t mask = 0;
  ASSERT_EQ(QueryCpuFeatures(&mask, leaf1), StatusOk);
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  EXPECT_EQ(leaf1[0] & 0x0FFF3FFFu, a & 0x0FFF3FFFu);  // signature (APIC id bits left aside)
  EXPECT_EQ(leaf1[2], c);
  EXPECT_EQ(leaf1[3], d);
  // The reported mask must match one built from the host probe.
  EXPECT_EQ(mask, BuildFeatureMask(HostCpuProbe()));
}

// This test holds only if nothing earlier in the process has chosen a level.
TEST(InitDispatch, GenericUntilChosenThenTheHostLevelForEveryCaller) {
  // Before any choice the plain variants run: they refuse a 1-pixel-wide YUY2 picture, which the
  // AVX2 variant would convert.
  EXPECT_EQ(CurrentDispatchLevel(), LevelGeneric);
  uint8_t yuy2[4] = {16, 128, 16, 128}, bgr[6] = {};
  EXPECT_EQ(Yuv422ToBgr(yuy2, 4, bgr, 6, 1, 1), StatusBadSize);

  // Eight threads call InitDispatch at once; each must get the same status and the stored level
  // must end up the host's.
  std::vector<int32_t> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = InitDispatch(); });
  for (std::thread& t : threads) t.join();

  const DispatchChoice expected = ChooseDispatch(HostCpuProbe());
  for (int32_t r : results) EXPECT_EQ(r, expected.status);
  EXPECT_EQ(CurrentDispatchLevel(), expected.level);
  EXPECT_EQ(InitDispatch(), expected.status);
  EXPECT_EQ(CurrentDispatchLevel(), expected.level) << "every later call stores the same level";
  // Only the AVX2 level accepts the one-pixel picture.
  if (expected.level == LevelAvx2) {
    EXPECT_EQ(Yuv422ToBgr(yuy2, 4, bgr, 6, 1, 1), StatusOk);
  }
}

TEST(GetCacheSize, ReturnsTheSizeOfTheFirstTableEntryTheProcessorLists) {
  // Descriptor and size pairs, ended by a zero pair.
  const uint32_t table[] = {0x2C, 32, 0x43, 512, 0x0D, 16, 0, 0};
  FakeProbe p;
  p.leaf2 = {0x00432C01u, 0, 0, 0};
  // Descriptor 0x2C is listed first and is in the table, giving 32.
  EXPECT_EQ(GetCacheSize(p, table), 32);
  p.leaf2 = {0x00430001u, 0x80000D00u, 0, 0};  // EBX is marked as holding no descriptors
  EXPECT_EQ(GetCacheSize(p, table), 512);
  p.leaf2 = {0x00000002u, 0x2C, 0, 0};  // leaf 2 must be read once
  EXPECT_EQ(GetCacheSize(p, table), -1);
  p.leaf2 = {0x00000001u, 0, 0, 0};  // no descriptors
  EXPECT_EQ(GetCacheSize(p, table), -1);
  p.leaf2 = {0x00FFEE01u, 0, 0, 0};  // nothing the table knows
  EXPECT_EQ(GetCacheSize(p, table), -1);
  // Without CPUID the answer is -1.
  p.cpuid = false;
  EXPECT_EQ(GetCacheSize(p, table), -1);
}

}  // namespace
}  // namespace imagelib
