// The renderer family against a clock whose time the test sets. Samples come from a push pin
// the test drives; each push runs on a thread of its own, because Receive blocks until the
// sample's time. "Not rendered yet" is shown without timing: a marker advise at the current time
// fires after every advise due before it, so once the marker is signalled a sample whose event
// has not fired cannot have been rendered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <streams.h>

#include "graph_fixtures.h"

namespace {

using namespace std::chrono_literals;
using fixtures::EventGraph;
using fixtures::kBound;
using fixtures::WithWatchdog;

// Run here passes this start, so a sample stamped t is due at clock time 1000 + t.
constexpr REFERENCE_TIME kStart = 1000;  // the clock time given to Run

class TestClock : public CBaseReferenceClock {
 public:
  explicit TestClock(HRESULT* phr) : CBaseReferenceClock(nullptr, nullptr, phr) {}
  ~TestClock() override { ShutdownAdviseThread(); }
  // Advises and GetTime see only this value, and only AdvanceTo moves it.
  REFERENCE_TIME GetPrivateTime() override { return now_.load(); }

  // Moves the time and waits until every advise due by then has fired.
  void AdvanceTo(REFERENCE_TIME t) {
    now_ = t;
    TriggerThread();
    // A marker at exactly t with no offset fires after every advise due at or before t, so getting
    // past the wait means those have fired.
    HANDLE marker = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(AdviseTime(t, 0, reinterpret_cast<HEVENT>(marker), &cookie), S_OK);
    // A 10000 ms bound; a timeout is reported but does not stop the test.
    EXPECT_EQ(WaitForSingleObject(marker, 10000), WAIT_OBJECT_0);
    CloseHandle(marker);
  }
  // Stamps each record with the clock time at which the renderer acted.
  REFERENCE_TIME Now() const { return now_.load(); }

 private:
  std::atomic<REFERENCE_TIME> now_{1};
};

// No format block and a 4-byte sample size, which fits the one DWORD each sample carries. The
// renderer's CheckMediaType looks only at major type and subtype.
CMediaType VideoType(const GUID& subtype) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_None);
  mt.SetSampleSize(4);
  return mt;
}

// Stands for an upstream filter that can seek: only GetDuration answers.
class FakeSeeking : public IMediaSeeking {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IMediaSeeking) return E_NOINTERFACE;
    *ppv = this;
    return S_OK;
  }
  // Fixed counts and no deletion: the object is a member of the pin and lives exactly as long as
  // it does.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override {
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  STDMETHODIMP SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  // The fixed 12345 and 777 let tests tell upstream answers apart from the renderer's own.
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    *d = 12345;
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
    *c = 777;
    return S_OK;
  }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }
};

class PushFilter;

// An output pin the test drives: each Push delivers one numbered sample.
class PushPin : public CBaseOutputPin {
 public:
  PushPin(PushFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i != 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = VideoType(MEDIASUBTYPE_RGB32);
    return S_OK;
  }
  // Four buffers of four bytes each, enough for the DWORD number, set on whatever allocator the
  // connection chose.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 4;
    request->cbBuffer = 4;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(request, &actual);
  }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Hands out FakeSeeking, so the renderer's seeking can reach upstream through this pin.
    if (riid == IID_IMediaSeeking) return seeking_.QueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  // Describes one delivery. The number goes into the data, start and stop are set only when timed,
  // and new_subtype attaches a type change.
  struct Sample {
    DWORD number;
    bool timed = true;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    const GUID* new_subtype = nullptr;
    bool sync_point = true;
  };
  HRESULT PushNow(const Sample& s) {
    IMediaSample* sample = nullptr;
    // Any failure getting a buffer is returned to the caller unchanged.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, &s.number, sizeof(s.number));
    sample->SetActualDataLength(sizeof(s.number));
    REFERENCE_TIME start = s.start, stop = s.stop;
    if (s.timed) sample->SetTime(&start, &stop);
    sample->SetSyncPoint(s.sync_point ? TRUE : FALSE);
    if (s.new_subtype) {
      CMediaType mt = VideoType(*s.new_subtype);
      sample->SetMediaType(&mt);
    }
    // Deliver runs the renderer's Receive on this thread and can block until the sample is due.
    // The sample reference is dropped only after it returns.
    hr = Deliver(sample);
    sample->Release();
    return hr;
  }
  // Delivers on a thread of its own; the future holds Deliver's answer.
  std::future<HRESULT> Push(const Sample& s) {
    // The lambda copies s, so the caller's temporary may go. The pin must outlive the future.
    return std::async(std::launch::async, [this, s] { return PushNow(s); });
  }

 private:
  FakeSeeking seeking_;
};

