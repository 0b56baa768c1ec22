// One captured video frame or audio packet on its way from the card's callback to a pin.
#pragma once

#include <cstdint>

namespace cardcapture {

struct FrameRecord {
  FrameRecord() = default;
  FrameRecord(const FrameRecord&) = delete;
  FrameRecord& operator=(const FrameRecord&) = delete;
  ~FrameRecord() {
    if (owned) delete[] data;
  }

  bool owned = false;  // the data buffer belongs to the record
  uint8_t* data = nullptr;
  int32_t size = 0;
  int64_t start = 0;  // 100-ns units; 0 and 0 mean "the pin chooses"
  int64_t stop = 0;
};

}  // namespace cardcapture
