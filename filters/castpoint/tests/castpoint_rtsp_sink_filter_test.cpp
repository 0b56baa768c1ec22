// The RTSP sink filter and its input pins, driven directly (no graph manager). Streams go to a
// unicast loopback address here, so nothing joins a multicast group in the machine's namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <typeindex>

#include <wininet.h>

#include "aac_payload_handler.h"
#include "ac3_payload_handler.h"
#include "castpoint_test_graph.h"
#include "clips.h"
#include "h264_payload_handler.h"
#include "mpa_payload_handler.h"
#include "mpeg4v_payload_handler.h"
#include "mpv_payload_handler.h"
#include "rtsp_input_pin.h"
#include "rtsp_sink_filter.h"

namespace castpoint {
namespace {

using namespace castpoint_test;

// A TCP port free right now: bound, read back, closed.
int FreePort(int* keepOpen = nullptr) {
  // Binding to port 0 (the zeroed sin_port) lets the system pick an ephemeral port, which
  // getsockname then reads back. With keepOpen the listening socket stays open and the port stays
  // taken, as the Pause test needs; otherwise the port is only known to be free at the moment of
  // the close.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 1);
  // getsockname needs len to start as the buffer size.
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (keepOpen) {
    *keepOpen = s;
  } else {
    ::close(s);
  }
  // sin_port is in network byte order, so ntohs gives the host number.
  return ntohs(a.sin_port);
}

// Copies a string the filter handed out and frees it with CoTaskMemFree. A null pointer becomes
// "(null)", so a getter that returned nothing fails the comparison instead of crashing it.
std::u16string Take(LPWSTR text) {
  std::u16string copy = text ? std::u16string(text) : std::u16string(u"(null)");
  CoTaskMemFree(text);
  return copy;
}

// Builds the URL the filter is expected to announce. The host is the machine's own address as the
// live environment reports it, not the address in any URL given to SetURL. The temporary
// environment is reclaimed and its scheduler deleted before returning.
std::u16string OwnURL(int port, std::string const& name) {
  auto* scheduler = live::BasicTaskScheduler::createNew();
  auto* env = live::BasicUsageEnvironment::createNew(*scheduler);
  std::string address = live::addressString(live::ourIPAddress(*env));
  env->reclaim();
  delete scheduler;
  return win32::to_utf16("rtsp://" + address + ":" + std::to_string(port) + "/" + name);
}

// Each test gets a filter joined to an EventGraph that records graph events, with free RTSP and
// RTP ports. Sources connected through Connect are kept in fSources until TearDown releases them.
class CastpointSinkFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    fFilter = static_cast<CRTSPSinkFilter*>(CRTSPSinkFilter::CreateInstance(nullptr, &hr));
    ASSERT_TRUE(fFilter);
    ASSERT_EQ(hr, S_OK);
    // This is the fixture's reference, given back in TearDown.
    fFilter->AddRef();
    fFilter->JoinFilterGraph(&fGraph, u"sink");
    ASSERT_EQ(fFilter->SetMulticastAddress(u"127.0.0.1"), S_OK);
    // FreePort() & ~1 clears the low bit, so the RTP port is even: for example, 40001 becomes
    // 40000.
    ASSERT_EQ(fFilter->SetRTSPPort(FreePort()), S_OK);
    ASSERT_EQ(fFilter->SetRTPPort(FreePort() & ~1), S_OK);
  }
  // Returns early when SetUp failed before a filter existed. Otherwise it stops the sink, stops
  // and unplugs every source, unplugs the sink's pins and leaves the graph, and only then releases
  // everything.
  void TearDown() override {
    if (!fFilter) return;
    fFilter->Stop();
    for (auto& source : fSources) {
      source->Stop();
      if (IPin* out = source->GetPin(0)) out->Disconnect();
    }
    // GetPinCount is read on each turn because connecting can add a pin.
    for (int i = 0; i < fFilter->GetPinCount(); ++i) fFilter->GetPin(i)->Disconnect();
    fFilter->JoinFilterGraph(nullptr, nullptr);
    fFilter->Release();
    for (auto& source : fSources) source->Release();
  }

  CRTSPInputPin* Pin(int n) { return static_cast<CRTSPInputPin*>(fFilter->GetPin(n)); }

  // Connects a new source of `type` to the sink's pin n.
  HRESULT Connect(int n, const CMediaType& type, std::vector<Unit> units = {}) {
    // The fixture holds a reference to each source until TearDown, so a source outlives its
    // connection.
    auto* source = new UnitSource(type, std::move(units));
    source->AddRef();
    fSources.push_back(source);
    fFilter->GetPinCount();
    // The source's only output pin connects to the sink's pin n and offers exactly this type.
    return source->GetPin(0)->Connect(fFilter->GetPin(n), &type);
  }

  EventGraph fGraph;
  CRTSPSinkFilter* fFilter = nullptr;
  std::vector<UnitSource*> fSources;
};

CMediaType H264() {
  return VideoType(kSubtypeH264, 320, 240, 400000);
}
CMediaType MP2() {
  return AudioType(kSubtypeMpeg1AudioPayload, 0x50, 1, 44100);
}

