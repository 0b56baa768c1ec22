// The RTSP sink's payload handlers reading a pin's media type: the GUIDs picked from those the
// handlers know (or taken raw), the format block as it comes. Whatever a handler accepts it must
// describe (bit rate, frame buffer, RTP sink and its session description) without a fault.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <BasicUsageEnvironment.hh>

#include "aac_payload_handler.h"
#include "ac3_payload_handler.h"
#include "fuzz_input.h"
#include "h264_payload_handler.h"
#include "mpa_payload_handler.h"
#include "mpeg4v_payload_handler.h"
#include "mpv_payload_handler.h"
#include "payload_kinds.h"

namespace {

using namespace castpoint;

// A host whose ready notice does nothing; the run queries the handler directly after SetMediaType
// instead.
struct Host : IPayloadHost {
  void OnHandlerReady(CPayloadHandler&) override {}
};

// One byte chooses: below the list's size it indexes `known` (with four entries, 0 to 3), then up
// to 0xEF it gives Guid{}, 0xF0 builds a FourCC subtype from two words (low word first), and 0xF1
// to 0xFF copies raw bytes.
Guid PickGuid(fuzz::FuzzInput& in, std::initializer_list<Guid> known) {
  const unsigned pick = in.Byte();
  if (pick < known.size()) return known.begin()[pick];
  if (pick < 0xF0) return Guid{};
  // A FourCC subtype, or any GUID at all.
  if (pick == 0xF0) return FourCCGuid(in.Word() | static_cast<std::uint32_t>(in.Word()) << 16);
  // When fewer than sizeof g bytes remain, only those are copied and the rest of g keeps its
  // initial value.
  Guid g{};
  const auto raw = in.Take(sizeof g);
  std::memcpy(&g, raw.data(), raw.size());
  return g;
}

// `kind` comes from Pick(6), so it is 0 to 5 and the default case is the fifth handler.
CPayloadHandler* MakeHandler(unsigned kind, live::UsageEnvironment& env, IPayloadHost* host) {
  switch (kind) {
    case 0:
      return new CMPAPayloadHandler(env, host);
    case 1:
      return new CAC3PayloadHandler(env, host);
    case 2:
      return new CAACPayloadHandler(env, host);
    case 3:
      return new CMPVPayloadHandler(env, host);
    case 4:
      return new CH264PayloadHandler(env, host);
    default:
      return new CMPEG4VPayloadHandler(env, host);
  }
}

struct World {
  // The scheduler is declared first so it exists before `env` is built on it.
  live::BasicTaskScheduler* scheduler = live::BasicTaskScheduler::createNew();
  live::UsageEnvironment* env = live::BasicUsageEnvironment::createNew(*scheduler);
  Host host;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never deleted, so every input shares the same scheduler and environment.
  static World* world = new World;  // one environment for the process, as the sink has
  fuzz::FuzzInput in(data, size);
  // Input order: handler kind, major type, subtype, format type, a sample size word, then the
  // format block.
  const unsigned kind = in.Pick(6);
  MediaFormat mt;
  mt.majortype = PickGuid(in, {guids::kMediaTypeVideo, guids::kMediaTypeAudio, guids::kMediaTypeStream,
                               guids::kMediaTypeMpeg2Pes});
  mt.subtype =
      PickGuid(in, {kinds::kMpeg2Audio, kinds::kMpeg1AudioPayload, kinds::kMpeg1Payload, kinds::kMpeg1Packet,
                    kinds::kMpeg1Video, kinds::kMpeg2Video, kinds::kDolbyAC3, kinds::kH264, kinds::kWaveMpeg1,
                    kinds::kWaveAC3, kinds::kWaveAAC, FourCCGuid(MakeFourCC('H', '2', '6', '4')),
                    FourCCGuid(MakeFourCC('a', 'v', 'c', '1')), FourCCGuid(MakeFourCC('X', 'V', 'I', 'D')),
                    FourCCGuid(MakeFourCC('m', 'p', '4', 'v'))});
  mt.formattype = PickGuid(in, {guids::kFormatVideoInfo, guids::kFormatVideoInfo2, guids::kFormatMpegVideo,
                                guids::kFormatMpeg2Video, guids::kFormatWaveFormatEx});
  mt.sampleSize = in.Word();
  // The format block is all that is left, and may be empty.
  mt.format.assign(in.data(), in.data() + in.size());

  CPayloadHandler* handler = MakeHandler(kind, *world->env, &world->host);
  // SetMediaType runs only on a type CheckMediaType accepted.
  if (handler->CheckMediaType(mt) && handler->SetMediaType(mt)) {
    handler->GetBitrate();
    handler->FrameBufferSize();
    handler->IsVideo();
    handler->MIMEtype();
    if (handler->IsReady()) {
      struct in_addr group {};
      group.s_addr = htonl(0xEFFF2A2A);
      // `gs` is destroyed at the end of this block, after the sink made on it is closed.
      auto gs = std::make_unique<live::Groupsock>(*world->env, group, live::Port(9), 1,
                                                  live::Groupsock::NoSocket{});
      handler->Prepare();
      if (live::RTPSink* sink = handler->CreateRTPSink(gs.get(), 0)) {
        sink->sdpMediaType();
        sink->rtpmapLine();
        sink->auxSDPLine();
        live::Medium::close(sink);
      }
    }
  }
  // The handler is closed on every path, whether or not it accepted the type.
  live::Medium::close(handler);
  return 0;
}
