// Source -> transform -> recording sink, with a copying transform (new buffers from the output
// allocator) and an in-place one (the received sample passed on), driven through IMediaFilter.

#include <gtest/gtest.h>

#include "graph_fixtures.h"

namespace {

using fixtures::CopyTransform;
using fixtures::EventGraph;
using fixtures::InPlaceTransform;
using fixtures::MakeType;
using fixtures::NumberSource;
using fixtures::RecordingSink;
using fixtures::WithWatchdog;

// A typed fixture chaining NumberSource into Transform into RecordingSink, run once with the
// copying transform and once with the in-place one.
template <class Transform>
class TransformGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = CBaseObject::ObjectsActive();
    HRESULT hr = S_OK;
    source_ = new NumberSource(&hr);
    source_->AddRef();
    transform_ = new Transform();
    transform_->AddRef();
    sink_ = new RecordingSink(&hr);
    sink_->AddRef();
    ASSERT_EQ(hr, S_OK);
    // The sink is told to accept the transform's output type, so the output connection can
    // succeed.
    sink_->pin->accepted.push_back(transform_->outputType);
    for (CBaseFilter* f : {static_cast<CBaseFilter*>(source_), static_cast<CBaseFilter*>(transform_),
                           static_cast<CBaseFilter*>(sink_)})
      ASSERT_EQ(f->JoinFilterGraph(&graph_, nullptr), S_OK);
    // Pin 0 is taken as the transform's input and pin 1 as its output; both must exist.
    input_ = transform_->GetPin(0);
    output_ = transform_->GetPin(1);
    ASSERT_NE(input_, nullptr);
    ASSERT_NE(output_, nullptr);
  }
  void TearDown() override {
    // Tests may have stopped already, so this stop runs a second time inside the watchdog.
    WithWatchdog([&] { StopAll(); });
    // All four pins are disconnected before any Release, so the leak check compares with the
    // filters fully taken apart.
    source_->stream->Disconnect();
    input_->Disconnect();
    output_->Disconnect();
    sink_->pin->Disconnect();
    source_->Release();
    transform_->Release();
    sink_->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline_) << "objects leaked";
  }

  void ConnectAll() {
    ASSERT_EQ(source_->stream->Connect(input_, nullptr), S_OK);
    ASSERT_EQ(output_->Connect(sink_->pin, nullptr), S_OK);
  }
  // Starts in the order sink, transform, source.
  void RunAll() {
    WithWatchdog([&] {
      ASSERT_EQ(sink_->Run(0), S_OK);
      ASSERT_EQ(transform_->Run(0), S_OK);
      ASSERT_EQ(source_->Run(0), S_OK);
    });
  }
  // Has no watchdog of its own: callers wrap it.
  void StopAll() {
    EXPECT_EQ(sink_->Stop(), S_OK);
    EXPECT_EQ(transform_->Stop(), S_OK);
    EXPECT_EQ(source_->Stop(), S_OK);
  }

  LONG baseline_ = 0;
  EventGraph graph_;
  NumberSource* source_ = nullptr;
  Transform* transform_ = nullptr;
  RecordingSink* sink_ = nullptr;
  CBasePin* input_ = nullptr;
  CBasePin* output_ = nullptr;
};

using Transforms = ::testing::Types<CopyTransform, InPlaceTransform>;
TYPED_TEST_SUITE(TransformGraph, Transforms);

// The sink is expected to receive 1000 plus each source number, so 0 to 9 become 1000 to 1009.
// StartStreaming runs once on Run, and StopStreaming runs once on Stop.
TYPED_TEST(TransformGraph, TransformsEverySampleInOrderAndPassesEndOfStream) {
  this->source_->stream->limit = 10;
  this->ConnectAll();
  this->RunAll();
  ASSERT_TRUE(this->sink_->pin->WaitForEndOfStream());
  const auto numbers = this->sink_->pin->Numbers();
  ASSERT_EQ(numbers.size(), 10u);
  for (DWORD i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], 1000 + i);
  EXPECT_EQ(this->transform_->starts, 1);
  WithWatchdog([&] { this->StopAll(); });
  EXPECT_EQ(this->transform_->stops, 1);
}