// A fresh filter has only "Input 1", an input pin; GetPin(1) is null until that pin is connected.
TEST_F(CastpointSinkFilter, ANewFilterHasOnePinAndAnswersItsInterfaces) {
  EXPECT_EQ(fFilter->GetPinCount(), 1);
  PIN_INFO info{};
  ASSERT_EQ(fFilter->GetPin(0)->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Input 1");
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  info.pFilter->Release();
  EXPECT_EQ(fFilter->GetPin(1), nullptr);

  for (REFIID iid : {IID_IRTSPSinkConfig, IID_IFileSinkFilter, IID_ISpecifyPropertyPages, IID_IReferenceClock,
                     IID_IAMFilterMiscFlags, IID_IBaseFilter}) {
    IUnknown* face = nullptr;
    EXPECT_EQ(fFilter->QueryInterface(iid, reinterpret_cast<void**>(&face)), S_OK);
    if (face) face->Release();
  }
  // The out pointer starts as a non-null value, so the test shows that a failed QueryInterface
  // writes null.
  void* seeking = reinterpret_cast<void*>(1);
  EXPECT_EQ(fFilter->QueryInterface(IID_IMediaSeeking, &seeking), E_NOINTERFACE);  // nothing connected
  EXPECT_EQ(seeking, nullptr);
  EXPECT_EQ(fFilter->GetMiscFlags(), ULONG{AM_FILTER_MISC_FLAGS_IS_RENDERER});
  CAUUID pages{};
  ASSERT_EQ(fFilter->GetPages(&pages), S_OK);
  // Exactly one property page is listed. The array is the caller's to free, which is done next.
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_RTSPSinkPropertyPage);
  CoTaskMemFree(pages.pElems);
  EXPECT_EQ(fFilter->GetPages(nullptr), E_POINTER);
}

// A separate filter is made here because the fixture's SetUp has already changed the address and
// ports from their defaults.
TEST_F(CastpointSinkFilter, DefaultsAndTheURLItWouldAnnounce) {
  HRESULT hr = S_OK;
  auto* fresh = static_cast<CRTSPSinkFilter*>(CRTSPSinkFilter::CreateInstance(nullptr, &hr));
  fresh->AddRef();
  LPWSTR text = nullptr;
  EXPECT_EQ(fresh->GetMulticastAddress(&text), S_OK);
  EXPECT_EQ(Take(text), u"239.255.42.42");
  EXPECT_EQ(fresh->GetURL(&text), S_OK);
  // The default URL uses the machine's address, RTSP port 8554 and the stream name "stream".
  EXPECT_EQ(Take(text), OwnURL(8554, "stream"));
  EXPECT_EQ(fresh->GetSessionInfo(&text), S_OK);
  EXPECT_EQ(Take(text), u"media");
  EXPECT_EQ(fresh->GetSessionDescription(&text), S_OK);
  EXPECT_EQ(Take(text), u"Session streamed by \"Castwell\"");
  int value = 0;
  EXPECT_EQ(fresh->GetRTPPort(&value), S_OK);
  EXPECT_EQ(value, 6666);
  EXPECT_EQ(fresh->GetRTSPPort(&value), S_OK);
  EXPECT_EQ(value, 8554);
  EXPECT_EQ(fresh->GetMulticastTTL(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(fresh->GetSSM(&value), S_OK);
  EXPECT_EQ(value, 0);

  // Port 554 is left out of the text.
  EXPECT_EQ(fresh->SetURL(u"rtsp://239.1.1.1/cam"), S_OK);
  EXPECT_EQ(fresh->GetURL(&text), S_OK);
  EXPECT_EQ(Take(text), OwnURL(554, "cam").replace(OwnURL(554, "cam").rfind(u":554"), 4, u""));

  AM_MEDIA_TYPE mt;
  // The 0xAB fill shows that GetCurFile writes each field checked below and does not leave stale
  // bytes.
  std::memset(&mt, 0xAB, sizeof mt);
  EXPECT_EQ(fresh->GetCurFile(&text, &mt), S_OK);
  CoTaskMemFree(text);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.cbFormat, 0u);
  // Getters check their pointer; string getters clear theirs first.
  EXPECT_EQ(fresh->GetURL(nullptr), E_POINTER);
  EXPECT_EQ(fresh->GetMulticastTTL(nullptr), E_POINTER);
  fresh->Release();
}

// One SetURL input, its result, and the state the getters report afterwards.
struct UrlCase {
  const char16_t* url;
  HRESULT result;
  const char16_t* address;  // as GetMulticastAddress answers
  const char16_t* stream;
  int rtspPort, rtpPort;
};

TEST_F(CastpointSinkFilter, SetURLCases) {
  UrlCase const cases[] = {
      {u"rtsp://239.1.2.3:9000/live", S_OK, u"239.1.2.3", u"live", 9000, 9010},
      {u"rtsp://192.168.0.5/cam", S_OK, u"239.255.42.42", u"cam", 554, 564},  // unicast: default group
      {u"rtsp://239.1.2.3/", S_OK, u"239.1.2.3", u"before", 554, 564},        // the name is kept
      {u"rtsp://224.0.0.0/a", S_OK, u"224.0.0.0", u"a", 554, 564},            // both ends of the range
      {u"rtsp://239.255.255.255/b", S_OK, u"239.255.255.255", u"b", 554, 564},
      {u"rtsp://240.0.0.1/c", S_OK, u"239.255.42.42", u"c", 554, 564},
      {u"rtsp://camera.local:8000/d?x=1#f", S_OK, u"239.255.42.42", u"d", 8000, 8010},
      {u"rtsp://239.1.2.3:65522/e", S_OK, u"239.1.2.3", u"e", 65522, 65532},
      {u"rtsp://239.1.2.3:65523/e", E_INVALIDARG, u"239.9.9.9", u"before", 1000, 2000},  // RTP ports overflow
      {u"rtsp://239.1.2.3:70000/e", HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL), u"239.9.9.9", u"before",
       1000, 2000},
      {u"not a url", HRESULT_FROM_WIN32(ERROR_INTERNET_UNRECOGNIZED_SCHEME), u"239.9.9.9", u"before", 1000,
       2000},
      {u"", E_INVALIDARG, u"239.9.9.9", u"before", 1000, 2000},
      {nullptr, E_POINTER, u"239.9.9.9", u"before", 1000, 2000},
  };
  // Each case starts from the same state, so a failing case can be seen to change nothing.
  for (UrlCase const& c : cases) {
    SCOPED_TRACE(c.url ? win32::to_utf8(c.url) : "null");
    ASSERT_EQ(fFilter->SetURL(u"rtsp://239.9.9.9:1000/before"), S_OK);
    // The RTP port is set after SetURL, because SetURL has just moved it to 1010.
    ASSERT_EQ(fFilter->SetRTPPort(2000), S_OK);
    EXPECT_EQ(fFilter->SetURL(c.url), c.result);
    LPWSTR text = nullptr;
    fFilter->GetMulticastAddress(&text);
    EXPECT_EQ(Take(text), c.address);
    int rtsp = 0, rtp = 0;
    fFilter->GetRTSPPort(&rtsp);
    fFilter->GetRTPPort(&rtp);
    EXPECT_EQ(rtsp, c.rtspPort);
    EXPECT_EQ(rtp, c.rtpPort);
    fFilter->GetURL(&text);
    std::u16string url = Take(text);
    // The stream name is the text after the last '/' of the announced URL.
    EXPECT_EQ(url.substr(url.rfind(u'/') + 1), c.stream);
  }
  // SetFileName is SetURL by another name.
  EXPECT_EQ(fFilter->SetFileName(u"rtsp://239.4.4.4:7000/file", nullptr), S_OK);
  EXPECT_EQ(fFilter->SetFileName(nullptr, nullptr), E_POINTER);
  int rtsp = 0;
  fFilter->GetRTSPPort(&rtsp);
  // Port 7000 shows that SetFileName applied the URL.
  EXPECT_EQ(rtsp, 7000);
}