class PushFilter : public CBaseFilter {
 public:
  explicit PushFilter(HRESULT* phr)
      : CBaseFilter("PushFilter", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  PushPin* Pin() { return &pin_; }

 private:
  CCritSec lock_;
  PushPin pin_;
};

PushPin::PushPin(PushFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("PushPin", filter, lock, phr, u"Out") {}

// What the renderers below saw, in order, with the clock time of each rendering.
struct Record {
  std::string what;  // "first", "render", "type"
  DWORD number;
  REFERENCE_TIME clock;
};

class Recorder {
 public:
  void Add(Record r) {
    std::lock_guard lock(mutex_);
    // notify_all wakes every WaitFor, and each one recounts from the start.
    records_.push_back(std::move(r));
    changed_.notify_all();
  }
  std::vector<Record> All() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  int Count(const std::string& what) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Record& r : records_) n += r.what == what;
    return n;
  }
  // Waits up to kBound for at least n records of that kind. It returns false on timeout, so tests
  // can ASSERT on it.
  bool WaitFor(const std::string& what, int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] {
      int seen = 0;
      for (const Record& r : records_) seen += r.what == what;
      return seen >= n;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;
};

// Reads back the DWORD that PushNow copied into the first four bytes.
DWORD NumberOf(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  DWORD n = 0;
  std::memcpy(&n, data, sizeof(n));
  return n;
}

// Takes RGB32 and YUY2 video; records what it is given.
template <typename Base>
class RecordingRenderer : public Base {
 public:
  RecordingRenderer(TestClock* clock, Recorder* recorder, HRESULT* phr)
      : Base(GUID_NULL, "RecordingRenderer", nullptr, phr), clock_(clock), recorder_(recorder) {}

  // Only RGB32 and YUY2 video are accepted; the type-change test relies on RGB24 being refused.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (*pmt->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
    const GUID sub = *pmt->Subtype();
    return sub == MEDIASUBTYPE_RGB32 || sub == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Records each type set, whether from the connection or from a sample carrying a new type,
  // tagged by subtype.
  HRESULT SetMediaType(const CMediaType* pmt) override {
    recorder_->Add({*pmt->Subtype() == MEDIASUBTYPE_YUY2 ? "type:YUY2" : "type:RGB32", 0, clock_->Now()});
    return S_OK;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    recorder_->Add({"render", NumberOf(sample), clock_->Now()});
    return S_OK;
  }
  void OnReceiveFirstSample(IMediaSample* sample) override {
    // The base runs first, so its handling of the first sample is unchanged. The record then shows
    // that the paused renderer took the sample.
    Base::OnReceiveFirstSample(sample);
    recorder_->Add({"first", NumberOf(sample), clock_->Now()});
  }

