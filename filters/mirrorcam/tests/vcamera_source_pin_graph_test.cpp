// The camera's capture pin in a graph: its formats and caps, SetFormat with reconnection, the pin
// category, stream control, latency and offsets, and buffer negotiation.
#include <gtest/gtest.h>

#include <future>

#include "camera_graph.h"
#include "vcamera_source_pin.h"

namespace {

using namespace mirrorcam_test;
using namespace std::chrono_literals;
using PinTest = CameraGraphTest;

// 166667 in 100-ns units is one sixtieth of a second (10,000,000 / 60 = 166666.67, rounded up),
// which keeps it just above the 166666 minimum frame interval that the caps report.
constexpr REFERENCE_TIME kFrameTime60 = 166667;

// Frees a media type that the pin allocated when the scope ends, so an ASSERT that returns early
// does not leak it; p stays null when a call hands back nothing.
struct OwnedType {
  AM_MEDIA_TYPE* p = nullptr;
  ~OwnedType() {
    if (p) DeleteMediaType(p);
  }
};

// Index 0 is the 1024x768 default and indices 1 to 28 are the table, which gives 29 entries. Each
// entry's caps pin the minimum output size to that entry's own dimensions and allow frame
// intervals from one sixtieth of a second to one second.
TEST_F(PinTest, StreamConfigListsTheDefaultAndTheTableWithMatchingCaps) {
  MakeGraph();
  int count = 0, size = 0;
  ASSERT_EQ(config_->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 29);
  EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  EXPECT_EQ(config_->GetNumberOfCapabilities(nullptr, nullptr), E_INVALIDARG);

  struct Case {
    int index;
    LONG width, height;
  };
  // Index 28 is the last valid entry, a 2160x4096 portrait size.
  for (const Case& c : {Case{0, 1024, 768}, Case{1, 320, 180}, Case{10, 1280, 720}, Case{28, 2160, 4096}}) {
    SCOPED_TRACE(c.index);
    OwnedType type;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config_->GetStreamCaps(c.index, &type.p, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(HeaderOf(*type.p).biWidth, c.width);
    EXPECT_EQ(HeaderOf(*type.p).biHeight, c.height);
    EXPECT_EQ(caps.MinOutputSize.cx, c.width);
    EXPECT_EQ(caps.MinOutputSize.cy, c.height);
    EXPECT_EQ(caps.MinFrameInterval, 166666);
    EXPECT_EQ(caps.MaxFrameInterval, 10000000);
  }
  OwnedType beyond;
  // One past the end is S_FALSE and leaves the out pointer null. A negative index is E_INVALIDARG
  // and a null out pointer is E_POINTER.
  EXPECT_EQ(config_->GetStreamCaps(29, &beyond.p, nullptr), S_FALSE);
  EXPECT_EQ(beyond.p, nullptr);
  EXPECT_EQ(config_->GetStreamCaps(-1, &beyond.p, nullptr), E_INVALIDARG);
  EXPECT_EQ(config_->GetStreamCaps(0, nullptr, nullptr), E_POINTER);
}

// The bogus biSizeImage of 12345 is recomputed as 640 * 480 * 2 = 614400 bytes, and lSampleSize
// matches it. The missing frame time becomes 500000.
TEST_F(PinTest, SetFormatWhileUnconnectedStoresANormalisedTypeAndOffersOnlyIt) {
  MakeGraph();
  CMediaType wanted = Yuy2Type(640, 480, 0);  // no frame time: the pin's latency
  reinterpret_cast<VIDEOINFOHEADER*>(wanted.Format())->bmiHeader.biSizeImage = 12345;
  ASSERT_EQ(config_->SetFormat(&wanted), S_OK);

  OwnedType format;
  ASSERT_EQ(config_->GetFormat(&format.p), S_OK);
  EXPECT_EQ(HeaderOf(*format.p).biWidth, 640);
  EXPECT_EQ(HeaderOf(*format.p).biSizeImage, 640u * 480 * 2);
  EXPECT_EQ(format.p->lSampleSize, 640u * 480 * 2);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(format.p->pbFormat)->AvgTimePerFrame, 500000);

  com::ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin_->EnumMediaTypes(types.GetAddressOf()), S_OK);
  // Asking for three types but getting one back shows that the stored type replaces the whole
  // table in the enumeration.
  AM_MEDIA_TYPE* offered[3] = {};
  ULONG fetched = 0;
  types->Next(3, offered, &fetched);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(HeaderOf(*offered[0]).biWidth, 640);
  DeleteMediaType(offered[0]);