// Arguments are checked first, then the state, and null text stores "" after both.
TEST_F(CastpointSinkFilter, SettersCheckTheArgumentThenTheState) {
  // 256 characters are too many for the address and the session info; the description is checked
  // with 1024.
  std::u16string const longText(256, u'x');
  std::u16string const longDescription(1024, u'x');
  // The result each setter is expected to give while the filter is stopped and while it is paused.
  struct SetterCase {
    const char* name;
    std::function<HRESULT(CRTSPSinkFilter*)> call;
    HRESULT stopped, paused;
  };
  // Values out of range give E_INVALIDARG in both states. Values in range give S_OK when stopped
  // and VFW_E_WRONG_STATE when paused. A null URL gives E_POINTER even when paused, which shows
  // the pointer is checked first.
  SetterCase const cases[] = {
      {"rtp port 0", [](auto* f) { return f->SetRTPPort(0); }, E_INVALIDARG, E_INVALIDARG},
      {"rtp port 65533", [](auto* f) { return f->SetRTPPort(65533); }, E_INVALIDARG, E_INVALIDARG},
      {"rtp port 5000", [](auto* f) { return f->SetRTPPort(5000); }, S_OK, VFW_E_WRONG_STATE},
      {"rtsp port -1", [](auto* f) { return f->SetRTSPPort(-1); }, E_INVALIDARG, E_INVALIDARG},
      {"rtsp port 65536", [](auto* f) { return f->SetRTSPPort(65536); }, E_INVALIDARG, E_INVALIDARG},
      {"ttl -1", [](auto* f) { return f->SetMulticastTTL(-1); }, E_INVALIDARG, E_INVALIDARG},
      {"ttl 256", [](auto* f) { return f->SetMulticastTTL(256); }, E_INVALIDARG, E_INVALIDARG},
      {"ttl 255", [](auto* f) { return f->SetMulticastTTL(255); }, S_OK, VFW_E_WRONG_STATE},
      {"ssm 7", [](auto* f) { return f->SetSSM(7); }, S_OK, VFW_E_WRONG_STATE},
      {"address junk", [](auto* f) { return f->SetMulticastAddress(u"239.1.x"); }, E_INVALIDARG,
       E_INVALIDARG},
      {"address too long", [&](auto* f) { return f->SetMulticastAddress(longText.c_str()); }, E_INVALIDARG,
       E_INVALIDARG},
      {"address null", [](auto* f) { return f->SetMulticastAddress(nullptr); }, S_OK, VFW_E_WRONG_STATE},
      {"info too long", [&](auto* f) { return f->SetSessionInfo(longText.c_str()); }, E_INVALIDARG,
       E_INVALIDARG},
      {"info null", [](auto* f) { return f->SetSessionInfo(nullptr); }, S_OK, VFW_E_WRONG_STATE},
      {"description too long", [&](auto* f) { return f->SetSessionDescription(longDescription.c_str()); },
       E_INVALIDARG, E_INVALIDARG},
      {"description null", [](auto* f) { return f->SetSessionDescription(nullptr); }, S_OK,
       VFW_E_WRONG_STATE},
      {"url empty", [](auto* f) { return f->SetURL(u""); }, E_INVALIDARG, E_INVALIDARG},
      {"url null", [](auto* f) { return f->SetURL(nullptr); }, E_POINTER, E_POINTER},
      {"url", [](auto* f) { return f->SetURL(u"rtsp://239.1.1.1/x"); }, S_OK, VFW_E_WRONG_STATE},
  };
  // One free port serves every turn, because each Pause opens the RTSP server on it.
  int const rtsp = FreePort();
  for (bool paused : {false, true}) {
    for (SetterCase const& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (paused ? " (paused)" : " (stopped)"));
      // The address and port are reset because an earlier case may have changed them. The "url"
      // case sets port 554 and a multicast group, and Pause needs the loopback address and the
      // free port.
      ASSERT_EQ(fFilter->SetMulticastAddress(u"127.0.0.1"), S_OK);
      ASSERT_EQ(fFilter->SetRTSPPort(rtsp), S_OK);
      if (paused) {
        ASSERT_EQ(fFilter->Pause(), S_OK);
      }
      EXPECT_EQ(c.call(fFilter), paused ? c.paused : c.stopped);
      // Stopping after each case makes the next case start from the stopped state.
      ASSERT_EQ(fFilter->Stop(), S_OK);
    }
  }
  // What was refused left nothing behind; null text became "".
  LPWSTR text = nullptr;
  // The last session info accepted was the null from the stopped pass, and the paused pass changed
  // nothing, so "" remains. Likewise, the TTL is the 255 from the stopped pass.
  fFilter->GetSessionInfo(&text);
  EXPECT_EQ(Take(text), u"");
  int ttl = 0;
  fFilter->GetMulticastTTL(&ttl);
  EXPECT_EQ(ttl, 255);
}