 private:
  TestClock* clock_;
  Recorder* recorder_;
};

// A push filter connected to a renderer, both in an event-collecting graph, with the test clock.
template <typename Renderer>
class RendererGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    // One hr is passed to all three constructors and checked once after all of them.
    HRESULT hr = S_OK;
    clock_ = new TestClock(&hr);
    clock_->NonDelegatingAddRef();
    source_ = new PushFilter(&hr);
    source_->NonDelegatingAddRef();
    renderer_ = new Renderer(clock_, &recorder_, &hr);
    renderer_->NonDelegatingAddRef();
    ASSERT_EQ(hr, S_OK);
    source_->JoinFilterGraph(&graph_, u"source");
    renderer_->JoinFilterGraph(&graph_, u"renderer");
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB32);
    // Connected as RGB32, so "type:RGB32" is recorded before any test body runs.
    ASSERT_EQ(source_->Pin()->Connect(static_cast<IPin*>(renderer_->GetPin(0)), &mt), S_OK);
    UseClock(true);
  }
  void TearDown() override {
    // Stopping runs under the watchdog because a streaming thread may still be blocked in Receive
    // when a test ends.
    WithWatchdog([&] {
      renderer_->Stop();
      source_->Stop();
    });
    // Pins are disconnected and filters leave the graph before the releases, so each last release
    // can delete its object and ObjectsActive reaches 0.
    source_->Pin()->Disconnect();
    renderer_->GetPin(0)->Disconnect();
    source_->JoinFilterGraph(nullptr, nullptr);
    renderer_->JoinFilterGraph(nullptr, nullptr);
    renderer_->NonDelegatingRelease();
    source_->NonDelegatingRelease();
    clock_->NonDelegatingRelease();
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
  }
  void UseClock(bool use) {
    IReferenceClock* clock = nullptr;
    // With use false, the null pointer clears both sync sources. The QueryInterface reference is
    // dropped once both filters have been given the clock.
    if (use) clock_->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    renderer_->SetSyncSource(clock);
    source_->SetSyncSource(clock);
    if (clock) clock->Release();
  }
  void Pause() {
    source_->Pause();
    renderer_->Pause();
  }
  void Run() {
    // The clock reaches kStart before either filter runs, so a sample stamped 0 is exactly due at
    // Run.
    clock_->AdvanceTo(kStart);
    renderer_->Run(kStart);
    source_->Run(kStart);
  }
  static bool Done(std::future<HRESULT>& f) { return f.wait_for(kBound) == std::future_status::ready; }
  // A zero wait, so this is true only while Deliver has not yet returned.
  static bool StillBlocked(std::future<HRESULT>& f) { return f.wait_for(0s) != std::future_status::ready; }
  // Until the pushed sample reached the renderer (bounded).
  bool WaitHeld() {
    // Polls HaveCurrentSample every 1 ms and gives up after kBound.
    for (auto waited = 0ms; waited < kBound; waited += 1ms) {
      if (renderer_->HaveCurrentSample()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  Recorder recorder_;
  EventGraph graph_;
  TestClock* clock_ = nullptr;
  PushFilter* source_ = nullptr;
  Renderer* renderer_ = nullptr;
};

using Renderer = RendererGraph<RecordingRenderer<CBaseRenderer>>;

TEST_F(Renderer, PauseCompletesWithTheFirstSampleWhichRendersAtItsTimeOnceRunning) {
  // Nothing is queued yet, so the pause is incomplete: GetState reports paused but intermediate.
  EXPECT_EQ(renderer_->Pause(), S_FALSE);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(renderer_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  source_->Pause();

  auto first = source_->Pin()->Push({0, true, 0, 100});
  ASSERT_TRUE(recorder_.WaitFor("first", 1));
  // The first sample completes the pause, so GetState now answers S_OK.
  EXPECT_EQ(renderer_->GetState(10000, &state), S_OK);
  EXPECT_EQ(recorder_.Count("render"), 0);
  EXPECT_TRUE(StillBlocked(first));  // held, shown, not rendered

  // Running at start 1000 with the clock at 999 leaves sample 0 one tick short of due.
  clock_->AdvanceTo(kStart - 1);
  renderer_->Run(kStart);
  source_->Run(kStart);
  EXPECT_EQ(recorder_.Count("render"), 0);  // due at 1000, the clock says 999
  clock_->AdvanceTo(kStart);
  ASSERT_TRUE(Done(first));
  EXPECT_EQ(first.get(), S_OK);

  // Each later sample waits for start time + its own time.
  struct Step {
    REFERENCE_TIME start;
    REFERENCE_TIME clock_before;
  };
  DWORD number = 1;
  // Each sample is due at 1000 + start. One tick earlier only the earlier samples have rendered;
  // at the due time it renders. The last step shows 1251 not yet due at 1250.
  for (const Step& s : {Step{100, 1099}, Step{250, 1249}, Step{251, 1250}}) {
    SCOPED_TRACE(testing::Message() << "sample at " << s.start);
    auto push = source_->Pin()->Push({number, true, s.start, s.start + 100});
    clock_->AdvanceTo(s.clock_before);
    EXPECT_EQ(recorder_.Count("render"), static_cast<int>(number));
    clock_->AdvanceTo(kStart + s.start);
    ASSERT_TRUE(Done(push));
    EXPECT_EQ(push.get(), S_OK);
    ++number;
  }
  const std::vector<Record> records = recorder_.All();
  std::vector<std::pair<DWORD, REFERENCE_TIME>> rendered;
  for (const Record& r : records)
    if (r.what == "render") rendered.emplace_back(r.number, r.clock);
  // Each number rendered exactly at its due clock time.
  const std::vector<std::pair<DWORD, REFERENCE_TIME>> expected = {{0, 1000}, {1, 1100}, {2, 1250}, {3, 1251}};
  EXPECT_EQ(rendered, expected);
}

TEST_F(Renderer, LateUntimedAndClocklessSamplesRenderAtOnce) {
  Pause();
  Run();
  // The clock is far past anything these samples are stamped with, so Receive does not wait for
  // them.
  clock_->AdvanceTo(5000);
  auto late = source_->Pin()->Push({1, true, 100, 200});  // due at 1100: long past
  ASSERT_TRUE(Done(late));
  // A sample without time stamps has no due time and renders at once.
  auto untimed = source_->Pin()->Push({2, false});
  ASSERT_TRUE(Done(untimed));
  EXPECT_EQ(recorder_.Count("render"), 2);

  WithWatchdog([&] {
    renderer_->Stop();
    source_->Stop();
  });
  // Stopped first so the sync source can change; from here there is no clock at all.
  UseClock(false);
  renderer_->Pause();
  source_->Pause();
  auto held = source_->Pin()->Push({3, true, 900000, 900100});
  ASSERT_TRUE(recorder_.WaitFor("first", 1));
  // Without a clock, a sample stamped 900000 renders as soon as the renderer runs.
  renderer_->Run(0);
  source_->Run(0);
  ASSERT_TRUE(Done(held));  // no clock: nothing to wait for
  EXPECT_EQ(recorder_.Count("render"), 3);
}

TEST_F(Renderer, EndOfStreamCompletesAfterTheLastSampleIsRendered) {
  Pause();
  Run();
  auto last = source_->Pin()->Push({0, true, 500, 600});
  // The renderer must hold the sample before end of stream is sent, so the end really arrives
  // after it.
  ASSERT_TRUE(WaitHeld());
  clock_->AdvanceTo(kStart + 100);
  ASSERT_EQ(source_->Pin()->DeliverEndOfStream(), S_OK);
  clock_->AdvanceTo(kStart + 499);
  // EC_COMPLETE waits for the held sample, which is due at 1500.
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 0);  // the sample is still to come
  clock_->AdvanceTo(kStart + 500);
  ASSERT_TRUE(Done(last));
  ASSERT_TRUE(graph_.WaitFor(EC_COMPLETE));
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 1);
  for (const EventGraph::Event& e : graph_.Events()) {
    if (e.code == EC_COMPLETE) {
      // The renderer sends its own IBaseFilter pointer as param2 of EC_COMPLETE.
      EXPECT_EQ(e.param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer_)));
    }
  }

  // After the end, samples are refused until a flush or a stop.
  EXPECT_EQ(source_->Pin()->PushNow({1, true, 700, 800}), VFW_E_SAMPLE_REJECTED_EOS);
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 1);
  EXPECT_EQ(graph_.Count(EC_ERRORABORT), 0);  // a late sample is refused, not a failure of the stream
}

