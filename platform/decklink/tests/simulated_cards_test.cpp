// The simulated driver as the capture source meets it: listing, attributes, format detection,
// streaming with stream times, faults, and stopping from inside the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <com/com_ptr.h>
#include <decklink/simulated_cards.h>

namespace {

using namespace std::chrono_literals;
namespace sim = decklink::sim;

// Creates the iterator through COM. On failure the pointer stays null, and the HRESULT, when asked
// for, says why: REGDB_E_CLASSNOTREG with the driver uninstalled.
com::ComPtr<IDeckLinkIterator> CreateIterator(HRESULT* result = nullptr) {
  com::ComPtr<IDeckLinkIterator> iterator;
  const HRESULT hr = CoCreateInstance(CLSID_CDeckLinkIterator, nullptr, CLSCTX_ALL, IID_IDeckLinkIterator,
                                      reinterpret_cast<void**>(iterator.GetAddressOf()));
  if (result) *result = hr;
  return iterator;
}

// Each Next first releases the previous card through ReleaseAndGetAddressOf, while push_back keeps
// its own reference, so every element owns one reference. Listing stops at the first answer other
// than S_OK.
std::vector<com::ComPtr<IDeckLink>> ListCards() {
  std::vector<com::ComPtr<IDeckLink>> cards;
  auto iterator = CreateIterator();
  if (!iterator) return cards;
  com::ComPtr<IDeckLink> card;
  while (iterator->Next(card.ReleaseAndGetAddressOf()) == S_OK) cards.push_back(card);
  return cards;
}

// The HRESULT is ignored, so a refused interface shows up as a null pointer.
template <class T>
com::ComPtr<T> Query(IUnknown* object) {
  com::ComPtr<T> result;
  object->QueryInterface(__uuidof(T), reinterpret_cast<void**>(result.GetAddressOf()));
  return result;
}

// Polls done every millisecond. Answers false once the limit (5 s by default) has passed without
// done becoming true.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Records what the input calls back with; optionally stops the streams from inside a callback.
class RecordingCallback final : public IDeckLinkInputCallback {
 public:
  struct Frame {
    long width = 0, height = 0, row_bytes = 0;
    BMDPixelFormat format = 0;
    BMDFrameFlags flags = 0;
    BMDTimeValue time = 0, duration = 0;
    uint8_t first_byte = 0;
    bool has_video = false, has_audio = false;
    long sample_frames = 0;
    BMDTimeValue packet_time = 0;
    int16_t first_sample = 0;
  };
  struct Change {
    BMDVideoInputFormatChangedEvents events;
    BMDDisplayMode mode;
    BMDDetectedVideoInputFormatFlags flags;
  };

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDeckLinkInputCallback) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }

  // Called on the driver's stream thread, hence the lock. The mode is read at once and not kept.
  STDMETHODIMP VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                       BMDDetectedVideoInputFormatFlags flags) override {
    std::lock_guard lock(mutex_);
    changes_.push_back({events, mode->GetDisplayMode(), flags});
    return S_OK;
  }
  // video is null for a dropped frame, and audio is null when no audio packet comes. Only the
  // first pixel byte and first sample are kept, as markers of the frame's position in the stream.
  STDMETHODIMP VideoInputFrameArrived(IDeckLinkVideoInputFrame* video,
                                      IDeckLinkAudioInputPacket* audio) override {
    Frame f;
    if (video) {
      f.has_video = true;
      f.width = video->GetWidth();
      f.height = video->GetHeight();
      f.row_bytes = video->GetRowBytes();
      f.format = video->GetPixelFormat();
      f.flags = video->GetFlags();
      void* bytes = nullptr;
      video->GetBytes(&bytes);
      f.first_byte = *static_cast<uint8_t*>(bytes);
      // At a scale of 10,000,000 a 1080p25 frame lasts 400000 units.
      video->GetStreamTime(&f.time, &f.duration, 10000000);
    }
    if (audio) {
      f.has_audio = true;
      f.sample_frames = audio->GetSampleFrameCount();
      audio->GetPacketTime(&f.packet_time, 10000000);
      void* bytes = nullptr;
      audio->GetBytes(&bytes);
      f.first_sample = *static_cast<int16_t*>(bytes);
    }
    // The lock is taken only after the driver objects have been read. StopStreams is then called
    // while it is held; from the stream thread StopStreams only asks the thread to end, so it does
    // not wait for this callback to return.
    std::lock_guard lock(mutex_);
    frames_.push_back(f);
    // Fires once, when the number of frames recorded equals stop_after_. That number counts frames
    // across restarts.
    if (stop_after_ > 0 && frames_.size() == size_t(stop_after_)) input_->StopStreams();
    return S_OK;
  }

  // Answers a copy, so the test can read it while the stream thread keeps appending.
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<Change> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  // These fields are written without the lock, so set them only while no stream runs.
  void StopFromCallbackAfter(IDeckLinkInput* input, int frames) {
    input_ = input;
    stop_after_ = frames;
  }
  int refs() const { return refs_; }

 private:
  std::atomic<int> refs_{1};
  std::mutex mutex_;
  std::vector<Frame> frames_;
  std::vector<Change> changes_;
  IDeckLinkInput* input_ = nullptr;
  int stop_after_ = 0;
};

