// Reassembles a start-code stream cut into arbitrary pieces into units that each run from
// one 00 00 01 to the next. A unit is complete only once the next start code has arrived.
#pragma once

#include <deque>
#include <vector>

#include "parsed_unit.h"

namespace castpoint {

class StartCodeSplitter {
 public:
  // The times of the sample in which a unit's first byte arrived.
  struct SampleTimes {
    ReferenceTime start, stop;
  };

  // Appends one sample and calls `onUnit(data, size, times)` for every unit completed by it.
  template <typename F>
  void Push(uint8_t const* data, size_t size, ReferenceTime start, ReferenceTime stop, F&& onUnit) {
    if (size == 0) return;
    fMarks.push_back(Mark{fConsumed + fBuffer.size(), {start, stop}});
    fBuffer.insert(fBuffer.end(), data, data + size);
    size_t const end = fBuffer.size();
    if (fUnitStart == kNone) {
      size_t found = FindStartCode(fBuffer.data(), end, 0);
      if (found == end) {
        // Nothing to keep but a possible partial start code.
        Keep(end > 2 ? end - 2 : 0);
        return;
      }
      fUnitStart = found;
      fScan = found + 3;
    }
    while (true) {
      size_t next = FindStartCode(fBuffer.data(), end, fScan);
      if (next == end || next + 3 >= end) {
        // The code byte after 00 00 01 is needed before the unit can be cut.
        fScan = next == end ? (end > 2 ? end - 2 : 0) : next;
        break;
      }
      onUnit(fBuffer.data() + fUnitStart, next - fUnitStart, TimesAt(fUnitStart));
      fUnitStart = next;
      fScan = next + 3;
    }
    if (fScan < fUnitStart + 3) fScan = fUnitStart + 3;
    Keep(fUnitStart);
  }

  // The held bytes as a last unit (end of stream).
  template <typename F>
  void Finish(F&& onUnit) {
    if (fUnitStart != kNone && fBuffer.size() > fUnitStart + 3) {
      onUnit(fBuffer.data() + fUnitStart, fBuffer.size() - fUnitStart, TimesAt(fUnitStart));
    }
    Reset();
  }

  void Reset() {
    fBuffer.clear();
    fMarks.clear();
    fConsumed = 0;
    fUnitStart = kNone;
    fScan = 0;
  }
  size_t HeldBytes() const { return fBuffer.size(); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct Mark {
    size_t offset;  // from the start of the stream
    SampleTimes times;
  };
  SampleTimes TimesAt(size_t bufferOffset) const {
    size_t offset = fConsumed + bufferOffset;
    for (size_t i = fMarks.size(); i-- > 0;) {
      if (fMarks[i].offset <= offset) return fMarks[i].times;
    }
    return {kNoTime, kNoTime};
  }
  void Keep(size_t from) {
    if (from == 0) return;
    fConsumed += from;
    while (fMarks.size() > 1 && fMarks[1].offset <= fConsumed) fMarks.pop_front();
    fBuffer.erase(fBuffer.begin(), fBuffer.begin() + static_cast<std::ptrdiff_t>(from));
    if (fUnitStart != kNone) fUnitStart -= from;
    fScan = fScan > from ? fScan - from : 0;
  }

  std::vector<uint8_t> fBuffer;
  std::deque<Mark> fMarks;
  size_t fConsumed = 0;  // bytes dropped from the front so far
  size_t fUnitStart = kNone;
  size_t fScan = 0;
};

}  // namespace castpoint