TEST_F(Renderer, EndOfStreamWhilePausedCompletesThePauseAndIsReportedOnRun) {
  // Nothing is queued, so the pause stays incomplete until something arrives.
  EXPECT_EQ(renderer_->Pause(), S_FALSE);
  source_->Pause();
  ASSERT_EQ(source_->Pin()->DeliverEndOfStream(), S_OK);
  FILTER_STATE state;
  // End of stream completes the pause without any sample.
  EXPECT_EQ(renderer_->GetState(0, &state), S_OK);
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 0);
  Run();
  ASSERT_TRUE(graph_.WaitFor(EC_COMPLETE));
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 1);
}

TEST_F(Renderer, FlushReleasesAWaitingSampleAndStartsAFreshStream) {
  Pause();
  // Held but not rendered, because the renderer is only paused.
  auto held = source_->Pin()->Push({0, true, 0, 100});
  ASSERT_TRUE(recorder_.WaitFor("first", 1));
  ASSERT_EQ(source_->Pin()->DeliverEndOfStream(), S_OK);

  // BeginFlush must return the blocked Receive, so it runs under the watchdog.
  WithWatchdog([&] { ASSERT_EQ(source_->Pin()->DeliverBeginFlush(), S_OK); });
  ASSERT_TRUE(Done(held));
  EXPECT_EQ(held.get(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(renderer_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);  // nothing to show now
  EXPECT_EQ(source_->Pin()->PushNow({9, true, 0, 100}), S_FALSE);       // refused while flushing
  ASSERT_EQ(source_->Pin()->DeliverEndFlush(), S_OK);

  // The end of stream before the flush is forgotten: the new sample is taken and rendered.
  auto fresh = source_->Pin()->Push({1, true, 0, 100});
  ASSERT_TRUE(recorder_.WaitFor("first", 2));
  Run();
  ASSERT_TRUE(Done(fresh));
  EXPECT_EQ(fresh.get(), S_OK);
  std::vector<DWORD> rendered;
  for (const Record& r : recorder_.All())
    if (r.what == "render") rendered.push_back(r.number);
  // Only sample 1 rendered: the flush let sample 0 go without rendering it.
  EXPECT_EQ(rendered, std::vector<DWORD>{1});
  EXPECT_EQ(graph_.Count(EC_COMPLETE), 0);
}

TEST_F(Renderer, StopReleasesAStreamingThreadWaitingForAFarSample) {
  // Twenty rounds give a race between Stop and the waiting streaming thread more chances to show.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Pause();
    Run();
    // Due at 1000 + 1000000000, which the clock never reaches.
    auto far = source_->Pin()->Push({static_cast<DWORD>(round), true, 1000000000, 1000000100});
    clock_->AdvanceTo(kStart + 1);
    WithWatchdog([&] {
      EXPECT_EQ(renderer_->Stop(), S_OK);
      source_->Stop();
    });
    ASSERT_TRUE(Done(far));
    FILTER_STATE state;
    EXPECT_EQ(renderer_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
  }
  EXPECT_EQ(recorder_.Count("render"), 0);
  EXPECT_EQ(recorder_.Count("first"), 0);  // every sample arrived while running
}

TEST_F(Renderer, PausingARunningRendererHoldsTheScheduledSampleUntilRunAgain) {
  Pause();
  Run();
  auto sample = source_->Pin()->Push({0, true, 300, 400});
  clock_->AdvanceTo(kStart + 100);
  // Paused at clock 1100, before the sample's due time of 1300.
  renderer_->Pause();
  clock_->AdvanceTo(kStart + 1000);  // past its time, but paused
  EXPECT_EQ(recorder_.Count("render"), 0);
  EXPECT_TRUE(StillBlocked(sample));
  // Resumed with a new start: the sample is due at 3000 + 300.
  renderer_->Run(3000);
  // One tick before the new due time of 3300.
  clock_->AdvanceTo(3299);
  EXPECT_EQ(recorder_.Count("render"), 0);
  clock_->AdvanceTo(3300);
  ASSERT_TRUE(Done(sample));
  EXPECT_EQ(recorder_.Count("render"), 1);
}

TEST_F(Renderer, SampleCarryingANewTypeIsSetBeforeItRendersAndARefusedOneAbortsTheStream) {
  Pause();
  Run();
  // Sample 0 carries a change to YUY2.
  auto changed = source_->Pin()->Push({0, true, 0, 100, &MEDIASUBTYPE_YUY2});
  ASSERT_TRUE(Done(changed));
  EXPECT_EQ(changed.get(), S_OK);
  std::vector<std::string> order;
  for (const Record& r : recorder_.All()) order.push_back(r.what);
  // The connection's type first, then the change, then the sample.
  EXPECT_EQ(order, (std::vector<std::string>{"type:RGB32", "type:YUY2", "render"}));
  AM_MEDIA_TYPE current{};
  ASSERT_EQ(renderer_->GetPin(0)->ConnectionMediaType(&current), S_OK);
  // The connection's type follows the change.
  EXPECT_EQ(current.subtype, MEDIASUBTYPE_YUY2);
  FreeMediaType(current);

  // CheckMediaType refuses RGB24. Receive answers VFW_E_INVALIDMEDIATYPE, the graph gets
  // EC_ERRORABORT, and the render count stays at 1.
  EXPECT_EQ(source_->Pin()->PushNow({1, true, 100, 200, &MEDIASUBTYPE_RGB24}), VFW_E_INVALIDMEDIATYPE);
  ASSERT_TRUE(graph_.WaitFor(EC_ERRORABORT));
  EXPECT_EQ(recorder_.Count("render"), 1);
}

TEST_F(Renderer, SeekingPassesUpstreamAndTheCurrentPositionIsTheLastSampleRendered) {
  com::ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(renderer_->QueryInterface(IID_IMediaSeeking,
                                      reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf())),
            S_OK);
  LONGLONG value = 0;
  // Answered by FakeSeeking upstream through the connected pin.
  EXPECT_EQ(seeking->GetDuration(&value), S_OK);
  EXPECT_EQ(value, 12345);
  EXPECT_EQ(seeking->GetCurrentPosition(&value), S_OK);
  EXPECT_EQ(value, 777);  // nothing rendered yet: upstream answers
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);

  com::ComPtr<IMediaPosition> position;
  ASSERT_EQ(seeking->QueryInterface(IID_IMediaPosition,
                                    reinterpret_cast<void**>(position.ReleaseAndGetAddressOf())),
            S_OK);
  REFTIME length = 0;
  EXPECT_EQ(position->get_Duration(&length), E_NOTIMPL);  // upstream has no IMediaPosition

  Pause();
  Run();
  auto sample = source_->Pin()->Push({0, true, 0, 100});
  ASSERT_TRUE(Done(sample));
  EXPECT_EQ(seeking->GetCurrentPosition(&value), S_OK);
  // The current position is now the start time of the last sample rendered, stream time 0 here.
  EXPECT_EQ(value, 0);
  auto later = source_->Pin()->Push({1, true, 200, 300});
  clock_->AdvanceTo(kStart + 200);
  ASSERT_TRUE(Done(later));
  EXPECT_EQ(seeking->GetCurrentPosition(&value), S_OK);
  // After sample 1 renders, the position moves to its start time of 200.
  EXPECT_EQ(value, 200);
}

