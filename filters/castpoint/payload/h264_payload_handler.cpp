/*
 * Prepares H.264 for an RFC 6184 sink. SetMediaType pulls the parameter sets out of the format
 * block, written either behind 2-byte lengths or behind start codes. It also decides from the
 * subtype or the bitmap compression whether samples carry start codes or, for AVC1, NAL lengths.
 * It then configures the parser with that framing and those sets. While parsing, TakeParameterSets
 * copies any sets the parser reports as changed into fSPS and fPPS under the parameter lock.
 * IsReady and the sink's creation depend on both sets being known.
 */
#include "h264_payload_handler.h"

#include "payload_kinds.h"

namespace castpoint {

namespace {
// These FourCCs are accepted as H.264. Only the last two, in either case, mean the samples are
// length-prefixed instead of start-coded.
constexpr uint32_t kFourCCs[] = {MakeFourCC('H', '2', '6', '4'), MakeFourCC('h', '2', '6', '4'),
                                 MakeFourCC('X', '2', '6', '4'), MakeFourCC('x', '2', '6', '4'),
                                 MakeFourCC('A', 'V', 'C', '1'), MakeFourCC('a', 'v', 'c', '1')};
bool IsAVC1(uint32_t fourcc) {
  return fourcc == kFourCCs[4] || fourcc == kFourCCs[5];
}
}  // namespace

CH264PayloadHandler::CH264PayloadHandler(live::UsageEnvironment& env, IPayloadHost* host)
    : CPayloadHandler(env, host, 96, "video/MPEG4-AVC") {}

bool CH264PayloadHandler::CheckMediaType(MediaFormat const& mt) const {
  if (!kinds::IsVideoOrStream(mt)) return false;
  if (mt.subtype == kinds::kH264) return true;
  for (uint32_t fourcc : kFourCCs) {
    if (mt.subtype == FourCCGuid(fourcc)) return true;
  }
  CFormatsHelper::Bitmap bitmap;
  if (CFormatsHelper::GetBitmapInfoHeader(mt, bitmap)) {
    for (uint32_t fourcc : kFourCCs) {
      if (bitmap.compression == fourcc) return true;
    }
  }
  return false;
}

bool CH264PayloadHandler::SetMediaType(MediaFormat const& mt) {
  CPayloadHandler::SetMediaType(mt);
  std::lock_guard lock(fHandlerLock);
  // The subtype counts as AVC1 only when it is the exact FourCC form of an AVC1 code, not merely
  // some GUID whose first field matches.
  bool avc1 = IsAVC1(mt.subtype.data1) && mt.subtype == FourCCGuid(mt.subtype.data1);
  int nalLengthSize = 4;

  // Parameter sets from the format block: after the bitmap header of VIDEOINFOHEADER(2), or
  // the sequence header of MPEG2VIDEOINFO (whose flags give the NAL length size).
  std::vector<uint8_t> extra;
  CFormatsHelper::Bitmap bitmap;
  if (mt.formattype == guids::kFormatMpeg2Video) {
    // In MPEG2VIDEOINFO the sequence-header byte count sits at offset 116, the flags at 128, and
    // the header itself starts at 132. A count that runs past the block leaves extra empty.
    size_t length = CFormatsHelper::Read32(mt.format, 116);
    if (132 + length <= mt.format.size())
      extra.assign(mt.format.begin() + 132, mt.format.begin() + 132 + length);
    uint32_t flags = CFormatsHelper::Read32(mt.format, 128);
    if (flags >= 1 && flags <= 4) nalLengthSize = static_cast<int>(flags);  // 0 (unset) means 4
  } else if ((mt.formattype == guids::kFormatVideoInfo || mt.formattype == guids::kFormatVideoInfo2) &&
             CFormatsHelper::GetBitmapInfoHeader(mt, bitmap) && bitmap.size > 40) {
    size_t at = static_cast<size_t>(CFormatsHelper::BitmapInfoHeaderOffset(mt)) + 40;
    // The bytes after the 40-byte bitmap header are bounded by both biSize and what the block
    // really holds. For example, biSize 60 in a block that ends 12 bytes after at gives 12.
    size_t length = std::min<size_t>(bitmap.size - 40, mt.format.size() - at);
    extra.assign(mt.format.begin() + static_cast<std::ptrdiff_t>(at),
                 mt.format.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  std::vector<uint8_t> sps, pps;
  auto take = [&](uint8_t const* nal, size_t size) {
    if (size == 0) return;
    // The low five bits give the NAL type: 7 is a sequence parameter set and 8 a picture parameter
    // set. A later set of the same type replaces an earlier one.
    uint8_t type = nal[0] & 0x1F;
    if (type == 7) sps.assign(nal, nal + size);
    if (type == 8) pps.assign(nal, nal + size);
  };
  if (extra.size() > 2) {
    // Start-code form opens with two zero bytes; anything else is read as big-endian 2-byte
    // lengths.
    if (extra[0] != 0 || extra[1] != 0) {
      // Units behind 2-byte lengths; a length past the end stops the walk.
      for (size_t at = 0; at + 2 <= extra.size();) {
        size_t size = size_t{extra[at]} << 8 | extra[at + 1];
        if (at + 2 + size > extra.size()) break;
        take(extra.data() + at + 2, size);
        at += 2 + size;
      }
    } else {
      size_t at = FindStartCode(extra.data(), extra.size(), 0);
      while (at < extra.size()) {
        size_t unit = at + 3;
        size_t next = FindStartCode(extra.data(), extra.size(), unit);
        size_t end = next;
        while (end > unit && extra[end - 1] == 0) --end;
        take(extra.data() + unit, end - unit);
        at = next;
      }
    }
  }
  if (CFormatsHelper::GetBitmapInfoHeader(mt, bitmap)) avc1 = avc1 || IsAVC1(bitmap.compression);
  fStartCodes = !avc1;
  fNalLengthSize = nalLengthSize;
  fParser.Configure(fStartCodes, fNalLengthSize);
  fParser.SetParameterSets(sps, pps);
  {
    std::lock_guard params(fParamLock);
    fSPS = sps;
    fPPS = pps;
  }
  return true;
}

void CH264PayloadHandler::ResetParser() {
  fParser.Reset();
}

bool CH264PayloadHandler::IsReady() const {
  std::lock_guard lock(fParamLock);
  return !fSPS.empty() && !fPPS.empty();
}

live::Boolean CH264PayloadHandler::getSPSandPPS(std::vector<uint8_t>& sps, std::vector<uint8_t>& pps) const {
  std::lock_guard lock(fParamLock);
  sps = fSPS;
  pps = fPPS;
  return !sps.empty() && !pps.empty();
}

void CH264PayloadHandler::TakeParameterSets() {
  // Copies only when the parser flags a change, and never replaces a known set with an empty one.
  if (!fParser.TakeParameterSetsChanged()) return;
  std::lock_guard lock(fParamLock);
  if (!fParser.SPS().empty()) fSPS = fParser.SPS();
  if (!fParser.PPS().empty()) fPPS = fParser.PPS();
}

void CH264PayloadHandler::ProcessData(uint8_t const* data, size_t length, ReferenceTime start,
                                      ReferenceTime stop, bool) {
  fParser.Parse(data, length, start, stop, [&](ParsedUnit const& u) {
    TakeParameterSets();
    QueuePacket(u.data, u.size, u.start, u.stop, u.sync);
  });
  // Takes any change the parser flagged after the last unit of this sample now, instead of waiting
  // for the next unit.
  TakeParameterSets();
}

void CH264PayloadHandler::FinishParser() {
  fParser.EndOfStream([&](ParsedUnit const& u) {
    TakeParameterSets();
    QueuePacket(u.data, u.size, u.start, u.stop, u.sync);
  });
}

live::RTPSink* CH264PayloadHandler::CreateRTPSink(live::Groupsock* rtpGroupsock, int streamIndex) {
  std::vector<uint8_t> sps, pps;
  auto payloadType = static_cast<uint8_t>(PayloadTypeBase() + streamIndex);
  live::H264VideoRTPSink* sink;
  if (getSPSandPPS(sps, pps)) {
    sink = live::H264VideoRTPSink::createNew(envir(), rtpGroupsock, payloadType, sps.data(),
                                             static_cast<unsigned>(sps.size()), pps.data(),
                                             static_cast<unsigned>(pps.size()));
  } else {
    sink = live::H264VideoRTPSink::createNew(envir(), rtpGroupsock, payloadType);
  }
  sink->setMaxFrameSize(FrameBufferSize());
  return sink;
}

}  // namespace castpoint
