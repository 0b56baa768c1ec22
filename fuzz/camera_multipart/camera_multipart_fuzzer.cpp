// The camera's multipart body as a camera (or anything posing as one) sends it: cut into parts at
// the boundary, each part's type registered as a stream and its JPEG pictures decoded, the frames
// cached for the pins. Input: a byte giving the size of each receive (0: all at once), a byte giving
// the length of the boundary the answer's Content-Type would name (0: the default), that boundary,
// then the body.
#include <cstdint>
#include <string>

#include <gdiplus.h>

#include "fuzz_input.h"
#include "qj/http_av_file_reader.h"
#include "qj/http_av_file_reader_http_client_callback.h"

namespace {

struct Camera {
  Camera() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
  }
  ULONG_PTR token = 0;
  // The receiver keeps its buffer between connections, as the reader reuses it on reconnecting.
  QJ::HTTPAVFileReader reader;
  QJ::HTTPAVFileReaderHTTPClientCallback receiver{reader};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Camera* camera = new Camera;
  QJ::HTTPAVFileReaderHTTPClientCallback& receiver = camera->receiver;
  fuzz::FuzzInput in(data, size);
  std::size_t chunk = in.Byte();
  const std::string boundary(in.Take(in.Byte()));
  if (chunk == 0) chunk = in.size() ? in.size() : 1;

  receiver.ResetBuffer();
  receiver.ClearCaches();
  receiver.SetBoundary("myboundary");  // a boundary that reads as none leaves the default
  receiver.SetBoundary(boundary);
  receiver.parse = true;
  while (!in.empty()) {
    const auto piece = in.Take(chunk);
    receiver.OnRecv(reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
  }
  QJ::CachedFrame frame;
  while (receiver.PopVideo(&frame)) {
  }
  while (receiver.PopAudio(&frame)) {
  }
  camera->reader.GetStreams();
  return 0;
}
