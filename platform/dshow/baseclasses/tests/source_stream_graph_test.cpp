// A source of numbered samples (CSource/CSourceStream with CSourceSeeking) streaming into a
// recording sink, driven through IMediaFilter.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "graph_fixtures.h"

namespace {

using fixtures::EventGraph;
using fixtures::NumberSource;
using fixtures::RecordingSink;
using fixtures::WithWatchdog;

// Fixture with one NumberSource and one RecordingSink, both joined to an EventGraph that records
// the events they send; each test connects and runs them itself.
class SourceGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything is created, so TearDown can compare the live CBaseObject count against
    // it and catch leaks.
    baseline_ = CBaseObject::ObjectsActive();
    HRESULT hr = S_OK;
    source_ = new NumberSource(&hr);
    // Both filters are AddRef'd here and Released in TearDown, which is where they are freed.
    source_->AddRef();
    sink_ = new RecordingSink(&hr);
    sink_->AddRef();
    // One hr is shared by both constructors and checked once after both have run.
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(source_->JoinFilterGraph(&graph_, u"source"), S_OK);
    ASSERT_EQ(sink_->JoinFilterGraph(&graph_, u"sink"), S_OK);
  }
  void TearDown() override {
    // Stops again even if the test already stopped, inside the watchdog so that a streaming thread
    // that never ends fails the test instead of hanging it.
    WithWatchdog([&] {
      sink_->Stop();
      source_->Stop();
    });
    // Both ends are disconnected before the Release calls, and only then is the live object count
    // compared with baseline_.
    source_->stream->Disconnect();
    sink_->pin->Disconnect();
    source_->Release();
    sink_->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline_) << "objects leaked";
  }

  // Passing a null media type leaves the type to the pins' own negotiation.
  void ConnectPins() { ASSERT_EQ(source_->stream->Connect(sink_->pin, nullptr), S_OK); }

  // Upstream first, as the graph does.
  void RunAll() {
    WithWatchdog([&] {
      ASSERT_EQ(sink_->Run(0), S_OK);
      ASSERT_EQ(source_->Run(0), S_OK);
    });
  }
  // Stops in the same order RunAll starts them: the sink first, then the source.
  void StopAll() {
    WithWatchdog([&] {
      EXPECT_EQ(sink_->Stop(), S_OK);
      EXPECT_EQ(source_->Stop(), S_OK);
    });
  }

  LONG baseline_ = 0;
  EventGraph graph_;
  NumberSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
};

// With a limit of 20 the sink must see 0 to 19 in order, exactly one EndOfStream and no
// EC_ERRORABORT. One full run-and-stop creates and destroys the streaming thread exactly once.
TEST_F(SourceGraph, DeliversNumberedSamplesInOrderThenEndOfStream) {
  source_->stream->limit = 20;
  ConnectPins();
  RunAll();
  ASSERT_TRUE(sink_->pin->WaitForEndOfStream());
  const auto numbers = sink_->pin->Numbers();
  ASSERT_EQ(numbers.size(), 20u);
  for (DWORD i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i);
  EXPECT_EQ(sink_->pin->EndOfStreams(), 1);
  EXPECT_EQ(graph_.Count(EC_ERRORABORT), 0);
  StopAll();
  EXPECT_EQ(source_->stream->threadCreates, 1);
  EXPECT_EQ(source_->stream->threadDestroys, 1);
}

// FillBuffer fails on the sixth sample, so 0 to 4 arrive. Exactly one event follows, EC_ERRORABORT
// with E_FAIL as param1, and the stream still ends with EndOfStream.
TEST_F(SourceGraph, FillBufferErrorEndsStreamAndReportsErrorAbort) {
  source_->stream->failAt = 5;
  ConnectPins();
  RunAll();
  ASSERT_TRUE(graph_.WaitFor(EC_ERRORABORT));
  ASSERT_TRUE(sink_->pin->WaitForEndOfStream());
  EXPECT_EQ(sink_->pin->Numbers().size(), 5u);
  const auto events = graph_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].param1, E_FAIL);
  StopAll();
}