// Each of the one hundred cycles should cost the transform exactly one start and one stop.
TYPED_TEST(TransformGraph, RunPauseStopAHundredTimes) {
  this->ConnectAll();
  WithWatchdog(
      [&] {
        for (int i = 0; i < 100; ++i) {
          ASSERT_EQ(this->sink_->Run(0), S_OK);
          ASSERT_EQ(this->transform_->Run(0), S_OK);
          ASSERT_EQ(this->source_->Run(0), S_OK);
          if (i % 10 == 0) {
            ASSERT_TRUE(this->sink_->pin->WaitForSamples(1));
          }
          ASSERT_EQ(this->sink_->Pause(), S_OK);
          this->StopAll();
        }
      },
      std::chrono::seconds(60));
  EXPECT_EQ(this->transform_->starts, 100);
  EXPECT_EQ(this->transform_->stops, 100);
}

TYPED_TEST(TransformGraph, SeekThroughTheOutputPinFlushesDownstream) {
  this->source_->stream->limit = 1000;
  this->ConnectAll();
  this->RunAll();
  ASSERT_TRUE(this->sink_->pin->WaitForSamples(2));
  // The transform does not seek: its output pin passes the request on to the source.
  IMediaSeeking* seeking = nullptr;
  ASSERT_EQ(this->output_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
  IPin* owner = nullptr;
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&owner)), S_OK);
  // The seeking interface belongs to the output pin itself.
  EXPECT_EQ(owner, static_cast<IPin*>(this->output_));
  owner->Release();
  LONGLONG start = 700 * fixtures::kPeriod;
  WithWatchdog(
      [&] { EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK); });
  seeking->Release();
  // The request reaches the source's ChangeStart once and flushes the sink once. The first number
  // after it is 1700: position 700 plus the transform's 1000.
  EXPECT_EQ(this->source_->stream->changeStarts, 1);
  EXPECT_EQ(this->sink_->pin->BeginFlushes(), 1);
  ASSERT_TRUE(this->sink_->pin->WaitForSamples(1));
  EXPECT_EQ(this->sink_->pin->Numbers().front(), 1700u);
  const auto segments = this->sink_->pin->Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0], start);
}

using CopyTransformGraph = TransformGraph<CopyTransform>;

// Odd numbers are dropped, so five of the ten remain. The quality change is reported once, not
// once per dropped sample.
TEST_F(CopyTransformGraph, SkippedSamplesAreDroppedAndReportedOnce) {
  source_->stream->limit = 10;
  transform_->drop = [](DWORD n) { return n % 2 == 1; };
  ConnectAll();
  RunAll();
  ASSERT_TRUE(sink_->pin->WaitForEndOfStream());
  EXPECT_EQ(sink_->pin->Numbers(), (std::vector<DWORD>{1000, 1002, 1004, 1006, 1008}));
  EXPECT_EQ(graph_.Count(EC_QUALITY_CHANGE), 1);
}

// A single sample must leave the transform with time 0 to kPeriod and the TIMEVALID, STOPVALID and
// SPLICEPOINT flags set.
TEST_F(CopyTransformGraph, OutputSampleCarriesTheInputTimesAndFlags) {
  source_->stream->limit = 1;
  ConnectAll();
  RunAll();
  ASSERT_TRUE(sink_->pin->WaitForEndOfStream());
  const AM_SAMPLE2_PROPERTIES* props = sink_->pin->SampleProps();
  EXPECT_EQ(props->tStart, 0);
  EXPECT_EQ(props->tStop, fixtures::kPeriod);
  EXPECT_TRUE(props->dwSampleFlags & AM_SAMPLE_TIMEVALID);
  EXPECT_TRUE(props->dwSampleFlags & AM_SAMPLE_STOPVALID);
  EXPECT_TRUE(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT);
}