// The driver's global state is reset around each test. By TearDown the test body's pointers are
// gone, so any driver object or stream thread still alive fails the test.
class SimulatedCards : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override {
    sim::Reset();
    EXPECT_EQ(sim::GetCounters().live_objects, 0);
    EXPECT_EQ(sim::GetCounters().streaming_threads, 0);
  }
};

TEST_F(SimulatedCards, ListsTheCardsInOrderWithTheirNamesAndAttributes) {
  sim::CardConfig first, second;
  first.name = u"Card A";
  // An empty name makes GetDisplayName fail. Format detection is on unless switched off, as for
  // the first card.
  second.name = u"";
  second.supports_format_detection = false;
  sim::SetCards({first, second});

  auto cards = ListCards();
  ASSERT_EQ(cards.size(), 2u);
  BSTR name = nullptr;
  ASSERT_EQ(cards[0]->GetDisplayName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Card A");
  // The caller owns the returned BSTR and must free it.
  SysFreeString(name);
  EXPECT_EQ(cards[1]->GetDisplayName(&name), E_FAIL);

  BOOL detect = FALSE;
  ASSERT_EQ(
      Query<IDeckLinkAttributes>(cards[0].Get())->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &detect),
      S_OK);
  EXPECT_TRUE(detect);
  ASSERT_EQ(
      Query<IDeckLinkAttributes>(cards[1].Get())->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &detect),
      S_OK);
  EXPECT_FALSE(detect);
}

TEST_F(SimulatedCards, FaultsInTheDriverAndTheCards) {
  // With the driver uninstalled, creation fails with REGDB_E_CLASSNOTREG and gives no iterator.
  // Once installed with no cards, Next answers S_FALSE and leaves the card null.
  sim::SetDriverInstalled(false);
  HRESULT hr = S_OK;
  EXPECT_FALSE(CreateIterator(&hr));
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);

  sim::SetDriverInstalled(true);
  auto iterator = CreateIterator(&hr);
  ASSERT_EQ(hr, S_OK);
  com::ComPtr<IDeckLink> card;
  EXPECT_EQ(iterator->Next(card.GetAddressOf()), S_FALSE);
  EXPECT_FALSE(card);

  sim::CardConfig no_input, failing;
  no_input.has_input = false;
  no_input.has_attributes = false;
  failing.fail_enable_video = true;
  failing.fail_enable_audio = true;
  failing.fail_start_streams = true;
  // The first card refuses its input and attributes interfaces. The second has them but fails to
  // enable video, enable audio or start.
  sim::SetCards({no_input, failing});
  auto cards = ListCards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_FALSE(Query<IDeckLinkInput>(cards[0].Get()));
  EXPECT_FALSE(Query<IDeckLinkAttributes>(cards[0].Get()));
  auto input = Query<IDeckLinkInput>(cards[1].Get());
  ASSERT_TRUE(input);
  EXPECT_EQ(input->EnableVideoInput(bmdModeHD1080p25, bmdFormat10BitYUV, 0), E_FAIL);
  EXPECT_EQ(input->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, 2), E_FAIL);
  EXPECT_EQ(input->StartStreams(), E_FAIL);
}

