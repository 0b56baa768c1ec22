// The camera's G.726 decoder over any code stream, at every rate and output the camera may ask
// for; the first byte picks which, the next ones how the stream is cut into calls (the decoder's
// state carries over from call to call).
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/g726_audio_decoder.h"
#include "fuzz_input.h"

namespace {

template <int Kind>
std::unique_ptr<QJ::InterfaceAudioDecoder> MakeForBits(int bits) {
  switch (bits) {
    case 2:
      return std::make_unique<QJ::G726AudioDecoder<Kind, 2>>();
    case 3:
      return std::make_unique<QJ::G726AudioDecoder<Kind, 3>>();
    case 4:
      return std::make_unique<QJ::G726AudioDecoder<Kind, 4>>();
    default:
      return std::make_unique<QJ::G726AudioDecoder<Kind, 5>>();
  }
}

std::unique_ptr<QJ::InterfaceAudioDecoder> Make(int kind, int bits) {
  if (kind == 0) return MakeForBits<0>(bits);
  if (kind == 1) return MakeForBits<1>(bits);
  return MakeForBits<2>(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t choice = in.Byte();
  const int kind = choice % 3;
  const int bits = 2 + (choice / 3) % 4;
  std::size_t chunk = in.Byte();
  if (chunk == 0) chunk = in.size() ? in.size() : 1;
  auto decoder = Make(kind, bits);
  decoder->Start();
  // As the decoder asks: room for (bytes * 8 / bits) outputs of up to two bytes each.
  std::vector<unsigned char> out;
  while (!in.empty()) {
    const auto piece = in.Take(chunk);
    out.assign(piece.size() * 8 / static_cast<std::size_t>(bits) * 2, 0);
    int count = 0;
    const int written = decoder->Decode(reinterpret_cast<const unsigned char*>(piece.data()),
                                        static_cast<int>(piece.size()), out.data(), &count);
    if (written < 0 || static_cast<std::size_t>(written) > out.size()) __builtin_trap();
  }
  return 0;
}
