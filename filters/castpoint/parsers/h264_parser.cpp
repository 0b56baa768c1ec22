#include "h264_parser.h"

#include <algorithm>

namespace castpoint {

namespace {
bool IsVCL(uint8_t type) {
  return type >= 1 && type <= 5;
}

// Does a NAL unit with these first bytes begin a new access unit? -1: more bytes needed.
int BeginsAccessUnit(uint8_t const* header, size_t avail) {
  if (avail < 1) return -1;
  uint8_t type = header[0] & 0x1F;
  if (type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18)) return 1;
  if (IsVCL(type)) {
    if (avail < 2) return -1;
    return (header[1] & 0x80) ? 1 : 0;  // first_mb_in_slice == 0
  }
  return 0;
}

// Held units beyond this go out on their own time rather than wait for a picture.
constexpr size_t kMaxHeldBytes = 1024 * 1024;
// Decoded picture buffer size bound: no picture is shown more frames than this from its decoding.
constexpr int64_t kMaxPicturesApart = 16;
}  // namespace

void H264Parser::Configure(bool startCodes, int nalLengthSize) {
  fStartCodes = startCodes;
  fNalLengthSize = nalLengthSize >= 1 && nalLengthSize <= 4 ? nalLengthSize : 4;
  Reset();
}

void H264Parser::Reset() {
  fBuffer.clear();
  fMarks.clear();
  fPos = 0;
  fScan = 0;
  fInUnit = false;
  fAUStart = kNoTime;
  fAUDuration = 0;
  fAUHasVCL = false;
  fAUOpen = false;
  fHeld.clear();
  fHeldBytes = 0;
  fInPicture = false;
  fPictureTime = kNoTime;
  fOrder.Reset();
  fHaveLatest = false;
  fOrderStep = 2;
}

void H264Parser::SetParameterSets(std::vector<uint8_t> const& sps, std::vector<uint8_t> const& pps) {
  if (!sps.empty()) fOrder.ReadSPS(sps.data(), sps.size());
  if (!pps.empty()) fOrder.ReadPPS(pps.data(), pps.size());
}

H264Parser::SampleMark const& H264Parser::MarkAt(size_t offset) const {
  // The sample in which the unit's first byte arrived.
  for (size_t i = fMarks.size(); i-- > 0;) {
    if (fMarks[i].offset <= offset) return fMarks[i];
  }
  return fMarks.front();
}

void H264Parser::Parse(uint8_t const* data, size_t size, ReferenceTime start, ReferenceTime stop,
                       UnitSink const& sink) {
  if (size == 0) return;
  fMarks.push_back(SampleMark{fBuffer.size(), start, stop});
  fBuffer.insert(fBuffer.end(), data, data + size);
  if (fStartCodes) {
    ParseAnnexB(sink);
  } else {
    ParseLengthPrefixed(sink);
  }
}

void H264Parser::Complete(uint8_t const* nal, size_t size, size_t offset, uint8_t const* nextHeader,
                          size_t nextAvail, UnitSink const& sink) {
  if (size == 0) return;
  uint8_t const type = nal[0] & 0x1F;
  if (type == 7 || type == 8) {
    auto& store = type == 7 ? fSPS : fPPS;
    if (store.size() != size || !std::equal(store.begin(), store.end(), nal)) {
      store.assign(nal, nal + size);
      fParameterSetsChanged = true;
    }
    if (type == 7) {
      fOrder.ReadSPS(nal, size);
    } else {
      fOrder.ReadPPS(nal, size);
    }
  }
  if (BeginsAccessUnit(nal, size) == 1 || !fAUOpen) {
    SampleMark const& mark = MarkAt(offset);
    fAUStart = mark.start;
    fAUDuration = mark.start >= 0 && mark.stop > mark.start ? mark.stop - mark.start : 0;
    fAUHasVCL = false;
    fAUOpen = true;
  }
  bool const last = nextHeader == nullptr || BeginsAccessUnit(nextHeader, nextAvail) == 1;
  if (IsVCL(type)) {
    if (!fInPicture) {
      fPictureTime = PresentationTime(nal, size, fAUStart, fAUDuration);
      fInPicture = true;
      ReleaseHeld(fPictureTime, sink);
    }
    fAUHasVCL = true;
  }
  if (last) fAUOpen = false;
  if (!fInPicture) {
    // Before a picture's first slice: on the picture's time, which its slice header gives.
    if (nextHeader != nullptr && fOrder.MayReorder() && fHeldBytes + size <= kMaxHeldBytes) {
      fHeld.emplace_back(nal, nal + size);
      fHeldBytes += size;
      return;
    }
    ReleaseHeld(fAUStart, sink);
    sink(ParsedUnit{nal, size, fAUStart, 0, false});
    return;
  }
  bool const sync = last && fAUHasVCL;
  ReferenceTime const stop = sync && fPictureTime >= 0 && fAUDuration > 0 ? fPictureTime + fAUDuration : 0;
  if (sync) fInPicture = false;
  sink(ParsedUnit{nal, size, fPictureTime, stop, sync});
}

void H264Parser::ReleaseHeld(ReferenceTime start, UnitSink const& sink) {
  for (auto const& unit : fHeld) sink(ParsedUnit{unit.data(), unit.size(), start, 0, false});
  fHeld.clear();
  fHeldBytes = 0;
}

ReferenceTime H264Parser::PresentationTime(uint8_t const* slice, size_t size, ReferenceTime decoded,
                                           ReferenceTime frame) {
  auto const picture = fOrder.Next(slice, size);
  if (!picture || !picture->mayReorder || decoded < 0 || frame <= 0 || frame > 10 * kUnitsPerSecond) {
    if (picture && (picture->idr || picture->restarts)) fHaveLatest = false;
    return decoded;
  }
  ReferenceTime const time = Stamp(*picture, decoded, frame);
  if (picture->restarts) {
    // Shown after every earlier picture, and the pictures after it count from 0 here.
    fLatestOrder = 0;
    fLatestTime = time;
  }
  return time;
}

