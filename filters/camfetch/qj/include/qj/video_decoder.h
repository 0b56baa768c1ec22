// JPEG pictures to 24-bit B, G, R rows through GDI+.
#pragma once

#include <string>
#include <vector>

#include "qj/operation_result.h"

namespace QJ {

struct DecodedPicture {
  static constexpr int kRgb24 = 2;

  unsigned char* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  int pitches[4] = {0, 0, 0, 0};
  int pixelFormat = kRgb24;
  int width = 0;
  int height = 0;
};

// What a picture may be before anything is decoded or allocated for it.
struct PictureLimits {
  int maxWidth = 8192;
  int maxHeight = 8192;
  size_t maxBytes = 0x800000;  // of the B, G, R rows: one sample
  // Non-zero: the size the stream was agreed on; a picture of another size is refused.
  int width = 0;
  int height = 0;
};

class InterfaceVideoDecoder {
 public:
  virtual int Reserved() { return 0; }
  virtual OperationResult Start() { return OperationResult::Success(); }
  virtual void Reset() {}
  virtual OperationResult Stop() { return OperationResult::Success(); }
  virtual OperationResult DecodeString(const std::string& bytes, DecodedPicture& picture) = 0;
  virtual OperationResult Decode(const unsigned char* bytes, size_t length, DecodedPicture& picture) = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual ~InterfaceVideoDecoder() = default;
};

// GDI+ must be started by the owner before the first Decode. The picture's rows are top-down,
// pitch bytes apart (the row rounded up to four bytes), and stay valid until the next Decode.
class GDIPlusVideoDecoder : public InterfaceVideoDecoder {
 public:
  OperationResult DecodeString(const std::string& bytes, DecodedPicture& picture) override {
    return Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), picture);
  }
  OperationResult Decode(const unsigned char* bytes, size_t length, DecodedPicture& picture) override;
  // Reads the picture's size from its header, refuses it when it breaks `limits` (nothing is
  // allocated then), else decodes it into `rows` (resized to pitch x height; its memory is
  // reused when it already has that size). With `other_size`, a picture whose size differs from
  // the limits' is decoded there instead of being refused.
  OperationResult DecodeInto(const unsigned char* bytes, size_t length, const PictureLimits& limits,
                             std::string* rows, std::string* other_size = nullptr);
  int GetWidth() override { return width_; }
  int GetHeight() override { return height_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::string pixels_;  // sized for each picture
};

}  // namespace QJ