  // A refused format leaves the stored one.
  CMediaType odd = Yuy2Type(640, 481, 333333);
  EXPECT_EQ(config_->SetFormat(&odd), VFW_E_INVALIDMEDIATYPE);
  CMediaType rgb = Yuy2Type(640, 480, 333333);
  rgb.SetSubtype(&MEDIASUBTYPE_RGB24);
  EXPECT_EQ(config_->SetFormat(&rgb), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(config_->SetFormat(nullptr), E_POINTER);
  // Sizes whose buffer sizes would overflow 32 bits never get as far as a buffer.
  CMediaType huge = Yuy2Type(0x10000, 0x10000, 333333);
  // 65536 * 65536 * 2 = 8,589,934,592 bytes, which is past the 4,294,967,295 that 32 bits hold.
  EXPECT_EQ(config_->SetFormat(&huge), VFW_E_INVALIDMEDIATYPE);
  // All four refusals above leave the stored 640x480 type in place.
  OwnedType still;
  ASSERT_EQ(config_->GetFormat(&still.p), S_OK);
  EXPECT_EQ(HeaderOf(*still.p).biHeight, 480);
}

// Once the pin is connected, SetFormat reconnects with the new type. A refusal from downstream
// fails the call and leaves the old connection, and any SetFormat while running is
// VFW_E_WRONG_STATE.
TEST_F(PinTest, SetFormatWhileConnectedReconnectsAndIsRefusedWhileRunning) {
  MakeGraph();
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(HeaderOf(ConnectionType()).biWidth, 320);  // the first table entry the check takes

  CMediaType vga = Yuy2Type(640, 480, 333333);
  ASSERT_EQ(config_->SetFormat(&vga), S_OK);
  EXPECT_EQ(HeaderOf(ConnectionType()).biWidth, 640);
  EXPECT_EQ(HeaderOf(ConnectionType()).biHeight, 480);

  // A downstream pin that refuses the new type keeps the connection as it was.
  renderer_->SetAccepting(false);
  CMediaType hd = Yuy2Type(1280, 720, 333333);
  EXPECT_TRUE(FAILED(config_->SetFormat(&hd)));
  EXPECT_EQ(HeaderOf(ConnectionType()).biWidth, 640);
  renderer_->SetAccepting(true);

  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(config_->SetFormat(&hd), VFW_E_WRONG_STATE);
  ASSERT_TRUE(WaitUntil([&] { return renderer_->Count() >= 2; }, 5s));
  // Every delivered sample is 614400 bytes, so the running stream still uses the VGA type despite
  // the refused call.
  for (const auto& seen : renderer_->Snapshot()) EXPECT_EQ(seen.length, 640 * 480 * 2);
  control_->Stop();
}

// Only the get path of the pin category property works: it writes the capture GUID and reports 16
// bytes returned.
TEST_F(PinTest, PropertySetReportsTheCapturePinCategory) {
  MakeGraph();
  auto props = Query<IKsPropertySet>(pin_.Get());
  ASSERT_TRUE(props);
  GUID category{};
  DWORD returned = 0;
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category),
                       &returned),
            S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(returned, sizeof(GUID));

  struct Case {
    const char* what;
    GUID set;
    DWORD id;
    bool data;
    DWORD size;
    bool returned;
    HRESULT expected;
  };
  // A wrong set and a wrong id fail with different codes. Null data with size 0 is accepted as a
  // size query. A null returned-count pointer gives E_POINTER, and a 15-byte buffer, one short of
  // a GUID, gives E_UNEXPECTED.
  const Case cases[] = {
      {"another set", PIN_CATEGORY_CAPTURE, AMPROPERTY_PIN_CATEGORY, true, 16, true,
       static_cast<HRESULT>(0x80070492)},
      {"another id", AMPROPSETID_Pin, 1, true, 16, true, static_cast<HRESULT>(0x80070490)},
      {"size query", AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, false, 0, true, S_OK},
      {"nowhere to answer", AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, false, 0, false, E_POINTER},
      {"short buffer", AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, 15, true, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    GUID data{};
    DWORD got = 0;
    EXPECT_EQ(
        props->Get(c.set, c.id, nullptr, 0, c.data ? &data : nullptr, c.size, c.returned ? &got : nullptr),
        c.expected)
        << c.what;
  }
  // Support is reported as get only, and Set is not implemented.
  DWORD support = 0;
  EXPECT_EQ(props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
  EXPECT_EQ(props->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16), E_NOTIMPL);
}

