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
  int GetWidth() override { return width_; }
  int GetHeight() override { return height_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<unsigned char> pixels_;  // sized for each picture
};

}  // namespace QJ