TEST(RendererUnconnected, PauseIsCompleteAtOnceAndRunReportsTheEnd) {
  HRESULT hr = S_OK;
  Recorder recorder;
  auto* clock = new TestClock(&hr);
  clock->NonDelegatingAddRef();
  auto* renderer = new RecordingRenderer<CBaseRenderer>(clock, &recorder, &hr);
  renderer->NonDelegatingAddRef();
  EventGraph graph;
  renderer->JoinFilterGraph(&graph, u"renderer");
  // With no connection, Pause completes at once, and Run sends EC_COMPLETE straight away.
  EXPECT_EQ(renderer->Pause(), S_OK);
  EXPECT_EQ(renderer->Run(0), S_OK);
  EXPECT_EQ(graph.Count(EC_COMPLETE), 1);

  com::ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(
      renderer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf())),
      S_OK);
  LONGLONG value = 0;
  // With no connection, seeking has nowhere to pass the call.
  EXPECT_EQ(seeking->GetDuration(&value), VFW_E_NOT_CONNECTED);
  seeking.Reset();
  IPin* pin = nullptr;
  // The renderer's only pin is the input named "In".
  EXPECT_EQ(renderer->FindPin(u"In", &pin), S_OK);
  pin->Release();
  EXPECT_EQ(renderer->FindPin(u"Out", &pin), VFW_E_NOT_FOUND);
  renderer->Stop();
  renderer->JoinFilterGraph(nullptr, nullptr);
  renderer->NonDelegatingRelease();
  clock->NonDelegatingRelease();
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

