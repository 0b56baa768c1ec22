// The capture source over simulated cards: listing cards and modes through IKQDecklinkSource, and
// capture from Pause to Stop into recording sinks.
#include "decklink_push_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <decklink/simulated_cards.h>

#include "capture_test_support.h"

namespace cardcapture {
namespace {

namespace sim = decklink::sim;
using cardcapture_test::Eventually;
using cardcapture_test::RecordingSink;

// Builds a simulated card config from a name, the display mode its input signal is in, and a
// colour space; the colour space defaults to YCbCr422 when the caller gives none.
sim::CardConfig Card(const char16_t* name, BMDDisplayMode signal,
                     sim::ColourSpace colour = sim::ColourSpace::YCbCr422) {
  sim::CardConfig c;
  c.name = name;
  c.signal = signal;
  c.colour = colour;
  return c;
}

class DecklinkPushSource : public ::testing::Test {
 protected:
  // Resets the simulator first, so cards and counters left by another test cannot leak into this
  // one.
  void SetUp() override { sim::Reset(); }
  // Tears down in a fixed order: stop the filter, disconnect both sides of every connection, stop
  // and release the sinks, then release the filter. Only after that do the counters mean anything.
  // Live objects are polled with Eventually because releases may finish after this point.
  void TearDown() override {
    if (filter_) {
      filter_->Stop();
      filter_->VideoPin()->Disconnect();
      filter_->AudioPin()->Disconnect();
    }
    for (RecordingSink* sink : sinks_) {
      sink->Pin()->Disconnect();
      sink->Stop();
      sink->NonDelegatingRelease();
    }
    if (filter_) filter_->NonDelegatingRelease();
    sim::Reset();
    EXPECT_TRUE(Eventually([] { return sim::GetCounters().live_objects == 0; }))
        << sim::GetCounters().live_objects;
    EXPECT_EQ(sim::GetCounters().streaming_threads, 0);
    EXPECT_EQ(sim::GetCounters().callbacks_set, 0);
  }
  // The filter is AddRef'd before hr is checked, so a failed construction still leaves a reference
  // for TearDown to release.
  void Create() {
    HRESULT hr = S_OK;
    filter_ = new CDecklinkPushSource(nullptr, &hr);
    filter_->NonDelegatingAddRef();
    ASSERT_EQ(hr, S_OK);
    // The query adds a reference; releasing it straight away leaves source_ as a plain pointer
    // that is valid only while filter_ lives.
    filter_->NonDelegatingQueryInterface(IID_IKQDecklinkSource, reinterpret_cast<void**>(&source_));
    ASSERT_TRUE(source_);
    source_->Release();  // held through filter_
  }
  // The sink is kept in sinks_ for TearDown. It is paused right after connecting so that it
  // accepts samples as soon as the filter starts delivering.
  RecordingSink* ConnectSink(CBasePin* pin) {
    auto* sink = new RecordingSink();
    sink->NonDelegatingAddRef();
    sinks_.push_back(sink);
    EXPECT_EQ(pin->Connect(sink->Pin(), nullptr), S_OK);
    EXPECT_EQ(sink->Pause(), S_OK);
    return sink;
  }