// Video is enabled as NTSC while the card carries another signal, so detection reports exactly one
// change, to the signal's mode. An RGB signal also adds a colour-space change, since 8-bit YUV was
// asked for.
TEST_F(SimulatedCards, FormatDetectionReportsTheSignalModeAndColourSpace) {
  struct Case {
    BMDDisplayMode signal;
    sim::ColourSpace colour;
    BMDVideoInputFormatChangedEvents events;
    BMDDetectedVideoInputFormatFlags flags;
  };
  const Case cases[] = {
      {bmdModeHD1080p25, sim::ColourSpace::YCbCr422, bmdVideoInputDisplayModeChanged,
       bmdDetectedVideoInputYCbCr422},
      {bmdModeHD720p50, sim::ColourSpace::RGB444,
       bmdVideoInputDisplayModeChanged | bmdVideoInputColorspaceChanged, bmdDetectedVideoInputRGB444},
  };
  for (const Case& c : cases) {
    sim::CardConfig config;
    config.signal = c.signal;
    config.colour = c.colour;
    sim::SetCards({config});
    auto cards = ListCards();
    auto input = Query<IDeckLinkInput>(cards[0].Get());
    RecordingCallback callback;
    ASSERT_EQ(input->SetCallback(&callback), S_OK);
    ASSERT_EQ(input->EnableVideoInput(bmdModeNTSC, bmdFormat8BitYUV, bmdVideoInputEnableFormatDetection),
              S_OK);
    ASSERT_EQ(input->StartStreams(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return callback.frames().size() >= 3; }));
    EXPECT_EQ(input->StopStreams(), S_OK);
    ASSERT_EQ(callback.changes().size(), 1u);
    EXPECT_EQ(callback.changes()[0].events, c.events);
    EXPECT_EQ(callback.changes()[0].mode, c.signal);
    EXPECT_EQ(callback.changes()[0].flags, c.flags);
    // After the change, frames come in the detected mode.
    EXPECT_EQ(callback.frames()[0].width, sim::FindStandardMode(c.signal)->width);
    EXPECT_EQ(callback.frames()[0].flags, bmdFrameFlagDefault);
    // Dropping the callback returns the driver's reference, bringing the count back to 1.
    input->SetCallback(nullptr);
    EXPECT_EQ(callback.refs(), 1);
  }
}

// With drop_every 3, frames 2 and 5 come without video but still with audio. At 1080p25 with 48
// kHz audio each frame carries 48000 / 25 = 1920 sample frames. So frame i has time i·400000,
// starts at sample i·1920 (kept as int16) and has i as its first pixel byte. 10-bit YUV rows of
// 1920 pixels take 40 × 128 = 5120 bytes.
TEST_F(SimulatedCards, StreamsFramesAndAudioWithStreamTimes) {
  sim::CardConfig config;
  config.drop_every = 3;
  sim::SetCards({config});
  auto cards = ListCards();
  auto input = Query<IDeckLinkInput>(cards[0].Get());
  RecordingCallback callback;
  input->SetCallback(&callback);
  ASSERT_EQ(input->EnableVideoInput(bmdModeHD1080p25, bmdFormat10BitYUV, 0), S_OK);
  ASSERT_EQ(input->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, 2), S_OK);
  ASSERT_EQ(input->StartStreams(), S_OK);
  // Enabling while streaming is refused.
  EXPECT_EQ(input->EnableVideoInput(bmdModeHD1080p25, bmdFormat10BitYUV, 0), E_ACCESSDENIED);
  EXPECT_TRUE(WaitFor([&] { return callback.frames().size() >= 6; }));
  EXPECT_EQ(input->StopStreams(), S_OK);
  // A second stop, with nothing streaming, is refused.
  EXPECT_EQ(input->StopStreams(), E_ACCESSDENIED);
  input->SetCallback(nullptr);

  // Copied after the stop, so no more frames arrive while it is checked.
  const auto frames = callback.frames();
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const bool dropped = i % 3 == 2;
    EXPECT_EQ(frames[i].has_video, !dropped);
    EXPECT_TRUE(frames[i].has_audio);
    EXPECT_EQ(frames[i].sample_frames, 1920);
    EXPECT_EQ(frames[i].packet_time, BMDTimeValue(i) * 400000);
    EXPECT_EQ(frames[i].first_sample, int16_t(i * 1920));
    if (!dropped) {
      EXPECT_EQ(frames[i].time, BMDTimeValue(i) * 400000);
      EXPECT_EQ(frames[i].duration, 400000);
      EXPECT_EQ(frames[i].width, 1920);
      EXPECT_EQ(frames[i].row_bytes, 40 * 128);
      EXPECT_EQ(frames[i].format, bmdFormat10BitYUV);
      EXPECT_EQ(frames[i].first_byte, uint8_t(i));
    }
  }
}