// The 60-fps format puts about six frame times between the start at 50 ms (500000) and the stop at
// 150 ms (1500000). This lets the test see frames inside the window and check the last one against
// the send-extra choice.
TEST_F(PinTest, StreamControlStartsAndStopsAtTheGivenTimes) {
  constexpr REFERENCE_TIME kStartAt = 500000, kStopAt = 1500000;
  for (const BOOL send_extra : {TRUE, FALSE}) {
    SCOPED_TRACE(send_extra);
    MakeGraph();
    CMediaType fast = Yuy2Type(320, 240, kFrameTime60);
    ASSERT_EQ(config_->SetFormat(&fast), S_OK);
    ASSERT_EQ(Connect(), S_OK);
    auto control = Query<IAMStreamControl>(pin_.Get());
    ASSERT_EQ(control->StartAt(&kStartAt, 3), S_OK);
    ASSERT_EQ(control->StopAt(&kStopAt, send_extra, 4), S_OK);
    AM_STREAM_INFO info{};
    ASSERT_EQ(control->GetInfo(&info), S_OK);
    // The flags are read before Run, and they already include discarding because the start time
    // has not been reached.
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(AM_STREAM_INFO_DISCARDING | AM_STREAM_INFO_START_DEFINED |
                                               AM_STREAM_INFO_STOP_DEFINED |
                                               (send_extra ? AM_STREAM_INFO_STOP_SEND_EXTRA : 0)));
    EXPECT_EQ(info.tStart, kStartAt);
    EXPECT_EQ(info.dwStopCookie, 4u);

    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    // The wait ends on end-of-stream, which the stop time produces once it passes.
    ASSERT_TRUE(WaitUntil([&] { return renderer_->end_of_stream.load() > 0; }, 5s));
    control_->Stop();
    const auto seen = renderer_->Snapshot();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_GE(seen.front().start, kStartAt);
    // Every frame but the last must start no later than the stop time. With send_extra the last
    // frame is the one extra frame past it.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LE(seen[i].start, kStopAt);
    if (send_extra)
      EXPECT_GT(seen.back().start, kStopAt);
    else
      EXPECT_LE(seen.back().start, kStopAt);

    // Clearing both lets the stream run on.
    EXPECT_EQ(control->StartAt(nullptr, 0), S_OK);
    EXPECT_EQ(control->StopAt(&MAX_TIME, TRUE, 9), S_OK);
    ASSERT_EQ(control->GetInfo(&info), S_OK);
    EXPECT_EQ(info.dwFlags, 0u);
    // Rebuilding the fixture gives each iteration a fresh graph for MakeGraph.
    TearDown();
    SetUp();
  }
}