  CDecklinkPushSource* filter_ = nullptr;
  IKQDecklinkSource* source_ = nullptr;
  // Sinks made by ConnectSink or pushed by a test; TearDown disconnects, stops and releases each
  // one.
  std::vector<RecordingSink*> sinks_;
};

TEST_F(DecklinkPushSource, WithoutCardsEveryQueryFailsAndRunIsRefused) {
  // Runs the same checks with the driver present and with it missing; neither case has any cards.
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed);
    sim::SetDriverInstalled(installed);
    ::testing::internal::CaptureStderr();
    // Creating the filter must succeed without a driver; the only difference is the message on
    // stderr.
    Create();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, installed ? ""
                             : "A DeckLink iterator could not be created.  The DeckLink drivers may not be "
                               "installed.\n");
    int count = -1;
    // With no cards the test expects these codes: 0 and a count of 0 from GetDeviceCount, -1 for a
    // card name, and -3 for modes of a card index that does not exist.
    EXPECT_EQ(source_->GetDeviceCount(&count), 0);
    EXPECT_EQ(count, 0);
    WCHAR name[128];
    EXPECT_EQ(source_->GetDeviceName(0, name), -1);
    EXPECT_EQ(source_->GetModeCount(0, &count), -3);
    DecklinkModeInfo info{};
    EXPECT_EQ(source_->GetModeInfo(0, 0, &info), -3);
    EXPECT_EQ(source_->SelectDevice(0), E_NOTIMPL);
    EXPECT_EQ(source_->Reserved(nullptr, nullptr), S_OK);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(filter_->Run(0), E_NOTIMPL);
    // Run is refused twice, but the captured stderr holds the message only once.
    EXPECT_EQ(filter_->Run(0), E_NOTIMPL);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tarrowmede Decklink Source: no capture card\n");
    // Released here and set to null so that the next pass creates a fresh filter and TearDown does
    // not release this one a second time.
    filter_->NonDelegatingRelease();
    filter_ = nullptr;
  }
}

TEST_F(DecklinkPushSource, ListsCardsAndTheModesTheirSignalsWereDetectedIn) {
  sim::SetCards(
      {Card(u"Card One", bmdModeHD1080p25), Card(u"Card Two", bmdModeHD720p50, sim::ColourSpace::RGB444)});
  ::testing::internal::CaptureStdout();
  Create();
  int count = 0;
  EXPECT_EQ(source_->GetDeviceCount(&count), 0);
  EXPECT_EQ(count, 2);
  WCHAR name[128];
  EXPECT_EQ(source_->GetDeviceName(1, name), 0);
  EXPECT_EQ(std::u16string(name), u"Card Two");
  // A null out-pointer gives -2 wherever one is passed.
  EXPECT_EQ(source_->GetDeviceName(0, nullptr), -2);
  EXPECT_EQ(source_->GetDeviceCount(nullptr), -2);
  EXPECT_EQ(source_->GetModeCount(0, nullptr), -2);

  // The first card was probed at creation and is current.
  BITMAPINFOHEADER header = filter_->VideoPin()->Header();
  EXPECT_EQ(header.biWidth, 1920);
  EXPECT_EQ(header.biBitCount, 20);
  // 400000 is one frame at 25 frames per second in 100 ns units: 10,000,000 / 25.
  EXPECT_EQ(filter_->VideoPin()->FrameDuration(), 400000);

  ASSERT_EQ(source_->GetModeCount(1, &count), 0);
  EXPECT_EQ(count, 1);
  DecklinkModeInfo info{};
  ASSERT_EQ(source_->GetModeInfo(1, 0, &info), 0);
  EXPECT_EQ(std::u16string(info.name), u"720p50");
  // The mode name comes back as a BSTR that the caller must free.
  SysFreeString(info.name);
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.height, 720);
  EXPECT_DOUBLE_EQ(info.frameRate, 50.0);
  EXPECT_EQ(info.displayMode, bmdModeHD720p50);
  EXPECT_EQ(info.pixelFormat, bmdFormat10BitRGB);
  // An index past the card's only mode still returns 0 but writes nothing, which the sentinel
  // width of 77 proves.
  DecklinkModeInfo untouched{};
  untouched.width = 77;
  EXPECT_EQ(source_->GetModeInfo(1, 1, &untouched), 0);
  EXPECT_EQ(untouched.width, 77);
  // Only cards 0 and 1 exist, so card 2 gives -3.
  EXPECT_EQ(source_->GetModeCount(2, &count), -3);

  EXPECT_EQ(source_->SelectDevice(1), S_OK);
  // Switching to the RGB444 card changes the video pin's header from 20 to 30 bits per pixel.
  EXPECT_EQ(filter_->VideoPin()->Header().biBitCount, 30);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Input display mode changed to: 1080p25\n"), std::string::npos);
  EXPECT_NE(out.find("Input color space changed to RGB444\nInput display mode changed to: 720p50\n"),
            std::string::npos);
}