using VideoRenderer = RendererGraph<RecordingRenderer<CBaseVideoRenderer>>;

TEST_F(VideoRenderer, DrawsThePausedFrameAndDropsWhollyLateFramesThatAreNoSyncPoints) {
  Pause();
  auto first = source_->Pin()->Push({0, true, 0, 100});
  ASSERT_TRUE(recorder_.WaitFor("first", 1));
  // The paused frame is drawn (DoRenderSample) without waiting for Run.
  EXPECT_EQ(recorder_.Count("render"), 1);
  Run();
  ASSERT_TRUE(Done(first));

  clock_->AdvanceTo(kStart + 1000);
  // Both lie wholly in the past (stop time 200 < 1000): only the sync point is drawn.
  EXPECT_EQ(source_->Pin()->PushNow({1, true, 100, 200, nullptr, false}), S_OK);
  EXPECT_EQ(source_->Pin()->PushNow({2, true, 100, 200, nullptr, true}), S_OK);
  // Late in start but not over yet: drawn.
  EXPECT_EQ(source_->Pin()->PushNow({3, true, 900, 1100, nullptr, false}), S_OK);

  int drawn = -1, dropped = -1;
  ASSERT_EQ(renderer_->get_FramesDrawn(&drawn), S_OK);
  ASSERT_EQ(renderer_->get_FramesDroppedInRenderer(&dropped), S_OK);
  EXPECT_EQ(drawn, 3);  // 0 (at run), 2 and 3; the paused drawing is not counted
  // Only sample 1 was dropped: wholly late and not a sync point.
  EXPECT_EQ(dropped, 1);
  std::vector<DWORD> rendered;
  for (const Record& r : recorder_.All())
    if (r.what == "render") rendered.push_back(r.number);
  // Sample 0 is drawn twice, once while paused and once at run; sample 1 is absent because it was
  // dropped.
  EXPECT_EQ(rendered, (std::vector<DWORD>{0, 0, 2, 3}));
}

}  // namespace