// One media type offered to the sink's pin: what CheckMediaType answers, which handler the
// connection creates, and that handler's bit rate.
struct KindCase {
  const char* name;
  CMediaType type;
  bool checked;           // CheckMediaType's answer
  std::type_index taken;  // the handler made at connection; void: refused
  unsigned kbits = 0;     // its bit rate for RTCP, from the format block
};

TEST_F(CastpointSinkFilter, ThePinTakesEachPayloadKind) {
  Bytes const aacConfig = {0x12, 0x10};
  // typeid(void) marks a connection expected to fail and create no handler.
  std::type_index const refused = typeid(void);
  // The expected rates are 320 * 240 * 10 / 256 = 3000 for each video kind and 16000 / 128 = 125
  // for each audio kind.
  KindCase const cases[] = {
      {"H.264", H264(), true, typeid(CH264PayloadHandler), 320 * 240 * 10 / 256},
      {"MPEG-4 visual", VideoType(kSubtypeMP4V, 320, 240, 400000), true, typeid(CMPEG4VPayloadHandler),
       320 * 240 * 10 / 256},
      {"MPEG-2 video", VideoType(kSubtypeMpeg2Video, 320, 240, 400000), true, typeid(CMPVPayloadHandler),
       320 * 240 * 10 / 256},
      {"MPEG audio", MP2(), true, typeid(CMPAPayloadHandler), 16000 / 128},
      {"AAC", AudioType(kSubtypeAAC, 0xFF, 2, 44100, aacConfig), true, typeid(CAACPayloadHandler),
       16000 / 128},
      // Without configuration bytes: taken from the first ADTS header before the session is announced.
      {"AAC without configuration", AudioType(kSubtypeAAC, 0xFF, 2, 44100), true, typeid(CAACPayloadHandler),
       16000 / 128},
      {"AC-3", AudioType(kSubtypeDolbyAC3, 0x2000, 2, 48000), true, typeid(CAC3PayloadHandler), 16000 / 128},
      {"AC-3 at 0 Hz", AudioType(kSubtypeDolbyAC3, 0x2000, 2, 0), true, refused},
      {"RGB24", VideoType(MEDIASUBTYPE_RGB24, 320, 240, 400000), false, refused},
  };
  for (KindCase const& c : cases) {
    SCOPED_TRACE(c.name);
    fFilter->GetPinCount();
    // CheckMediaType is tested on its own because it can accept a type that the connection then
    // refuses, as with AC-3 at 0 Hz.
    EXPECT_EQ(Pin(0)->CheckMediaType(&c.type), c.checked ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
    HRESULT const hr = Connect(0, c.type);
    if (c.taken == refused) {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(Pin(0)->handler, nullptr);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(Pin(0)->handler);
    // typeid of the dereferenced pointer gives the handler's dynamic type, not CPayloadHandler.
    EXPECT_EQ(std::type_index(typeid(*Pin(0)->handler)), c.taken);
    EXPECT_EQ(Pin(0)->handler->GetBitrate(), c.kbits);
    // Both ends are disconnected so pin 0 is free for the next case; disconnecting must also drop
    // the handler.
    fSources.back()->GetPin(0)->Disconnect();
    Pin(0)->Disconnect();
    EXPECT_EQ(Pin(0)->handler, nullptr);
  }
}

TEST_F(CastpointSinkFilter, AtMostOneVideoPinAndTwoPins) {
  ASSERT_EQ(Connect(0, H264()), S_OK);
  ASSERT_EQ(fFilter->GetPinCount(), 2);  // connecting the only pin made a second one
  // A second video stream is refused with VFW_E_TYPE_NOT_ACCEPTED, and the pin stays unconnected.
  EXPECT_EQ(Connect(1, VideoType(kSubtypeMpeg2Video, 320, 240, 400000)), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(Pin(1)->IsConnected());
  ASSERT_EQ(Connect(1, MP2()), S_OK);
  EXPECT_EQ(fFilter->GetPinCount(), 2);  // never a third

  // The first connected pin answers for seeking.
  IMediaSeeking* seeking = nullptr;
  // Unlike on a new filter, IMediaSeeking is answered once a pin is connected.
  EXPECT_EQ(fFilter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  if (seeking) seeking->Release();
}

TEST_F(CastpointSinkFilter, EndOfStreamCompletesOnceEveryConnectedPinHasEnded) {
  ASSERT_EQ(Connect(0, H264()), S_OK);
  ASSERT_EQ(Connect(1, MP2()), S_OK);
  ASSERT_EQ(fFilter->Pause(), S_OK);
  EXPECT_EQ(Pin(0)->EndOfStream(), S_OK);
  // One pin ending is not enough for EC_COMPLETE while another connected pin is still streaming.
  EXPECT_EQ(fGraph.Count(EC_COMPLETE), 0);
  EXPECT_EQ(Pin(1)->EndOfStream(), S_OK);
  // Nothing was queued: the worker completes on its next turn.
  for (int i = 0; i < 1000 && fGraph.Count(EC_COMPLETE) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(fGraph.Count(EC_COMPLETE), 1);
  auto const e = fGraph.Events().back();
  EXPECT_EQ(e.param1, S_OK);
  // The event carries S_OK and the filter's own IBaseFilter pointer.
  EXPECT_EQ(e.param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(fFilter)));
}

TEST_F(CastpointSinkFilter, PauseFailsWhileTheRTSPPortIsTakenAndWorksOnceItIsFree) {
  int holder = -1;
  // The socket stays listening, so the RTSP port cannot be bound.
  int const port = FreePort(&holder);
  ASSERT_EQ(fFilter->SetRTSPPort(port), S_OK);
  // The failed Pause leaves the filter stopped.
  EXPECT_EQ(fFilter->Pause(), E_FAIL);
  FILTER_STATE state;
  fFilter->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(fFilter->Pause(), E_FAIL);  // no worker left behind answering S_OK
  ::close(holder);
  // Once the port is released, the same filter pauses and creates its session.
  EXPECT_EQ(fFilter->Pause(), S_OK);
  EXPECT_TRUE(fFilter->Server().SessionCreated());
  LPWSTR text = nullptr;
  EXPECT_EQ(fFilter->GetURL(&text), S_OK);
  EXPECT_EQ(Take(text).substr(0, 7), u"rtsp://");
  EXPECT_EQ(fFilter->Stop(), S_OK);
  // The announced URL went with the session.
  std::lock_guard lock(fFilter->Server().SettingsLock());
  EXPECT_TRUE(fFilter->Server().Settings().publishedURL.empty());
}

// A payload handler that cannot make its RTP sink.
class HandlerWithoutSink : public CMPAPayloadHandler {
 public:
  using CMPAPayloadHandler::CMPAPayloadHandler;
  // This returns no sink, so setting up this stream must fail.
  live::RTPSink* CreateRTPSink(live::Groupsock*, int) override { return nullptr; }
};

// A stream that cannot be sent fails the set-up, with the reason, rather than leave the session
// announced without it; what the other stream had made is closed by the teardown.
TEST_F(CastpointSinkFilter, AStreamThatCannotBeSetUpFailsTheSetupWithItsReason) {
  // The server is driven directly with two streams that no pin owns. The failing stream has index
  // 1 and is reported as "stream 2".
  CStreamingServer& server = fFilter->Server();
  CRTSPStream playable(0), failing(1);
  playable.handler = new CMPAPayloadHandler(server.Env(), &server);
  failing.handler = new HandlerWithoutSink(server.Env(), &server);
  server.AddStream(&playable);
  server.AddStream(&failing);
  // stderr is captured to check that the same message was logged.
  testing::internal::CaptureStderr();
  EXPECT_EQ(server.Setup(), E_FAIL);
  std::string const logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(server.SetupError(),
            "stream 2 (audio/MPEG) cannot be sent: its payload handler made no RTP sink");
  EXPECT_NE(logged.find(server.SetupError()), std::string::npos) << logged;
  EXPECT_FALSE(server.SessionCreated());
  // Teardown must close the sink and groupsock that the playable stream had made before the
  // failure.
  server.Teardown();
  EXPECT_EQ(playable.rtpSink, nullptr);
  EXPECT_EQ(playable.rtpGroupsock, nullptr);
  server.ClearStreams();
  // The handlers were made by the test, so the test closes them after the streams are cleared.
  live::Medium::close(playable.handler);
  live::Medium::close(failing.handler);

  // The filter itself: the pins' streams set up, and the error is cleared.
  ASSERT_EQ(Connect(0, MP2()), S_OK);
  EXPECT_EQ(fFilter->Pause(), S_OK);
  // A successful setup clears the message left by the failed one.
  EXPECT_EQ(server.SetupError(), "");
  EXPECT_EQ(fFilter->Stop(), S_OK);
}

TEST_F(CastpointSinkFilter, TheSessionIsAnnouncedOnceEveryHandlerIsReady) {
  Bytes const& clip = Clips::Get("h264");
  // The test is skipped when the clip could not be made.
  if (clip.empty()) GTEST_SKIP() << "ffmpeg could not make the H.264 clip";
  std::vector<Unit> const units = H264AccessUnits(clip);
  ASSERT_EQ(Connect(0, H264()), S_OK);  // no parameter sets in the format: not ready yet
  ASSERT_EQ(fFilter->Run(0), S_OK);
  // While the H.264 handler has no parameter sets, Run succeeds but no session exists and no URL
  // is published.
  EXPECT_FALSE(fFilter->Server().SessionCreated());
  {
    std::lock_guard lock(fFilter->Server().SettingsLock());
    EXPECT_TRUE(fFilter->Server().Settings().publishedURL.empty());
  }
  // The first access unit brings them; the worker announces the session on its next turn.
  SampleMaker samples(static_cast<LONG>(units[0].data.size()), 2);
  IMediaSample* first = samples.Make(units[0].data, units[0].start, units[0].stop);
  IMemInputPin* input = nullptr;
  Pin(0)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  // Receive is called through IMemInputPin, the same way an upstream pin would deliver.
  EXPECT_EQ(input->Receive(first), S_OK);
  first->Release();
  input->Release();
  // This polls for up to 5 s for the worker to announce the session.
  for (int i = 0; i < 500 && !fFilter->Server().SessionCreated(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fFilter->Server().SessionCreated());
  LPWSTR text = nullptr;
  EXPECT_EQ(fFilter->GetURL(&text), S_OK);
  EXPECT_NE(Take(text).find(u"/stream"), std::u16string::npos);
}

TEST_F(CastpointSinkFilter, TwoFiltersInOneProcessRunSideBySide) {
  HRESULT hr = S_OK;
  // The second filter is not joined to any graph and keeps its default address, but it gets its
  // own free RTSP port.
  auto* second = static_cast<CRTSPSinkFilter*>(CRTSPSinkFilter::CreateInstance(nullptr, &hr));
  second->AddRef();
  ASSERT_EQ(second->SetRTSPPort(FreePort()), S_OK);
  // Each filter's server has its own usage environment.
  EXPECT_NE(&second->Server().Env(), &fFilter->Server().Env());
  ASSERT_EQ(fFilter->Pause(), S_OK);
  ASSERT_EQ(second->Pause(), S_OK);
  EXPECT_TRUE(fFilter->Server().SessionCreated());
  EXPECT_TRUE(second->Server().SessionCreated());
  EXPECT_EQ(second->Stop(), S_OK);
  // Stopping one filter leaves the other filter's session in place.
  EXPECT_TRUE(fFilter->Server().SessionCreated());
  second->Release();
}

// Runs Receive on a thread of its own.
std::future<HRESULT> ReceiveAsync(IPin* pin, IMediaSample* sample) {
  // std::launch::async makes Receive run on another thread, so the test can watch it block. The
  // thread releases the sample it was given.
  return std::async(std::launch::async, [pin, sample] {
    IMemInputPin* input = nullptr;
    pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    HRESULT const hr = input->Receive(sample);
    input->Release();
    sample->Release();
    return hr;
  });
}

// Times are in 100 ns units, so 10000000 is 1 s. Run at clock 1 s makes stream time equal to clock
// time minus 1 s.
TEST_F(CastpointSinkFilter, TheClockGateHoldsSamplesTwoSecondsAheadOfTheGraphClock) {
  ASSERT_EQ(Connect(0, MP2()), S_OK);
  HRESULT hr = S_OK;
  auto* clock = new ManualClock(&hr);
  clock->AddRef();
  ASSERT_EQ(fFilter->SetSyncSource(clock), S_OK);
  clock->Set(10000000);
  ASSERT_EQ(fFilter->Run(10000000), S_OK);  // stream time 0 at clock 1 s
  SampleMaker samples;

  // A sample at 5 s is held until stream time reaches 3 s. At a clock of 3.9 s the stream time is
  // 2.9 s, so the sample is still held.
  auto waiting = ReceiveAsync(Pin(0), samples.Make({0, 1, 2, 3}, 50000000, 50100000));  // at 5 s
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  clock->Set(10000000 + 29000000);
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  clock->Set(10000000 + 30000000);  // stream time 3 s: 2 s ahead
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiting.get(), S_OK);

  // Near samples pass at once; Stop releases one held at the gate with S_FALSE.
  auto near = ReceiveAsync(Pin(0), samples.Make({0}, 40000000, 40100000));
  ASSERT_EQ(near.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(near.get(), S_OK);
  auto held = ReceiveAsync(Pin(0), samples.Make({0}, 90000000, 90100000));
  EXPECT_EQ(held.wait_for(200ms), std::future_status::timeout);
  // Stop runs on its own thread while the held Receive is still blocked.
  std::async(std::launch::async, [&] { EXPECT_EQ(fFilter->Stop(), S_OK); }).wait_for(kBound);
  ASSERT_EQ(held.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(held.get(), S_FALSE);

  // After Stop, and after the end of stream, samples are dropped without waiting.
  auto dropped = ReceiveAsync(Pin(0), samples.Make({0}, 900000000, 900100000));
  ASSERT_EQ(dropped.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(dropped.get(), S_OK);
  // The clock is detached from the filter before the test drops its reference.
  fFilter->SetSyncSource(nullptr);
  clock->Release();
}

TEST_F(CastpointSinkFilter, WithoutAGraphClockReceiveNeverWaits) {
  ASSERT_EQ(Connect(0, MP2()), S_OK);
  ASSERT_EQ(fFilter->Run(0), S_OK);
  SampleMaker samples;
  // Without a sync source, a sample an hour ahead still returns at once.
  auto far = ReceiveAsync(Pin(0), samples.Make({0, 1}, 3600LL * 10000000, 3600LL * 10000000 + 100000));
  ASSERT_EQ(far.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(far.get(), S_OK);
}

// MPEG audio frames of the test clip, one per sample, timed back to back.
std::vector<Bytes> MP2Frames() {
  Bytes const& clip = Clips::Get("mp2");
  std::vector<Bytes> frames;
  // A frame needs at least its four header bytes to be read.
  for (size_t at = 0; at + 4 <= clip.size();) {
    // 44.1 kHz layer II: 144 * bitrate / rate (+ padding); the clip is 384 kbit/s by default.
    size_t const bitrates[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    // The top four bits of header byte 2 pick the bitrate, and bit 1 is the padding bit. For
    // example, index 14 is 384 kbit/s: 144 * 384 * 1000 / 44100 = 1253, plus 1 with padding gives
    // 1254. Index 0 or 15 gives size 0 and ends the scan, as does a frame cut short by the end of
    // the clip.
    size_t const size = 144 * bitrates[clip[at + 2] >> 4] * 1000 / 44100 + ((clip[at + 2] >> 1) & 1);
    if (size == 0 || at + size > clip.size()) break;
    frames.emplace_back(clip.begin() + static_cast<long>(at), clip.begin() + static_cast<long>(at + size));
    at += size;
  }
  return frames;
}

// The end of stream arrives while up to two seconds of media wait to be sent: the graph must
// not complete (and stop) before they are out.
TEST_F(CastpointSinkFilter, CompletesOnlyOnceTheQueuedPacketsHaveBeenSent) {
  std::vector<Bytes> const frames = MP2Frames();
  // The test is skipped when the clip gave fewer than 10 frames.
  if (frames.size() < 10) GTEST_SKIP() << "ffmpeg could not make the MPEG audio clip";
  ASSERT_EQ(Connect(0, MP2()), S_OK);
  ASSERT_EQ(fFilter->Run(0), S_OK);
  SampleMaker samples(8192, 8);
  // One layer II frame of 1152 samples at 44100 Hz lasts 11520000000 / 44100 = 261224 units, about
  // 26.1 ms.
  REFERENCE_TIME const frameTime = 1152 * 10000000LL / 44100;
  // Receive may hold while the cache is full, so feeding runs on its own thread, bounded by
  // kBound.
  auto feed = std::async(std::launch::async, [&] {
    IMemInputPin* input = nullptr;
    Pin(0)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    for (size_t n = 0; n < frames.size(); ++n) {
      IMediaSample* s = samples.Make(frames[n], static_cast<REFERENCE_TIME>(n) * frameTime,
                                     static_cast<REFERENCE_TIME>(n + 1) * frameTime);
      input->Receive(s);
      s->Release();
    }
    input->Release();
    return Pin(0)->EndOfStream();
  });
  ASSERT_EQ(feed.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(feed.get(), S_OK);
  for (int i = 0; i < 1000 && fGraph.Count(EC_COMPLETE) == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(fGraph.Count(EC_COMPLETE), 1);
  // When EC_COMPLETE arrives, the handler must have nothing left queued.
  EXPECT_FALSE(Pin(0)->handler->HasPackets()) << "completed with packets still queued";
}

TEST_F(CastpointSinkFilter, AFullCacheHoldsReceiveUntilAFlushOrStopAndAFlushAfterTheEndStreamsAgain) {
  std::vector<Bytes> const frames = MP2Frames();
  if (frames.size() < 10) GTEST_SKIP() << "ffmpeg could not make the MPEG audio clip";
  ASSERT_EQ(Connect(0, MP2()), S_OK);
  ASSERT_EQ(fFilter->Run(0), S_OK);
  SampleMaker samples(8192, 8);
  REFERENCE_TIME const frameTime = 1152 * 10000000LL / 44100;
  // quit ends a producer loop that is still feeding.
  std::atomic<bool> quit{false};
  // Feeds frames until Receive has been held for a while, then answers that Receive's result.
  auto feed = [&](REFERENCE_TIME from) {
    return std::async(std::launch::async, [&, from] {
      for (int n = 0; n < 2000 && !quit; ++n) {
        IMediaSample* s = samples.Make(frames[static_cast<size_t>(n) % frames.size()], from + n * frameTime,
                                       from + (n + 1) * frameTime);
        IMemInputPin* input = nullptr;
        Pin(0)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
        HRESULT const hr = input->Receive(s);
        input->Release();
        s->Release();
        if (hr != S_OK) return hr;
      }
      return S_OK;
    });
  };
  // This polls for up to 5 s until the handler's cache reports full.
  auto waitFull = [&] {
    for (int i = 0; i < 500 && !(Pin(0)->handler->Cache().IsFull()); ++i) std::this_thread::sleep_for(10ms);
    return Pin(0)->handler->Cache().IsFull();
  };

  auto first = feed(0);
  ASSERT_TRUE(waitFull());
  // A flush lets the held producer go; then it stops at the flushing pin.
  EXPECT_EQ(fFilter->GetPin(0)->BeginFlush(), S_OK);
  ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(first.get(), S_FALSE);
  EXPECT_EQ(fFilter->GetPin(0)->EndFlush(), S_OK);

  // After the end, samples are dropped until a flush (a seek) clears it.
  EXPECT_EQ(fFilter->GetPin(0)->EndOfStream(), S_OK);
  IMediaSample* late = samples.Make(frames[0], 0, frameTime);
  IMemInputPin* input = nullptr;
  Pin(0)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  EXPECT_EQ(input->Receive(late), S_OK);
  late->Release();
  EXPECT_FALSE(Pin(0)->handler->HasPackets());
  // A flush clears the ended state, so the next producer fills the cache again.
  EXPECT_EQ(fFilter->GetPin(0)->BeginFlush(), S_OK);
  EXPECT_EQ(fFilter->GetPin(0)->EndFlush(), S_OK);
  auto second = feed(0);
  ASSERT_TRUE(waitFull());

  // Stop returns although Receive is held on the full cache, and releases it.
  auto stop = std::async(std::launch::async, [&] { return fFilter->Stop(); });
  ASSERT_EQ(stop.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(stop.get(), S_OK);
  // Stop also releases the producer held on the full cache.
  ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
  quit = true;
  input->Release();
}

TEST_F(CastpointSinkFilter, ANewTypeWhileRunningIsTakenInPlaceOnlyForTheSameKind) {
  ASSERT_EQ(Connect(0, MP2()), S_OK);
  ASSERT_EQ(fFilter->Run(0), S_OK);
  // The handler is kept so the test can check that it is never replaced.
  CPayloadHandler* const handler = Pin(0)->handler;
  SampleMaker samples;
  IMemInputPin* input = nullptr;
  Pin(0)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));

  CMediaType const sameKind = AudioType(kSubtypeMpeg1AudioPayload, 0x50, 2, 48000);
  // The sample carries a new media type of the same MPEG audio kind, with different channels and
  // rate.
  IMediaSample* s = samples.Make({0xFF}, 0, 100000, &sameKind);
  EXPECT_EQ(input->Receive(s), S_OK);
  s->Release();
  // The same handler object now has the new current type.
  EXPECT_EQ(Pin(0)->handler, handler);  // the sink still pulls from it
  EXPECT_EQ(Pin(0)->CurrentMediaType(), sameKind);

  CMediaType const otherKind = AudioType(kSubtypeDolbyAC3, 0x2000, 2, 48000);
  s = samples.Make({0xFF}, 100000, 200000, &otherKind);
  // A change to another kind is refused, the handler stays, and the graph gets exactly one
  // EC_ERRORABORT.
  EXPECT_EQ(input->Receive(s), VFW_E_TYPE_NOT_ACCEPTED);
  s->Release();
  EXPECT_EQ(Pin(0)->handler, handler);
  EXPECT_EQ(fGraph.Count(EC_ERRORABORT), 1);
  input->Release();
}

}  // namespace
}  // namespace castpoint