TEST_F(SourceGraph, NoSampleYetDropsTheBufferAndAsksAgain) {
  // More answers than the allocator has buffers: each one must go back to it.
  source_->stream->limit = 6;
  // Sample 3 is answered "no sample" five times before it is produced, yet the output stays
  // contiguous from 0 to 5 with no event.
  source_->stream->noSampleAt = 3;
  source_->stream->noSampleTimes = 5;
  ConnectPins();
  RunAll();
  ASSERT_TRUE(sink_->pin->WaitForEndOfStream());
  EXPECT_EQ(source_->stream->noSampleAnswers, 5);
  EXPECT_EQ(sink_->pin->Numbers(), (std::vector<DWORD>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(sink_->pin->EndOfStreams(), 1);
  EXPECT_TRUE(graph_.Events().empty());
  StopAll();
}

// The source never produces a sample. After at least three answers show the thread loop is alive,
// Stop must still end the thread, with nothing delivered, no EndOfStream and no event.
TEST_F(SourceGraph, StopEndsASourceThatNeverHasASample) {
  source_->stream->noSampleAt = 0;
  source_->stream->noSampleTimes = std::numeric_limits<int>::max();
  ConnectPins();
  RunAll();
  // Polls once a millisecond for at most kBound rather than waiting without end.
  const auto deadline = std::chrono::steady_clock::now() + fixtures::kBound;
  while (source_->stream->noSampleAnswers < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(source_->stream->noSampleAnswers, 3);
  StopAll();
  EXPECT_FALSE(source_->stream->ThreadExists());
  EXPECT_TRUE(sink_->pin->Numbers().empty());
  EXPECT_EQ(sink_->pin->EndOfStreams(), 0);
  EXPECT_TRUE(graph_.Events().empty());
}

// Runs one hundred Pause, Run, Pause, Stop cycles under a 60-second watchdog. Every tenth cycle
// waits for a sample so that some cycles really stream, and each cycle must end Stopped with no
// thread, giving 100 creates and 100 destroys in total.
TEST_F(SourceGraph, RunPauseStopAHundredTimesLeavesNoThreadBehind) {
  ConnectPins();
  WithWatchdog(
      [&] {
        for (int i = 0; i < 100; ++i) {
          ASSERT_EQ(sink_->Pause(), S_OK);
          ASSERT_EQ(source_->Pause(), S_OK);
          ASSERT_EQ(sink_->Run(0), S_OK);
          ASSERT_EQ(source_->Run(0), S_OK);
          if (i % 10 == 0) {
            ASSERT_TRUE(sink_->pin->WaitForSamples(1));
          }
          ASSERT_EQ(source_->Pause(), S_OK);
          ASSERT_EQ(sink_->Stop(), S_OK);
          ASSERT_EQ(source_->Stop(), S_OK);
          FILTER_STATE state;
          ASSERT_EQ(source_->GetState(0, &state), S_OK);
          ASSERT_EQ(state, State_Stopped);
          ASSERT_FALSE(source_->stream->ThreadExists());
        }
      },
      std::chrono::seconds(60));
  EXPECT_EQ(source_->stream->threadCreates, 100);
  EXPECT_EQ(source_->stream->threadDestroys, 100);
}

// Stop has to wake a thread waiting in GetBuffer, and only the two held samples are recorded.
TEST_F(SourceGraph, StopReleasesAThreadBlockedInGetBuffer) {
  // The sink keeps every sample, so the two buffers run out and the thread blocks for a third.
  sink_->pin->holdSamples = true;
  ConnectPins();
  RunAll();
  ASSERT_TRUE(sink_->pin->WaitForSamples(2));
  WithWatchdog([&] { EXPECT_EQ(source_->Stop(), S_OK); });
  EXPECT_FALSE(source_->stream->ThreadExists());
  EXPECT_EQ(sink_->pin->Numbers().size(), 2u);
  // Gives the held samples back after the stop, before TearDown checks for leaks.
  sink_->pin->ReleaseHeld();
}

TEST_F(SourceGraph, PausedSourceAlreadyStreams) {
  // Pause is what starts the thread: a live preview fills the first buffers before Run.
  source_->stream->limit = 3;
  ConnectPins();
  WithWatchdog([&] {
    ASSERT_EQ(sink_->Pause(), S_OK);
    ASSERT_EQ(source_->Pause(), S_OK);
  });
  // Three samples and the end of stream arrive with neither filter ever sent Run.
  ASSERT_TRUE(sink_->pin->WaitForEndOfStream());
  EXPECT_EQ(sink_->pin->Numbers().size(), 3u);
}

// A source with no connection still runs, but starts no streaming thread.
TEST_F(SourceGraph, UnconnectedSourceRunsWithoutAThread) {
  WithWatchdog([&] { ASSERT_EQ(source_->Run(0), S_OK); });
  EXPECT_FALSE(source_->stream->ThreadExists());
}

// A seek while running should call ChangeStart once and flush downstream once. After it, the first
// number is 500, the last discontinuity flag is on 500, and the one new segment begins at the
// requested start.
TEST_F(SourceGraph, SeekFlushesAndRestartsFromTheNewPosition) {
  source_->stream->limit = 1000;
  ConnectPins();
  RunAll();
  ASSERT_TRUE(sink_->pin->WaitForSamples(3));

  IMediaSeeking* seeking = nullptr;
  // The seeking interface is asked of the output pin, not of the filter.
  ASSERT_EQ(source_->stream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  LONGLONG start = 500 * fixtures::kPeriod;
  WithWatchdog([&] {
    EXPECT_EQ(
        seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
        S_OK);
  });
  seeking->Release();

  EXPECT_EQ(source_->stream->changeStarts, 1);
  EXPECT_EQ(sink_->pin->BeginFlushes(), 1);
  ASSERT_TRUE(sink_->pin->WaitForSamples(1));
  // EndFlush cleared what came before: the first number after the seek is the new position.
  EXPECT_EQ(sink_->pin->Numbers().front(), 500u);
  const auto discontinuities = sink_->pin->Discontinuities();
  ASSERT_FALSE(discontinuities.empty());
  EXPECT_EQ(discontinuities.back(), 500u);
  const auto segments = sink_->pin->Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0], start);
  StopAll();
}

// The IMediaSeeking face and the IPin face must share one identity: asking IMediaSeeking for IPin
// returns the stream pin itself.
TEST_F(SourceGraph, SeekingFaceIsTheSameObjectAsThePin) {
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(source_->stream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  IPin* pin = nullptr;
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(source_->stream));
  pin->Release();
  seeking->Release();
}

// QueryId gives "1" in CoTaskMem memory that the caller frees, and FindPin with that id returns
// the same pin with a reference the caller releases.
TEST_F(SourceGraph, PinIdsAreNumbersFromOne) {
  LPWSTR id = nullptr;
  ASSERT_EQ(source_->stream->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"1");
  IPin* found = nullptr;
  EXPECT_EQ(source_->FindPin(id, &found), S_OK);
  EXPECT_EQ(found, static_cast<IPin*>(source_->stream));
  found->Release();
  CoTaskMemFree(id);
  EXPECT_EQ(source_->stream->QueryId(nullptr), E_POINTER);
}

// A second stream is built on the same source and given its own sink, and its thread start is made
// to fail with E_OUTOFMEMORY. Pause must return that error and leave the filter Stopped, with the
// first pin's thread destroyed again.
TEST_F(SourceGraph, FailedThreadStartFailsPauseAndStopsTheOtherPins) {
  HRESULT hr = S_OK;
  // This stream is never AddRef'd: the test disconnects it and deletes it directly at the end.
  auto* second = new fixtures::NumberStream(&hr, source_);
  auto* secondSink = new RecordingSink(&hr);
  secondSink->AddRef();
  second->threadCreateResult = E_OUTOFMEMORY;
  ConnectPins();
  ASSERT_EQ(second->Connect(secondSink->pin, nullptr), S_OK);
  WithWatchdog([&] { EXPECT_EQ(source_->Pause(), E_OUTOFMEMORY); });
  FILTER_STATE state;
  ASSERT_EQ(source_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // The first pin had started its thread: it is gone again.
  EXPECT_FALSE(source_->stream->ThreadExists());
  EXPECT_FALSE(second->ThreadExists());
  EXPECT_EQ(source_->stream->threadDestroys, source_->stream->threadCreates);
  second->Disconnect();
  secondSink->pin->Disconnect();
  secondSink->Release();
  delete second;
}

// The same stop-from-running path, but the whole sequence up to the final Release runs inside one
// watchdog; afterwards the object count must be back at its starting value.
TEST(SourceLifetime, StopFromRunningThenReleaseLeavesNoObjects) {
  const LONG baseline = CBaseObject::ObjectsActive();
  HRESULT hr = S_OK;
  auto* source = new NumberSource(&hr);
  source->AddRef();
  auto* sink = new RecordingSink(&hr);
  sink->AddRef();
  ASSERT_EQ(source->stream->Connect(sink->pin, nullptr), S_OK);
  WithWatchdog([&] {
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(source->Run(0), S_OK);
    ASSERT_TRUE(sink->pin->WaitForSamples(1));
    ASSERT_EQ(source->Stop(), S_OK);
    source->stream->Disconnect();
    sink->pin->Disconnect();
    source->Release();
    sink->Release();
  });
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
}

}  // namespace
