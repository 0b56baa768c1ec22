/*
 * Copies one channel of interleaved audio into another buffer sample by sample, scaling by a gain.
 * Steps count samples, so a step equal to the channel count takes one channel's sample from each
 * frame. Gains close to one copy samples unchanged, while other gains scale and clamp to the
 * format's range. SilenceChannel fills a channel with the format's silence value.
 */
#include "channel_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chanroute {
namespace {

// Samples are read and written through memcpy: an allocator may hand out buffers of any alignment.
template <class T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <class T>
void Store(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof(T));
}

// Clamp for finite values, written as min/max so that it compiles to the processor's own.
template <class T>
T Clamp(T v, T lo, T hi) {
  return std::min(std::max(v, lo), hi);
}

template <class T, class Scale>
void Strided(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep, size_t frames, Scale scale) {
  // Steps are in samples and become byte strides here: Signed16 with a step of 2 advances 4 bytes
  // a frame.
  const size_t srcBytes = srcStep * sizeof(T);
  const size_t dstBytes = dstStep * sizeof(T);
  for (size_t n = 0; n < frames; ++n, src += srcBytes, dst += dstBytes) Store<T>(dst, scale(Load<T>(src)));
}

template <class T>
void CopyUnchanged(const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep, size_t frames) {
  Strided<T>(src, srcStep, dst, dstStep, frames, [](T v) { return v; });
}

}  // namespace

size_t SampleBytes(SampleKind kind) {
  switch (kind) {
    case SampleKind::Unsigned8:
      return 1;
    case SampleKind::Signed16:
      return 2;
    case SampleKind::Signed32:
    case SampleKind::Float32:
      return 4;
    case SampleKind::Unsupported:
      break;
  }
  return 0;
}

bool IsUnityGain(float gain) {
  // Gains within 0.01 of one count as unity, so 0.995 copies samples unchanged.
  return std::fabs(gain - 1.0f) < 0.01f;
}

void CopyChannel(SampleKind kind, const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep,
                 size_t frames, float gain) {
  const bool unity = IsUnityGain(gain);
  switch (kind) {
    case SampleKind::Unsigned8:
      if (unity) return CopyUnchanged<uint8_t>(src, srcStep, dst, dstStep, frames);
      return Strided<uint8_t>(src, srcStep, dst, dstStep, frames, [gain](uint8_t v) {
        // Unsigned samples are centred on 128 before scaling: 200 at gain 2 gives 144, clamped to
        // 127, written as 255.
        const float scaled = Clamp(gain * static_cast<float>(v - 128), -128.0f, 127.0f);
        return static_cast<uint8_t>(static_cast<int>(scaled) + 128);
      });
    case SampleKind::Signed16:
      if (unity) return CopyUnchanged<int16_t>(src, srcStep, dst, dstStep, frames);
      return Strided<int16_t>(src, srcStep, dst, dstStep, frames, [gain](int16_t v) {
        return static_cast<int16_t>(Clamp(gain * static_cast<float>(v), -32768.0f, 32767.0f));
      });
    case SampleKind::Signed32:
      if (unity) return CopyUnchanged<int32_t>(src, srcStep, dst, dstStep, frames);
      return Strided<int32_t>(src, srcStep, dst, dstStep, frames, [gain](int32_t v) {
        // Scaling in double keeps 32-bit samples exact, which float's 24-bit mantissa cannot do;
        // the cast truncates toward zero.
        return static_cast<int32_t>(
            Clamp(static_cast<double>(gain) * static_cast<double>(v), -2147483647.0, 2147483647.0));
      });
    case SampleKind::Float32:
      // At unity, float samples move as 32-bit words, so every bit pattern, NaN included, is kept.
      if (unity) return CopyUnchanged<uint32_t>(src, srcStep, dst, dstStep, frames);
      return Strided<float>(src, srcStep, dst, dstStep, frames, [gain](float v) {
        // A NaN sample stays NaN rather than turning into a full-scale one.
        const float scaled = gain * v;
        return scaled != scaled ? scaled : Clamp(scaled, -1.0f, 1.0f);
      });
    case SampleKind::Unsupported:
      break;
  }
}

void SilenceChannel(SampleKind kind, uint8_t* dst, size_t dstStep, size_t frames) {
  const size_t bytes = SampleBytes(kind);
  if (bytes == 0) return;
  // Silence is the midpoint 128 for unsigned bytes and all-zero bits otherwise, which is also 0.0
  // for floats. Unsupported kinds have size 0 and are left untouched.
  const uint8_t fill = kind == SampleKind::Unsigned8 ? 128 : 0;
  for (size_t n = 0; n < frames; ++n, dst += dstStep * bytes) std::memset(dst, fill, bytes);
}

}  // namespace chanroute