// Without a video signal, frames carry bmdFrameHasNoInputSource and format detection reports
// nothing. With audio_signal false no audio packet comes, even though audio is enabled.
TEST_F(SimulatedCards, WithoutASignalFramesCarryTheNoInputFlagAndNoChangeIsReported) {
  sim::CardConfig config;
  config.signal = bmdModeUnknown;
  config.audio_signal = false;
  sim::SetCards({config});
  auto cards = ListCards();
  auto input = Query<IDeckLinkInput>(cards[0].Get());
  RecordingCallback callback;
  input->SetCallback(&callback);
  input->EnableVideoInput(bmdModeNTSC, bmdFormat8BitYUV, bmdVideoInputEnableFormatDetection);
  input->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, 2);
  ASSERT_EQ(input->StartStreams(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return callback.frames().size() >= 2; }));
  input->StopStreams();
  input->SetCallback(nullptr);
  EXPECT_TRUE(callback.changes().empty());
  EXPECT_EQ(callback.frames()[0].flags, bmdFrameHasNoInputSource);
  EXPECT_FALSE(callback.frames()[0].has_audio);
}

// The first run stops itself after 2 frames, and its thread ends without the test calling
// StopStreams. The second run stops at 4 frames in all, that is 2 more, and its first frame has
// stream time 0 again.
TEST_F(SimulatedCards, StopStreamsFromInsideTheCallbackEndsTheStreamAndAllowsARestart) {
  sim::CardConfig config;
  sim::SetCards({config});
  auto cards = ListCards();
  auto input = Query<IDeckLinkInput>(cards[0].Get());
  RecordingCallback callback;
  callback.StopFromCallbackAfter(input.Get(), 2);
  input->SetCallback(&callback);
  input->EnableVideoInput(bmdModeHD1080p25, bmdFormat8BitYUV, 0);
  ASSERT_EQ(input->StartStreams(), S_OK);
  EXPECT_TRUE(WaitFor([] { return sim::GetCounters().streaming_threads == 0; }));
  EXPECT_EQ(callback.frames().size(), 2u);

  callback.StopFromCallbackAfter(input.Get(), 4);
  ASSERT_EQ(input->StartStreams(), S_OK);
  EXPECT_TRUE(WaitFor([] { return sim::GetCounters().streaming_threads == 0; }));
  EXPECT_EQ(callback.frames().size(), 4u);
  EXPECT_EQ(callback.frames()[2].time, 0);  // stream time restarts with the streams
  input->SetCallback(nullptr);
}

// After callback_limit callbacks the card goes quiet, but its thread keeps running until
// StopStreams. The 20 ms pause checks that no fourth frame comes.
TEST_F(SimulatedCards, ACallbackLimitSilencesTheCardUntilItIsStopped) {
  sim::CardConfig config;
  config.callback_limit = 3;
  sim::SetCards({config});
  auto cards = ListCards();
  auto input = Query<IDeckLinkInput>(cards[0].Get());
  RecordingCallback callback;
  input->SetCallback(&callback);
  input->EnableVideoInput(bmdModeHD1080p25, bmdFormat8BitYUV, 0);
  ASSERT_EQ(input->StartStreams(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return callback.frames().size() >= 3; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(callback.frames().size(), 3u);
  EXPECT_EQ(sim::GetCounters().streaming_threads, 1);
  input->StopStreams();
  input->SetCallback(nullptr);
}

// The iterator yields StandardModes() in order, each with a frame rate, and nothing after them.
TEST_F(SimulatedCards, ListsTheDriversDisplayModes) {
  sim::SetCards({sim::CardConfig{}});
  auto cards = ListCards();
  auto input = Query<IDeckLinkInput>(cards[0].Get());
  com::ComPtr<IDeckLinkDisplayModeIterator> modes;
  ASSERT_EQ(input->GetDisplayModeIterator(modes.GetAddressOf()), S_OK);
  com::ComPtr<IDeckLinkDisplayMode> mode;
  size_t count = 0;
  while (modes->Next(mode.ReleaseAndGetAddressOf()) == S_OK) {
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 0;
    ASSERT_EQ(mode->GetFrameRate(&duration, &scale), S_OK);
    EXPECT_EQ(mode->GetDisplayMode(), sim::StandardModes()[count].mode);
    ++count;
  }
  EXPECT_EQ(count, sim::StandardModes().size());
}

}  // namespace