TEST_F(DecklinkPushSource, ASignalInTheProbedModeItselfIsDetected) {
  sim::SetCards({Card(u"NTSC Card", bmdModeNTSC)});
  Create();
  DecklinkModeInfo info{};
  ASSERT_EQ(source_->GetModeInfo(0, 0, &info), 0);
  ASSERT_NE(info.name, nullptr);
  EXPECT_EQ(std::u16string(info.name), u"NTSC");
  SysFreeString(info.name);
  EXPECT_EQ(info.width, 720);
  EXPECT_EQ(info.height, 486);
  EXPECT_NEAR(info.frameRate, 29.97, 0.01);
  EXPECT_EQ(info.displayMode, bmdModeNTSC);
  EXPECT_EQ(info.pixelFormat, bmdFormat10BitYUV);
  // No format-change callback was needed, because the signal already matched the mode the probe
  // opened with.
  EXPECT_EQ(sim::GetCounters().format_changes, 0);
}

TEST_F(DecklinkPushSource, ProbeFaultsLeaveTheCardWithoutModes) {
  sim::CardConfig busy = Card(u"Busy", bmdModeHD1080p25);
  // Three faults, one per card: enabling video input fails, the card has no input, and the card
  // has an empty name.
  busy.fail_enable_video = true;
  sim::CardConfig unbound = Card(u"Unbound", bmdModeHD1080p25);
  unbound.has_input = false;
  sim::CardConfig nameless = Card(u"", bmdModeHD1080p25);
  sim::SetCards({busy, unbound, nameless});
  ::testing::internal::CaptureStdout();
  Create();
  int count = -1;
  // A card whose probe fails reports success with a count of 0, not an error.
  EXPECT_EQ(source_->GetModeCount(0, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(source_->GetModeCount(1, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(source_->SelectDevice(0), E_NOTIMPL);
  EXPECT_NE(
      ::testing::internal::GetCapturedStdout().find(
          "This application was unable to select the chosen video mode. Perhaps, the selected device is "
          "currently in-use."),
      std::string::npos);
  WCHAR name[128];
  // A card with an empty name is listed under the fallback name "DeckLink".
  EXPECT_EQ(source_->GetDeviceName(2, name), 0);
  EXPECT_EQ(std::u16string(name), u"DeckLink");
}

TEST_F(DecklinkPushSource, CapturesVideoAndAudioWithTheirTimes) {
  sim::SetCards({Card(u"Card", bmdModeHD1080p25)});
  Create();
  RecordingSink* video = ConnectSink(filter_->VideoPin());
  RecordingSink* audio = ConnectSink(filter_->AudioPin());
  // Snapshot taken so the test can check that Pause followed by Run starts the card's stream
  // exactly once.
  const auto before = sim::GetCounters();
  ASSERT_EQ(filter_->Pause(), S_OK);
  ASSERT_EQ(filter_->Run(0), S_OK);
  ASSERT_TRUE(video->WaitForCount(5));
  ASSERT_TRUE(audio->WaitForCount(5));
  // Asking for the modes of the capturing card does not probe it again (that would stop it).
  int count = 0;
  EXPECT_EQ(source_->GetModeCount(0, &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_TRUE(Eventually([] { return sim::GetCounters().streaming_threads == 0; }));
  // Stop must have stopped the stream thread before the start count is compared.
  EXPECT_EQ(sim::GetCounters().streams_started, before.streams_started + 1);

  const auto frames = video->Samples();
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Times come from the frame index: frame 2 spans 800000 to 1200000.
    EXPECT_EQ(frames[i].start, REFERENCE_TIME(i) * 400000);
    EXPECT_EQ(frames[i].stop, REFERENCE_TIME(i + 1) * 400000);
    // 5529600 = 5120 bytes per row × 1080 rows, the same size as the HdYuv case below.
    ASSERT_EQ(frames[i].bytes.size(), 5529600u);
    // The first byte of each frame equals its index.
    EXPECT_EQ(frames[i].bytes[0], uint8_t(i));
  }
  const auto packets = audio->Samples();
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].start, REFERENCE_TIME(i) * 400000);
    EXPECT_EQ(packets[i].stop, REFERENCE_TIME(i + 1) * 400000);
    // Each packet spans one frame time: 1920 sample frames of 4 bytes, 7680 bytes in all.
    ASSERT_EQ(packets[i].bytes.size(), 1920u * 4);
    int16_t first;
    std::memcpy(&first, packets[i].bytes.data(), 2);
    // The first 16-bit value advances by 1920 from one packet to the next.
    EXPECT_EQ(first, int16_t(i * 1920));
  }
}

TEST_F(DecklinkPushSource, PauseFromRunningDropsFramesAndRunResumesWithoutRestartingTheCard) {
  sim::SetCards({Card(u"Card", bmdModeHD1080p25)});
  Create();
  RecordingSink* video = ConnectSink(filter_->VideoPin());
  ASSERT_EQ(filter_->Pause(), S_OK);
  ASSERT_EQ(filter_->Run(0), S_OK);
  ASSERT_TRUE(video->WaitForCount(2));
  // Records the start count so the later check can prove that Run after Pause did not start the
  // card again.
  const int64_t started = sim::GetCounters().streams_started;
  ASSERT_EQ(filter_->Pause(), S_OK);
  // The device's pause mark is 1 after Pause and 2 after the next Run.
  EXPECT_EQ(filter_->CurrentDevice()->PauseMark(), 1);
  const int64_t callbacks = sim::GetCounters().callbacks;
  // Waits for the card to keep calling back while the filter is paused.
  ASSERT_TRUE(Eventually([&] { return sim::GetCounters().callbacks > callbacks + 3; }));
  const size_t paused_count = video->Samples().size();
  ASSERT_EQ(filter_->Run(0), S_OK);
  EXPECT_EQ(filter_->CurrentDevice()->PauseMark(), 2);
  ASSERT_TRUE(video->WaitForCount(paused_count + 3));
  EXPECT_EQ(sim::GetCounters().streams_started, started);
  ASSERT_EQ(filter_->Stop(), S_OK);
}

TEST_F(DecklinkPushSource, StopReturnsWhileTheCardStreamsAndRepeatedRunsLeaveNothingBehind) {
  sim::CardConfig card = Card(u"Card", bmdModeHD1080p25);
  // callback_limit is 0 for this card; the card set up further down uses 3.
  card.callback_limit = 0;
  sim::SetCards({card});
  Create();
  RecordingSink* video = ConnectSink(filter_->VideoPin());
  ConnectSink(filter_->AudioPin());
  // Four full Pause, Run and Stop cycles on the same filter and sinks; each must leave both pins
  // idle and nothing with the driver.
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    const size_t before = video->Samples().size();
    ASSERT_EQ(filter_->Pause(), S_OK);
    ASSERT_EQ(filter_->Run(0), S_OK);
    ASSERT_TRUE(video->WaitForCount(before + 2));
    ASSERT_EQ(filter_->Stop(), S_OK);
    EXPECT_FALSE(filter_->VideoPin()->DeliveryRunning());
    EXPECT_FALSE(filter_->AudioPin()->DeliveryRunning());
    // Stop has stopped the card itself: no stream thread, no callback left with the driver.
    EXPECT_EQ(sim::GetCounters().streaming_threads, 0);
    EXPECT_EQ(sim::GetCounters().callbacks_set, 0);
  }
  // A card that fell silent is stopped by Stop all the same, not left streaming until the next
  // Pause or the filter's end.
  sim::CardConfig quiet = Card(u"Quiet", bmdModeHD1080p25);
  quiet.callback_limit = 3;
  sim::SetCards({quiet});
  // The old filter's pins are disconnected before it is released. The sinks stay in sinks_ and
  // TearDown still cleans them up.
  filter_->VideoPin()->Disconnect();
  filter_->AudioPin()->Disconnect();
  filter_->NonDelegatingRelease();
  filter_ = nullptr;
  // The new filter has no connected pins; Pause alone starts capture on it.
  Create();
  ASSERT_EQ(filter_->Pause(), S_OK);
  // Waits until the card has given its 3 callbacks and gone silent.
  ASSERT_TRUE(Eventually([] { return sim::GetCounters().callbacks >= 3; }));
  ASSERT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(sim::GetCounters().streaming_threads, 0);
  EXPECT_EQ(sim::GetCounters().callbacks_set, 0);
  EXPECT_FALSE(filter_->CurrentDevice()->Capturing());
  // After Stop, a second Pause starts capturing again.
  ASSERT_EQ(filter_->Pause(), S_OK);
  EXPECT_TRUE(filter_->CurrentDevice()->Capturing());
  ASSERT_EQ(filter_->Stop(), S_OK);
}

TEST_F(DecklinkPushSource, ACardWithoutSignalIsToldAtOnceAndYieldsNoMode) {
  sim::CardConfig dark = Card(u"Dark", bmdModeUnknown);
  // With one callback every 1000 µs, fewer than 1000 callbacks means the probe finished in well
  // under a second.
  dark.callback_interval = std::chrono::microseconds(1000);
  sim::SetCards({dark});
  Create();
  // The probe gave up after the frames flagged "no input source", not after its time limit.
  EXPECT_TRUE(filter_->CurrentDevice()->NoSignal());
  EXPECT_LT(sim::GetCounters().callbacks, 1000);
  RecordingSink* sink = new RecordingSink();
  sink->NonDelegatingAddRef();
  sinks_.push_back(sink);
  ::testing::internal::CaptureStderr();
  // Connecting is refused with VFW_E_NO_CAPTURE_HARDWARE, and the message names the card's input.
  EXPECT_EQ(filter_->VideoPin()->Connect(sink->Pin(), nullptr), VFW_E_NO_CAPTURE_HARDWARE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tarrowmede Decklink Source: no signal on the card's input \"Dark\"\n");
  DecklinkModeInfo info{};
  // The call succeeds but gives a null name; the video header has width 0; the card is still
  // counted.
  EXPECT_EQ(source_->GetModeInfo(0, 0, &info), 0);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(filter_->VideoPin()->Header().biWidth, 0);
  int count = -1;
  EXPECT_EQ(source_->GetDeviceCount(&count), 0);
  EXPECT_EQ(count, 1);
}

// SD pictures in 10-bit RGB have rows padded by the card (GetRowBytes): every frame arrives whole.
struct FrameSizeCase {
  // Suffix used for the parameterised test's name.
  const char* name;
  BMDDisplayMode mode;
  sim::ColourSpace colour;
  // Expected image size in bytes: the card's row bytes times the number of lines.
  size_t bytes;
};

class DecklinkFrameSizes : public DecklinkPushSource, public ::testing::WithParamInterface<FrameSizeCase> {};

TEST_P(DecklinkFrameSizes, EveryFrameArrivesWithTheCardsRowBytes) {
  const FrameSizeCase& c = GetParam();
  ::testing::internal::CaptureStdout();
  sim::SetCards({Card(u"Card", c.mode, c.colour)});
  Create();
  RecordingSink* video = ConnectSink(filter_->VideoPin());
  ASSERT_EQ(filter_->Pause(), S_OK);
  ASSERT_EQ(filter_->Run(0), S_OK);
  ASSERT_TRUE(video->WaitForCount(3));
  ASSERT_EQ(filter_->Stop(), S_OK);
  ::testing::internal::GetCapturedStdout();
  // The header's biSizeImage must match the padded size, and every delivered frame must have
  // exactly that size.
  EXPECT_EQ(filter_->VideoPin()->Header().biSizeImage, c.bytes);
  for (const auto& frame : video->Samples()) ASSERT_EQ(frame.bytes.size(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DecklinkFrameSizes,
    ::testing::Values(FrameSizeCase{"PalRgb", bmdModePAL, sim::ColourSpace::RGB444, 3072u * 576},
                      FrameSizeCase{"NtscRgb", bmdModeNTSC, sim::ColourSpace::RGB444, 3072u * 486},
                      FrameSizeCase{"HdRgb", bmdModeHD1080p25, sim::ColourSpace::RGB444, 7680u * 1080},
                      FrameSizeCase{"PalYuv", bmdModePAL, sim::ColourSpace::YCbCr422, 1920u * 576},
                      FrameSizeCase{"HdYuv", bmdModeHD1080i50, sim::ColourSpace::YCbCr422, 5120u * 1080}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver calls back through either generation of its callback interface, as published.
TEST_F(DecklinkPushSource, TheDeviceAnswersBothCallbackInterfaces) {
  sim::SetCards({Card(u"Card", bmdModeHD1080p25)});
  Create();
  // Each string is parsed into an IID and queried on the current device; the ComPtr releases
  // whatever comes back.
  for (const char* iid :
       {"{DD04E5EC-7415-42AB-AE4A-E80C4DFC044A}", "{B002A1EC-070D-4288-8289-BD5D36E5FF0D}"}) {
    com::ComPtr<IUnknown> callback;
    EXPECT_EQ(filter_->CurrentDevice()->QueryInterface(win32::guid_from_string(iid).value(),
                                                       reinterpret_cast<void**>(callback.GetAddressOf())),
              S_OK)
        << iid;
  }
}

TEST_F(DecklinkPushSource, ALongCardNameIsCutToTheCallersBuffer) {
  // A 300-character name, longer than the 128 WCHARs the other tests pass.
  sim::SetCards({Card(std::u16string(300, u'N').c_str(), bmdModeHD1080p25)});
  Create();
  // 127 characters and the terminator fit; what follows must stay as it was.
  WCHAR buffer[160];
  // Every slot is filled with '#' so that any write past the terminator at index 127 would show.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  ASSERT_EQ(source_->GetDeviceName(0, buffer), 0);
  EXPECT_EQ(std::u16string(buffer), std::u16string(127, u'N'));
  for (size_t i = 128; i < 160; ++i) ASSERT_EQ(buffer[i], u'#') << i;
}

TEST_F(DecklinkPushSource, AStalledAudioConsumerCostsAtMostTwentyPackets) {
  sim::SetCards({Card(u"Card", bmdModePAL)});
  Create();
  RecordingSink* audio = ConnectSink(filter_->AudioPin());
  // Holding the sink blocks delivery, so records pile up in the audio pin's queue.
  audio->Hold(true);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(filter_->Pause(), S_OK);
  ASSERT_EQ(filter_->Run(0), S_OK);
  ASSERT_TRUE(audio->WaitUntilBlocked());
  // Once 100 records have been dropped, the queue must still be no longer than its cap.
  ASSERT_TRUE(Eventually([&] { return filter_->AudioPin()->DroppedRecords() >= 100; }));
  EXPECT_LE(filter_->AudioPin()->QueuedRecords(), CaptureOutputPin::kMaxQueuedRecords);
  // The hold is lifted before Stop, so that the delivery call held in the sink can return.
  audio->Hold(false);
  ASSERT_EQ(filter_->Stop(), S_OK);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The drop report starts at the very beginning of stdout with a count of 1, and a later line
  // reaches 100.
  EXPECT_EQ(out.find("Dropped frames: 1"), 0u) << out.substr(0, 80);
  EXPECT_NE(out.find("Dropped frames: 100"), std::string::npos);
}

TEST_F(DecklinkPushSource, ModesReadWhileAProbeRewritesThemStayWhole) {
  sim::CardConfig card = Card(u"Card", bmdModeHD720p50, sim::ColourSpace::RGB444);
  // Fast callbacks make each probe short, so the five probes below overlap many reads.
  card.callback_interval = std::chrono::microseconds(200);
  sim::SetCards({card});
  ::testing::internal::CaptureStdout();
  Create();
  std::atomic<bool> done{false};
  // The reader only inspects results that succeeded with a non-null name. Any torn read of a
  // rewritten mode would show up as a name other than "720p50".
  std::thread reader([&] {
    while (!done.load()) {
      DecklinkModeInfo info{};
      if (source_->GetModeInfo(0, 0, &info) == 0 && info.name) {
        EXPECT_EQ(std::u16string(info.name), u"720p50");
        SysFreeString(info.name);
      }
    }
  });
  int count = 0;
  // The card is not capturing, so each GetModeCount probes it again and rewrites its modes.
  for (int probe = 0; probe < 5; ++probe) ASSERT_EQ(source_->GetModeCount(0, &count), 0);
  done.store(true);
  reader.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace cardcapture