ReferenceTime H264Parser::Stamp(H264PictureOrder::Picture const& picture, ReferenceTime decoded,
                                ReferenceTime frame) {
  auto restart = [&] {
    fHaveLatest = true;
    fLatestOrder = picture.order;
    fLatestTime = decoded;
    return decoded;
  };
  if (picture.idr || !fHaveLatest) return restart();
  // Wrapping difference: a hostile count far away only restarts the stamping.
  int64_t const diff =
      static_cast<int64_t>(static_cast<uint64_t>(picture.order) - static_cast<uint64_t>(fLatestOrder));
  if (!picture.field && diff % 2 != 0) fOrderStep = 1;
  int64_t const frames = diff / fOrderStep;
  if (diff > 0) {
    // Shown after every earlier picture: the pictures between are decoded after it.
    int64_t const between = std::clamp<int64_t>(frames - 1, 0, kMaxPicturesApart);
    fLatestOrder = picture.order;
    fLatestTime = decoded + between * frame;
    return fLatestTime;
  }
  if (-frames > kMaxPicturesApart) return restart();
  return fLatestTime + frames * frame;
}

void H264Parser::ParseAnnexB(UnitSink const& sink) {
  size_t const end = fBuffer.size();
  uint8_t const* b = fBuffer.data();
  while (true) {
    size_t sc = FindStartCode(b, end, fScan);
    if (sc == end) {
      fScan = end > 2 ? end - 2 : 0;
      if (fScan < fPos && fInUnit) fScan = fPos;
      break;
    }
    // Two bytes of the next unit classify it (the second only for slices).
    size_t next = sc + 3;
    if (next >= end || (IsVCL(b[next] & 0x1F) && next + 1 >= end)) {
      fScan = sc;
      break;
    }
    if (fInUnit) {
      size_t unitEnd = sc;
      while (unitEnd > fPos && b[unitEnd - 1] == 0) --unitEnd;  // zero_byte of a 4-byte start code
      Complete(b + fPos, unitEnd - fPos, fPos, b + next, end - next, sink);
    }
    fInUnit = true;
    fPos = next;
    fScan = next;
  }
  Compact(fInUnit ? fPos : fScan);
}

void H264Parser::ParseLengthPrefixed(UnitSink const& sink) {
  size_t const n = static_cast<size_t>(fNalLengthSize);
  auto lengthAt = [&](size_t at) {
    size_t length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | fBuffer[at + i];
    return length;
  };
  while (true) {
    size_t const end = fBuffer.size();
    if (fPos + n > end) break;
    size_t length = lengthAt(fPos);
    if (length == 0) {
      fPos += n;
      continue;
    }
    if (length > kMaxNalSize) {
      fDroppedBytes += end - fPos;
      fPos = end;
      break;
    }
    size_t unit = fPos + n;
    if (unit + length > end) break;
    // Wait for the next unit's header (skipping empty ones) to decide where the picture ends.
    size_t next = unit + length;
    while (next + n <= end && lengthAt(next) == 0) next += n;
    if (next + n >= end) break;
    size_t nextLength = lengthAt(next);
    size_t avail = std::min(end - (next + n), nextLength);
    if (BeginsAccessUnit(fBuffer.data() + next + n, avail) < 0) break;
    Complete(fBuffer.data() + unit, length, unit, fBuffer.data() + next + n, avail, sink);
    fPos = next;
  }
  Compact(fPos);
}

void H264Parser::EndOfStream(UnitSink const& sink) {
  size_t const end = fBuffer.size();
  if (fStartCodes) {
    if (fInUnit) {
      size_t unitEnd = end;
      while (unitEnd > fPos && fBuffer[unitEnd - 1] == 0) --unitEnd;
      Complete(fBuffer.data() + fPos, unitEnd - fPos, fPos, nullptr, 0, sink);
    }
  } else {
    size_t const n = static_cast<size_t>(fNalLengthSize);
    while (fPos + n <= end) {
      size_t length = 0;
      for (size_t i = 0; i < n; ++i) length = (length << 8) | fBuffer[fPos + i];
      size_t unit = fPos + n;
      if (length == 0) {
        fPos = unit;
        continue;
      }
      if (unit + length > end) break;  // a cut unit is not sent
      size_t next = unit + length;
      size_t nextLength = 0;
      if (next + n <= end) {
        for (size_t i = 0; i < n; ++i) nextLength = (nextLength << 8) | fBuffer[next + i];
      }
      // Only a following unit that will be sent can begin the next picture.
      bool more = nextLength > 0 && next + n + nextLength <= end;
      Complete(fBuffer.data() + unit, length, unit, more ? fBuffer.data() + next + n : nullptr,
               more ? end - next - n : 0, sink);
      fPos = next;
    }
  }
  Reset();
}

void H264Parser::Compact(size_t keepFrom) {
  if (keepFrom == 0) return;
  // Keep the mark of the sample that holds the first kept byte.
  while (fMarks.size() > 1 && fMarks[1].offset <= keepFrom) fMarks.pop_front();
  fBuffer.erase(fBuffer.begin(), fBuffer.begin() + static_cast<std::ptrdiff_t>(keepFrom));
  for (auto& mark : fMarks) mark.offset = mark.offset > keepFrom ? mark.offset - keepFrom : 0;
  fPos = fPos > keepFrom ? fPos - keepFrom : 0;
  fScan = fScan > keepFrom ? fScan - keepFrom : 0;
  if (fBuffer.empty()) fMarks.clear();
}

}  // namespace castpoint