// Stop must return even while the pin is still holding back frames. The first case sets a start
// 10^10 (1000 s) away. The second sets no start time, only a 1000-second stream offset.
TEST_F(PinTest, StopEndsAStreamThatIsStillWaitingToStart) {
  struct Case {
    const char* what;
    REFERENCE_TIME start_at;
    REFERENCE_TIME offset;
  };
  for (const Case& c :
       {Case{"a start far away", 10000000000LL, 0}, Case{"times made negative", -1, 10000000000LL}}) {
    SCOPED_TRACE(c.what);
    MakeGraph();
    ASSERT_EQ(Connect(), S_OK);
    if (c.start_at >= 0) Query<IAMStreamControl>(pin_.Get())->StartAt(&c.start_at, 0);
    Query<IAMPushSource>(pin_.Get())->SetStreamOffset(c.offset);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    std::this_thread::sleep_for(100ms);
    // Stop runs on another thread so that a hang fails the test after 5 s instead of blocking it.
    // A count of zero shows that no frame was delivered before the stop.
    auto stopped = std::async(std::launch::async, [&] { return control_->Stop(); });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "Stop hangs in the waiting loop";
    EXPECT_TRUE(SUCCEEDED(stopped.get()));
    EXPECT_EQ(renderer_->Count(), 0u);
    TearDown();
    SetUp();
  }
}

// Latency starts at 500000, and the maximum stream offset defaults to it. Setting a larger offset
// of 800000 raises the maximum to match. A maximum below the current offset (700000) is refused,
// while 900000 is accepted.
TEST_F(PinTest, LatencyAndStreamOffsets) {
  MakeGraph();
  auto push = Query<IAMPushSource>(pin_.Get());
  auto latency = Query<IAMLatency>(pin_.Get());
  ASSERT_TRUE(push && latency);
  REFERENCE_TIME t = 0;
  EXPECT_EQ(latency->GetLatency(&t), S_OK);
  EXPECT_EQ(t, 500000);
  EXPECT_EQ(push->GetMaxStreamOffset(&t), S_OK);
  EXPECT_EQ(t, 500000);
  EXPECT_EQ(push->SetStreamOffset(800000), S_OK);
  EXPECT_EQ(push->GetStreamOffset(&t), S_OK);
  EXPECT_EQ(t, 800000);
  EXPECT_EQ(push->GetMaxStreamOffset(&t), S_OK);
  EXPECT_EQ(t, 800000);
  EXPECT_EQ(push->SetMaxStreamOffset(700000), E_INVALIDARG);
  EXPECT_EQ(push->SetMaxStreamOffset(900000), S_OK);
  // The 7 is preset so that the check proves GetPushSourceFlags overwrites it with 0.
  ULONG flags = 7;
  EXPECT_EQ(push->GetPushSourceFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(push->SetPushSourceFlags(1), E_NOTIMPL);

  CMediaType fast = Yuy2Type(320, 240, kFrameTime60);
  ASSERT_EQ(config_->SetFormat(&fast), S_OK);
  // After SetFormat the latency follows the new format's frame time, 166667.
  EXPECT_EQ(latency->GetLatency(&t), S_OK);
  EXPECT_EQ(t, kFrameTime60);
}

// By default the pin reports one buffer of the format's frame size, 614400 bytes for VGA YUY2.
TEST_F(PinTest, BufferNegotiationValidatesSuggestionsAgainstTheFormat) {
  MakeGraph();
  CMediaType vga = Yuy2Type(640, 480, 333333);
  ASSERT_EQ(config_->SetFormat(&vga), S_OK);
  auto negotiation = Query<IAMBufferNegotiation>(pin_.Get());
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(negotiation->GetAllocatorProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 1);
  EXPECT_EQ(props.cbBuffer, 640 * 480 * 2);

  // A 1000-byte buffer is smaller than a frame, so the suggestion fails.
  const ALLOCATOR_PROPERTIES too_small{2, 1000, -1, -1};
  EXPECT_EQ(negotiation->SuggestAllocatorProperties(&too_small), E_FAIL);
  // A -1 size keeps the format's frame size, while the count of 3 is taken.
  const ALLOCATOR_PROPERTIES three{3, -1, -1, -1};
  ASSERT_EQ(negotiation->SuggestAllocatorProperties(&three), S_OK);
  ASSERT_EQ(negotiation->GetAllocatorProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 3);
  EXPECT_EQ(props.cbBuffer, 640 * 480 * 2);

  // Suggestions are accepted only before connecting; afterwards they are VFW_E_ALREADY_CONNECTED.
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(negotiation->SuggestAllocatorProperties(&three), VFW_E_ALREADY_CONNECTED);
}

}  // namespace
