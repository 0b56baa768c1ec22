// One channel of interleaved audio copied into another interleaved buffer with a gain: the
// arithmetic of every sample format the channel mapper carries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chanroute {

enum class SampleKind {
  Unsigned8,  // centred on 128
  Signed16,
  Signed32,
  Float32,
  Unsupported,
};

// Bytes of one sample of the kind (0 when unsupported).
size_t SampleBytes(SampleKind kind);

// Gains this close to 1 copy the samples bit for bit.
bool IsUnityGain(float gain);

// frames samples from src (a step of srcStep samples between them) to dst (a step of dstStep),
// each scaled by gain (a finite number) and clamped to the format's range. Nothing is written for
// Unsupported.
void CopyChannel(SampleKind kind, const uint8_t* src, size_t srcStep, uint8_t* dst, size_t dstStep,
                 size_t frames, float gain);

// frames samples of silence at dst with a step of dstStep samples.
void SilenceChannel(SampleKind kind, uint8_t* dst, size_t dstStep, size_t frames);

}  // namespace chanroute