TEST_F(CopyTransformGraph, OutputConnectsOnlyAfterTheInput) {
  // Without an input type the output has nothing to offer; a given type fails CheckConnect.
  EXPECT_EQ(output_->Connect(sink_->pin, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(output_->Connect(sink_->pin, &transform_->outputType), E_UNEXPECTED);
  EXPECT_FALSE(sink_->pin->IsConnected());
  ConnectAll();
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(output_->ConnectionMediaType(&mt), S_OK);
  // Once the input is connected, the output negotiates RGB32.
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
  FreeMediaType(mt);
}

// The source offers only RGB565. Negotiation then fails with VFW_E_NO_ACCEPTABLE_TYPES and an
// explicit type with VFW_E_TYPE_NOT_ACCEPTED, and neither end is left connected.
TEST_F(CopyTransformGraph, InputRefusesATypeTheTransformCannotTake) {
  source_->stream->offered = {MakeType(MEDIASUBTYPE_RGB565)};
  EXPECT_EQ(source_->stream->Connect(input_, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  const CMediaType wrong = MakeType(MEDIASUBTYPE_RGB565);
  EXPECT_EQ(source_->stream->Connect(input_, &wrong), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(input_->IsConnected());
  EXPECT_FALSE(source_->stream->IsConnected());
}

// The output stays connected after its input is removed. Pausing and running then send exactly one
// EndOfStream downstream and never call StartStreaming.
TEST_F(CopyTransformGraph, PauseWithoutInputSendsEndOfStreamOnce) {
  ASSERT_EQ(source_->stream->Connect(input_, nullptr), S_OK);
  ASSERT_EQ(output_->Connect(sink_->pin, nullptr), S_OK);
  ASSERT_EQ(source_->stream->Disconnect(), S_OK);
  ASSERT_EQ(input_->Disconnect(), S_OK);
  WithWatchdog([&] {
    ASSERT_EQ(sink_->Pause(), S_OK);
    ASSERT_EQ(transform_->Pause(), S_OK);
    ASSERT_EQ(transform_->Run(0), S_OK);
  });
  EXPECT_EQ(sink_->pin->EndOfStreams(), 1);
  EXPECT_EQ(transform_->starts, 0);
}

// A StartStreaming failure is returned from Pause, and the filter stays Stopped.
TEST_F(CopyTransformGraph, FailedStartStreamingLeavesTheFilterStopped) {
  transform_->startResult = E_OUTOFMEMORY;
  ConnectAll();
  EXPECT_EQ(transform_->Pause(), E_OUTOFMEMORY);
  FILTER_STATE state;
  ASSERT_EQ(transform_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

// The ids "In" and "Out" find the matching pin with a reference taken, and QueryId gives the same
// id back. An unknown id gives VFW_E_NOT_FOUND and nulls the out pointer, which was preset to 1 to
// show the write. GetPin(2) is null.
TEST_F(CopyTransformGraph, PinsAreFoundByTheirIds) {
  struct Case {
    const char16_t* id;
    CBasePin* expected;
  };
  for (const Case& c : {Case{u"In", input_}, Case{u"Out", output_}}) {
    IPin* pin = nullptr;
    EXPECT_EQ(transform_->FindPin(c.id, &pin), S_OK);
    EXPECT_EQ(pin, static_cast<IPin*>(c.expected));
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), c.id);
    CoTaskMemFree(id);
    pin->Release();
  }
  IPin* none = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(transform_->FindPin(u"XForm Middle", &none), VFW_E_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(transform_->GetPin(2), nullptr);
  EXPECT_EQ(transform_->GetPinCount(), 2);
}

TEST_F(CopyTransformGraph, StopWaitsForTheSampleInProgressAndRefusesMore) {
  // The sink holds the transform's two output buffers: the third Receive blocks in GetBuffer.
  sink_->pin->holdSamples = true;
  source_->stream->limit = 1000;
  ConnectAll();
  RunAll();
  ASSERT_TRUE(sink_->pin->WaitForSamples(2));
  // Stopping in the usual order must return while a Receive is waiting for a buffer, and must
  // leave no source thread.
  WithWatchdog([&] { StopAll(); });
  EXPECT_FALSE(source_->stream->ThreadExists());
  sink_->pin->ReleaseHeld();
}

TEST_F(CopyTransformGraph, StopReturnsEvenWhenDownstreamStillHoldsEveryBuffer) {
  // Stopped out of the usual order: the transform first, while its Receive waits for a buffer
  // the running sink will never give back.
  sink_->pin->holdSamples = true;
  source_->stream->limit = 1000;
  ConnectAll();
  RunAll();
  ASSERT_TRUE(sink_->pin->WaitForSamples(2));
  WithWatchdog([&] {
    EXPECT_EQ(transform_->Stop(), S_OK);
    EXPECT_EQ(source_->Stop(), S_OK);
    EXPECT_EQ(sink_->Stop(), S_OK);
  });
  // Only the two held samples ever reached the sink.
  EXPECT_EQ(sink_->pin->Numbers().size(), 2u);
  sink_->pin->ReleaseHeld();
}

}  // namespace
