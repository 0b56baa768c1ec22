// The camera-reader library's abstract audio decoder: compressed bytes in, 16-bit PCM or log-PCM out.
#pragma once

#include "qj/operation_result.h"

namespace QJ {

class InterfaceAudioDecoder {
 public:
  virtual int Reserved() { return 0; }
  virtual OperationResult Start() { return OperationResult::Success(); }
  virtual void Reset() {}
  // Decodes srcBytes bytes into dst and answers the number of bytes written.
  virtual int Decode(const unsigned char* src, int srcBytes, unsigned char* dst, int* count) = 0;
  virtual ~InterfaceAudioDecoder() = default;
};

}  // namespace QJ
