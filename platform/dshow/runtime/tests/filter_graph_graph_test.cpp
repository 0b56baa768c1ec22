/*
 * Graph-level tests of the filter graph manager, built from test sources, registered test
 * transforms and the renderers defined here. They cover the order of state changes, filter naming,
 * the checks in ConnectDirect, Stop while a streaming thread is blocked or asking for a
 * reconnection, intelligent connect through the highest-merit transform, how renderers'
 * EC_COMPLETE events combine, WaitForCompletion, choice of clock, seeking passed to filters, and
 * leaks over many run cycles. The fixture registers the test filter library once per suite so
 * intelligent connect can find its transforms. `Graph` bundles a new graph with its control and
 * event interfaces and waits for events against a deadline.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "renderer_filter.h"
#include "system_clock.h"
#include "test_filter_classes.h"
#include "test_support.h"

namespace dshow::runtime {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Renders one test subtype and logs its state changes; optionally offers a clock of its own.
class TestRenderer : public RendererFilter {
 public:
  // With `with_clock`, the renderer makes a system clock of its own and offers it as
  // IReferenceClock, so the graph has a renderer clock to prefer.
  TestRenderer(const GUID& subtype, StateLog* log = nullptr, std::string name = "renderer",
               bool with_clock = false)
      : RendererFilter("test renderer", nullptr, CLSID_NullRenderer, &hr_),
        subtype_(subtype),
        log_(log),
        name_(std::move(name)) {
    if (with_clock) create_system_clock(clock_.GetAddressOf());
  }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // IReferenceClock is answered only when a clock was made; every other interface goes to the
    // renderer base.
    if (riid == IID_IReferenceClock && clock_) return clock_.CopyTo(reinterpret_cast<IReferenceClock**>(ppv));
    return RendererFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP Stop() override {
    // Each entry is logged before delegating, so the log shows the order in which the graph called
    // the filters.
    if (log_) log_->add(name_ + ":Stop");
    return RendererFilter::Stop();
  }
  STDMETHODIMP Pause() override {
    if (log_) log_->add(name_ + ":Pause");
    return RendererFilter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    if (log_) log_->add(name_ + ":Run");
    return RendererFilter::Run(start);
  }

  // The count of samples the input pin took, read through its IPinSampleStats.
  LONGLONG samples() {
    LONGLONG n = 0;
    stats()->GetSampleStats(&n, nullptr, nullptr);
    return n;
  }
  // True once the input pin has seen end of stream.
  bool ended() {
    BOOL eos = FALSE;
    stats()->GetSampleStats(nullptr, nullptr, &eos);
    return eos;
  }
  IReferenceClock* own_clock() const { return clock_.Get(); }

 protected:
  // Only the one subtype is accepted, so a source of another subtype needs a transform in between.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return *mt->Subtype() == subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Samples are only counted, never shown.
  HRESULT RenderSample(IMediaSample*) override { return S_OK; }

 private:
  IPinSampleStats* stats() { return dynamic_cast<IPinSampleStats*>(GetPin(0)); }

  HRESULT hr_ = S_OK;
  const GUID subtype_;
  StateLog* log_;
  std::string name_;
  com::ComPtr<IReferenceClock> clock_;
};

// Seeking over a stream of a given length; ChangeStart and ChangeStop only count.
class FakeSeeking : public CSourceSeeking {
 public:
  // Both the duration and the stop position are set to the given length, so GetDuration reports
  // it.
  explicit FakeSeeking(REFERENCE_TIME duration) : CSourceSeeking("fake seeking", nullptr, &hr_, &lock_) {
    m_rtDuration = duration;
    m_rtStop = duration;
  }
  int starts = 0;

 protected:
  // Counts every start position the seeking base passes on, letting a test see that a graph seek
  // reached this filter.
  HRESULT ChangeStart() override {
    ++starts;
    return S_OK;
  }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }

 private:
  HRESULT hr_ = S_OK;
  CCritSec lock_;
};

// A renderer that answers IMediaSeeking (through a seeking object of its own).
class SeekingRenderer : public TestRenderer {
 public:
  // The seeking object gets its first reference through seeker_. The raw `seeking` pointer is kept
  // so tests can read its start count.
  explicit SeekingRenderer(REFERENCE_TIME duration) : TestRenderer(MEDIASUBTYPE_RuntimeTestA) {
    seeking = new FakeSeeking(duration);
    seeking->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeker_.GetAddressOf()));
  }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // IMediaSeeking comes from the separate seeking object, so the graph treats this renderer as
    // seekable.
    if (riid == IID_IMediaSeeking) return seeker_.CopyTo(reinterpret_cast<IMediaSeeking**>(ppv));
    return TestRenderer::NonDelegatingQueryInterface(riid, ppv);
  }
  FakeSeeking* seeking;

 private:
  com::ComPtr<IMediaSeeking> seeker_;
};

// Takes the filter's first reference through NonDelegatingQueryInterface, so the returned ComPtr
// keeps a newly made filter alive.
template <class T>
com::ComPtr<IBaseFilter> base(T* filter) {
  com::ComPtr<IBaseFilter> f;
  filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(f.GetAddressOf()));
  return f;
}

// The pin with that id, or null if there is none.
com::ComPtr<IPin> pin(IBaseFilter* filter, const char16_t* id) {
  com::ComPtr<IPin> p;
  filter->FindPin(id, p.GetAddressOf());
  return p;
}

// The first pin of the given direction.
com::ComPtr<IPin> pin_of(IBaseFilter* filter, PIN_DIRECTION dir) {
  // Each pin from Next is attached to `held`, so pins of the wrong direction are released as the
  // loop moves on. Returns null when no pin has the direction.
  com::ComPtr<IEnumPins> e;
  filter->EnumPins(e.GetAddressOf());
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    com::ComPtr<IPin> held;
    held.Attach(p);
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir) return held;
  }
  return nullptr;
}

struct Graph {
  com::ComPtr<IFilterGraph2> graph = create<IFilterGraph2>(CLSID_FilterGraph);
  com::ComPtr<IMediaControl> control = query<IMediaControl>(graph);
  com::ComPtr<IMediaEventEx> events = query<IMediaEventEx>(graph);

  // SUCCEEDED rather than S_OK, since a duplicate name still adds the filter with a success code.
  void add(const com::ComPtr<IBaseFilter>& f, const char16_t* name) {
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f.Get(), name)));
  }
  // Intelligent connect from the first output pin to the first input pin, so the graph may insert
  // registered transforms in between.
  HRESULT connect(const com::ComPtr<IBaseFilter>& from, const com::ComPtr<IBaseFilter>& to) {
    return graph->Connect(pin_of(from.Get(), PINDIR_OUTPUT).Get(), pin_of(to.Get(), PINDIR_INPUT).Get());
  }
  // With no sync source, samples are rendered as soon as they arrive instead of at their times.
  void run_without_clock() { query<IMediaFilter>(graph)->SetSyncSource(nullptr); }
  // Events until `code` arrives (true) or `ms` pass without it (false); others are kept in `seen`.
  bool wait_event(LONG code, LONG ms, std::vector<LONG>* seen = nullptr, LONG_PTR* param2 = nullptr) {
    // A single deadline covers every event read. Each GetEvent waits only for the time left,
    // clamped to 0, and any result other than S_OK counts as the time running out.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      LONG c = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&c, &p1, &p2, static_cast<LONG>(std::max<long long>(left, 0))) != S_OK)
        return false;
      // Event parameters are freed at once; only p2 is kept, as a plain value.
      events->FreeEventParams(c, p1, p2);
      if (seen) seen->push_back(c);
      if (c == code) {
        if (param2) *param2 = p2;
        return true;
      }
    }
  }
};

// Registers the library once for the whole suite and unregisters it at the end, without checking
// the exit code.
class FilterGraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto reg = run_program({bin_path("regsvr32"), "/s", bin_path("testing/runtime_test_filters.ax")});
    ASSERT_EQ(0, reg.exit_code) << reg.output;
  }
  static void TearDownTestSuite() {
    run_program({bin_path("regsvr32"), "/s", "/u", bin_path("testing/runtime_test_filters.ax")});
  }
};

TEST_F(FilterGraphTest, StateChangesReachDownstreamFiltersFirst) {
  StateLog log;
  Graph g;
  auto* renderer = new TestRenderer(MEDIASUBTYPE_RuntimeTestB, &log);
  // Pin ids used below: the source's output is "1", and the transform has "In" and "Out".
  auto source = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, -1, 64, 10'000'000, &log));
  auto transform = base(new TestTransform(CLSID_RuntimeTestTransform, MEDIASUBTYPE_RuntimeTestA,
                                          MEDIASUBTYPE_RuntimeTestB, &log));
  auto sink = base(renderer);
  // Added upstream first, so that only the graph's own ordering can put the renderer first.
  g.add(source, u"source");
  g.add(transform, u"transform");
  g.add(sink, u"renderer");
  ASSERT_EQ(S_OK, g.graph->ConnectDirect(pin(source.Get(), u"1").Get(), pin(transform.Get(), u"In").Get(),
                                         nullptr));
  ASSERT_EQ(S_OK, g.graph->ConnectDirect(pin(transform.Get(), u"Out").Get(), pin(sink.Get(), u"In").Get(),
                                         nullptr));

  // Downstream first: renderer, then transform, then source, for every state change.
  const std::vector<std::string> order = {"renderer", "transform", "source"};
  auto expect = [&](const char* op) {
    std::vector<std::string> want;
    for (const auto& f : order) want.push_back(f + ":" + op);
    return want;
  };
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  // take returns only the entries added since the previous take.
  EXPECT_EQ(expect("Pause"), log.take());
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_EQ(expect("Run"), log.take());
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_EQ(expect("Pause"), log.take());
  ASSERT_EQ(S_OK, g.control->Stop());
  EXPECT_EQ(expect("Stop"), log.take());
  // From Stopped, Run pauses every filter first.
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  std::vector<std::string> want = expect("Pause");
  for (const auto& e : expect("Run")) want.push_back(e);
  EXPECT_EQ(want, log.take());
  OAFilterState state = -1;
  // Waits up to 1000 ms for every filter to reach its state and returns S_OK once they have.
  EXPECT_EQ(S_OK, g.control->GetState(1000, &state));
  EXPECT_EQ(State_Running, state);
  ASSERT_EQ(S_OK, g.control->Stop());
}

TEST_F(FilterGraphTest, NamesFiltersUniquelyAndFindsThemByName) {
  Graph g;
  auto first = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  auto second = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  auto third = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  EXPECT_EQ(S_OK, g.graph->AddFilter(first.Get(), u"Render"));
  // A name already in use does not stop the filter being added: it gets a numbered name and a
  // success code other than S_OK.
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, g.graph->AddFilter(second.Get(), u"Render"));
  EXPECT_EQ(S_OK, g.graph->AddFilter(third.Get(), nullptr));
  // Adding a filter that is already in the graph is refused, whatever the name.
  EXPECT_TRUE(FAILED(g.graph->AddFilter(first.Get(), u"Again")));

  FILTER_INFO info{};
  ASSERT_EQ(S_OK, second->QueryFilterInfo(&info));
  EXPECT_EQ(u"Render 0001", std::u16string(info.achName));
  // QueryFilterInfo returns a reference to the graph, which must be released.
  if (info.pGraph) info.pGraph->Release();
  com::ComPtr<IBaseFilter> found;
  EXPECT_EQ(S_OK, g.graph->FindFilterByName(u"Render 0001", found.GetAddressOf()));
  EXPECT_EQ(second, found);
  found.Reset();
  EXPECT_EQ(VFW_E_NOT_FOUND, g.graph->FindFilterByName(u"Nobody", found.GetAddressOf()));

  EXPECT_EQ(S_OK, g.graph->RemoveFilter(second.Get()));
  EXPECT_EQ(VFW_E_NOT_FOUND, g.graph->RemoveFilter(second.Get()));
  com::ComPtr<IEnumFilters> e;
  ASSERT_EQ(S_OK, g.graph->EnumFilters(e.GetAddressOf()));
  IBaseFilter* listed[4] = {};
  ULONG n = 0;
  // Asking for 4 when only the first and third filters remain returns 2 with S_FALSE.
  EXPECT_EQ(S_FALSE, e->Next(4, listed, &n));
  EXPECT_EQ(2u, n);
  for (ULONG i = 0; i < n; ++i) listed[i]->Release();
}

TEST_F(FilterGraphTest, ConnectDirectChecksPinsAndState) {
  Graph g;
  auto source = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, -1));
  auto sink = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  auto outsider = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  g.add(source, u"source");
  g.add(sink, u"sink");
  auto out = pin(source.Get(), u"1");
  auto in = pin(sink.Get(), u"In");
  // Each case fails before any connection is made, so `out` and `in` stay free for the real
  // connection below.
  struct Case {
    const char* what;
    IPin* from;
    IPin* to;
    HRESULT expected;
  } cases[] = {
      {"null pin", nullptr, in.Get(), E_POINTER},
      {"pin of a filter outside the graph", out.Get(), pin(outsider.Get(), u"In").Get(), VFW_E_NOT_IN_GRAPH},
      {"input given as output", in.Get(), out.Get(), VFW_E_INVALID_DIRECTION},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, g.graph->ConnectDirect(c.from, c.to, nullptr)) << c.what;

  ASSERT_EQ(S_OK, g.graph->ConnectDirect(out.Get(), in.Get(), nullptr));
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, g.graph->ConnectDirect(out.Get(), in.Get(), nullptr));
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  // Connecting is refused while the graph is not stopped, even for pins that are already joined.
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.graph->Connect(out.Get(), in.Get()));
  ASSERT_EQ(S_OK, g.control->Stop());

  // Reconnect keeps the pins together; removing a filter breaks its connections on both sides.
  EXPECT_EQ(S_OK, g.graph->Reconnect(out.Get()));
  // After Reconnect, the output pin is joined to the same input pin again.
  com::ComPtr<IPin> peer;
  EXPECT_EQ(S_OK, out->ConnectedTo(peer.GetAddressOf()));
  EXPECT_EQ(in, peer);
  peer.Reset();
  // Removing the sink breaks the connection on both sides, including the pin of the filter still
  // in the graph.
  EXPECT_EQ(S_OK, g.graph->RemoveFilter(sink.Get()));
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(peer.GetAddressOf()));
  EXPECT_EQ(VFW_E_NOT_CONNECTED, in->ConnectedTo(peer.GetAddressOf()));
}

TEST_F(FilterGraphTest, StopReturnsPromptlyWhileTheSourceIsBlockedDelivering) {
  struct Case {
    const char* what;
    bool run;                 // run (samples due far ahead) or only pause (samples wait for Run)
    REFERENCE_TIME duration;  // of each sample
  } cases[] = {
      {"paused: the renderer holds the first sample", false, 10'000},
      {"running: the next sample is due in an hour", true, 36'000'000'000LL},
  };
  // Each case gets a fresh graph, source and renderer.
  for (const Case& c : cases) {
    Graph g;
    // A duration of 10,000 units is 1 ms; 36,000,000,000 units is 3600 s, so while running the
    // second sample is held for an hour.
    auto* source = new TestSource(MEDIASUBTYPE_RuntimeTestA, -1, 64, c.duration);
    auto src = base(source);
    auto sink = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
    g.add(src, u"source");
    g.add(sink, u"sink");
    ASSERT_EQ(S_OK, g.connect(src, sink));
    ASSERT_TRUE(SUCCEEDED(c.run ? g.control->Run() : g.control->Pause())) << c.what;
    // The source has filled what it can and sits in Deliver.
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    // Paused, the renderer holds the first sample; running, the second sample waits for its time.
    // Either way `filled` stops rising once the source is blocked.
    while (source->stream->filled < (c.run ? 2 : 1) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(2));
    ASSERT_GE(source->stream->filled.load(), 1) << c.what;
    // The extra 20 ms lets the source get inside Deliver before Stop is issued.
    std::this_thread::sleep_for(milliseconds(20));
    // Stop runs on another thread so that a hang shows up as a failed 5 s wait instead of blocking
    // the test.
    auto stopped = std::async(std::launch::async, [&] { return g.control->Stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(seconds(5))) << c.what;
    EXPECT_EQ(S_OK, stopped.get()) << c.what;
  }
}

// A source whose streaming thread asks the graph to reconnect its pin with every sample, as a
// filter changing format on the fly does.
class ReconnectingSource : public TestSource {
 public:
  // `asked` counts FillBuffer calls, so the test can wait until the streaming thread has asked for
  // several reconnections.
  ReconnectingSource() : TestSource(MEDIASUBTYPE_RuntimeTestA, -1) {}
  STDMETHODIMP Stop() override {
    stopping = true;
    return TestSource::Stop();
  }
  std::atomic<bool> stopping{false};
  std::atomic<int> asked{0};
};

class ReconnectingStream : public TestStream {
 public:
  ReconnectingStream(HRESULT* phr, ReconnectingSource* filter)
      : TestStream(phr, filter, MEDIASUBTYPE_RuntimeTestA, -1, 64, 10'000), source_(filter) {}

 protected:
  // Each sample first asks the graph, from the streaming thread, to reconnect this pin, and then
  // fills the buffer as usual.
  HRESULT FillBuffer(IMediaSample* sample) override {
    ++source_->asked;
    source_->ReconnectPin(this, nullptr);
    return TestStream::FillBuffer(sample);
  }

 private:
  ReconnectingSource* source_;
};

TEST_F(FilterGraphTest, StopIsNotHeldUpByAStreamingThreadAskingForAReconnection) {
  Graph g;
  auto* source = new ReconnectingSource();
  // The default stream pin is removed and deleted, and the reconnecting stream is built on the
  // same filter to take its place.
  source->RemovePin(source->stream);
  delete source->stream;
  HRESULT hr = S_OK;
  source->stream = new ReconnectingStream(&hr, source);
  auto src = base(source);
  auto sink = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  g.add(src, u"source");
  g.add(sink, u"sink");
  ASSERT_EQ(S_OK, g.connect(src, sink));
  // Without a clock, samples and their reconnection requests come as fast as the renderer takes
  // them.
  g.run_without_clock();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  // Stop is issued only after at least three reconnection requests, or after 10 s.
  while (source->asked < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(1));
  auto stopped = std::async(std::launch::async, [&] { return g.control->Stop(); });
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(seconds(10)));
  EXPECT_EQ(S_OK, stopped.get());
  com::ComPtr<IPin> peer;
  EXPECT_EQ(S_OK, pin(src.Get(), u"1")->ConnectedTo(peer.GetAddressOf()));  // still connected
}

TEST_F(FilterGraphTest, IntelligentConnectInsertsTheRegisteredTransformOfHighestMerit) {
  Graph g;
  // The source emits subtype A and the renderer takes only B, so the connection can succeed only
  // through a registered transform.
  auto src = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, 5));
  auto* renderer = new TestRenderer(MEDIASUBTYPE_RuntimeTestB);
  auto sink = base(renderer);
  g.add(src, u"source");
  g.add(sink, u"sink");
  ASSERT_EQ(S_OK, g.connect(src, sink));

  com::ComPtr<IBaseFilter> inserted;
  // The inserted transform is found under its registered name, and the low-merit alternative is
  // never added.
  ASSERT_EQ(S_OK, g.graph->FindFilterByName(u"Runtime Test Transform", inserted.GetAddressOf()));
  CLSID clsid{};
  inserted->GetClassID(&clsid);
  EXPECT_EQ(CLSID_RuntimeTestTransform, clsid);
  com::ComPtr<IBaseFilter> low;
  EXPECT_EQ(VFW_E_NOT_FOUND,
            g.graph->FindFilterByName(u"Runtime Test Transform (low merit)", low.GetAddressOf()));

  g.run_without_clock();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  LONG code = 0;
  // The 5 samples are rendered, and then the stream completes.
  EXPECT_EQ(S_OK, g.events->WaitForCompletion(10'000, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(5, renderer->samples());
  EXPECT_EQ(S_OK, g.control->Stop());
}

TEST_F(FilterGraphTest, ConnectWithoutAnyChainFailsAndLeavesNothingBehind) {
  Graph g;
  auto src = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, 5));
  auto sink = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestC));
  g.add(src, u"source");
  g.add(sink, u"sink");
  // Subtype C has no registered chain from A, so the connection fails.
  EXPECT_EQ(VFW_E_CANNOT_CONNECT, g.connect(src, sink));
  com::ComPtr<IEnumFilters> e;
  g.graph->EnumFilters(e.GetAddressOf());
  // Skip(2) succeeds and Skip(1) then hits the end: only the two added filters remain, and no
  // transform tried along the way is left in the graph.
  EXPECT_EQ(S_OK, e->Skip(2));
  EXPECT_EQ(S_FALSE, e->Skip(1));
  com::ComPtr<IPin> peer;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, pin(src.Get(), u"1")->ConnectedTo(peer.GetAddressOf()));
}

TEST_F(FilterGraphTest, CompleteArrivesOnceAfterTheLastRendererEnds) {
  Graph g;
  auto* short_sink = new TestRenderer(MEDIASUBTYPE_RuntimeTestA);
  auto* long_sink = new TestRenderer(MEDIASUBTYPE_RuntimeTestA);
  // Sources of 2 and 40 samples, so one renderer ends well before the other.
  auto s1 = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, 2));
  auto s2 = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, 40));
  auto r1 = base(short_sink);
  auto r2 = base(long_sink);
  g.add(s1, u"s1");
  g.add(s2, u"s2");
  g.add(r1, u"r1");
  g.add(r2, u"r2");
  ASSERT_EQ(S_OK, g.connect(s1, r1));
  ASSERT_EQ(S_OK, g.connect(s2, r2));
  g.run_without_clock();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  LONG_PTR param2 = -1;
  // The graph's EC_COMPLETE arrives only once both renderers have seen end of stream.
  ASSERT_TRUE(g.wait_event(EC_COMPLETE, 10'000, nullptr, &param2));
  EXPECT_TRUE(short_sink->ended());
  EXPECT_TRUE(long_sink->ended());
  EXPECT_EQ(40, long_sink->samples());
  EXPECT_EQ(0, param2);  // the graph's own event, not a renderer's
  // No second EC_COMPLETE follows within 100 ms.
  EXPECT_FALSE(g.wait_event(EC_COMPLETE, 100));
  EXPECT_EQ(S_OK, g.control->Stop());

  // Without default handling each renderer's own EC_COMPLETE comes through, naming it.
  EXPECT_EQ(S_OK, g.events->CancelDefaultHandling(EC_COMPLETE));
  // After CancelDefaultHandling, each renderer's own event passes through with the renderer in
  // param2, so there are two events, one per sender.
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  std::set<LONG_PTR> senders;
  for (int i = 0; i < 2; ++i) {
    LONG_PTR p2 = 0;
    ASSERT_TRUE(g.wait_event(EC_COMPLETE, 10'000, nullptr, &p2));
    senders.insert(p2);
  }
  EXPECT_EQ((std::set<LONG_PTR>{reinterpret_cast<LONG_PTR>(r1.Get()), reinterpret_cast<LONG_PTR>(r2.Get())}),
            senders);
  EXPECT_EQ(S_OK, g.control->Stop());
}

TEST_F(FilterGraphTest, ARendererReportingTwiceDoesNotCompleteTheGraphEarly) {
  Graph g;
  auto r1 = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  auto r2 = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  // Samples due an hour apart keep real streams from ending during the test, so only the Notify
  // calls below can complete them.
  auto s1 = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, -1, 64, 36'000'000'000LL));
  auto s2 = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, -1, 64, 36'000'000'000LL));
  // Not fed by anything: it never ends a stream, so it is not waited for.
  auto stray = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  g.add(r1, u"r1");
  g.add(r2, u"r2");
  g.add(s1, u"s1");
  g.add(s2, u"s2");
  g.add(stray, u"stray");
  ASSERT_EQ(S_OK, g.connect(s1, r1));
  ASSERT_EQ(S_OK, g.connect(s2, r2));
  auto sink = query<IMediaEventSink>(g.graph);
  // Ignored while stopped: there is no stream to complete.
  EXPECT_EQ(S_OK, sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(r1.Get())));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // The same renderer reporting twice counts once, so with r2 still open no EC_COMPLETE is sent.
  EXPECT_EQ(S_OK, sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(r1.Get())));
  EXPECT_EQ(S_OK, sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(r1.Get())));
  EXPECT_FALSE(g.wait_event(EC_COMPLETE, 50));
  // r2's report completes the graph, since the stray renderer is not counted, and the E_FAIL
  // status is passed on as param1.
  EXPECT_EQ(S_OK, sink->Notify(EC_COMPLETE, E_FAIL, reinterpret_cast<LONG_PTR>(r2.Get())));
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(S_OK, g.events->GetEvent(&code, &p1, &p2, 1000));
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(E_FAIL, static_cast<HRESULT>(p1));  // a failed stream's status is passed on
  EXPECT_EQ(S_OK, g.control->Stop());
}

TEST_F(FilterGraphTest, WaitForCompletionHonoursItsTimeOutAndState) {
  Graph g;
  auto src = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, -1));
  auto sink = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestA));
  g.add(src, u"source");
  g.add(sink, u"sink");
  ASSERT_EQ(S_OK, g.connect(src, sink));
  LONG code = -1;
  // While stopped there is nothing to wait for, so even a zero timeout reports the wrong state.
  EXPECT_EQ(VFW_E_WRONG_STATE, g.events->WaitForCompletion(0, &code));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // While running with no end, the wait ends with E_ABORT at its timeout and sets `code` to 0; a
  // zero timeout gives E_ABORT at once.
  EXPECT_EQ(E_ABORT, g.events->WaitForCompletion(50, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(E_ABORT, g.events->WaitForCompletion(0, &code));

  // An error ends the wait too; other events are passed over.
  auto events_sink = query<IMediaEventSink>(g.graph);
  // EC_PAUSED is passed over, and EC_ERRORABORT ends the wait with S_OK and its code.
  events_sink->Notify(EC_PAUSED, S_OK, 0);
  events_sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  EXPECT_EQ(S_OK, g.events->WaitForCompletion(1000, &code));
  EXPECT_EQ(EC_ERRORABORT, code);

  // A wait without end is ended by Stop.
  auto waiting = std::async(std::launch::async, [&] {
    LONG c = 0;
    return g.events->WaitForCompletion(INFINITE, &c);
  });
  // After 20 ms the endless wait is still blocked.
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(milliseconds(20)));
  EXPECT_EQ(S_OK, g.control->Stop());
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(seconds(5)));
  // Stop releases the endless wait, which then reports the wrong state.
  EXPECT_EQ(VFW_E_WRONG_STATE, waiting.get());
}

TEST_F(FilterGraphTest, ChoosesARenderersClockOverTheSystemClock) {
  struct Case {
    const char* what;
    bool renderer_clock;
  } cases[] = {{"system clock", false}, {"renderer's clock", true}};
  for (const Case& c : cases) {
    Graph g;
    auto* renderer = new TestRenderer(MEDIASUBTYPE_RuntimeTestA, nullptr, "renderer", c.renderer_clock);
    auto src = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, -1));
    auto sink = base(renderer);
    g.add(src, u"source");
    g.add(sink, u"sink");
    ASSERT_EQ(S_OK, g.connect(src, sink));
    // The clock is chosen by the time Pause completes.
    ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
    com::ComPtr<IReferenceClock> clock;
    ASSERT_EQ(S_OK, query<IMediaFilter>(g.graph)->GetSyncSource(clock.GetAddressOf()));
    ASSERT_TRUE(clock) << c.what;
    if (c.renderer_clock) {
      // A renderer that offers its own clock has that exact clock chosen, not a copy or a wrapper.
      EXPECT_EQ(renderer->own_clock(), clock.Get());
    }
    com::ComPtr<IReferenceClock> filter_clock;
    // The graph hands the chosen clock to each filter as its sync source.
    sink->GetSyncSource(filter_clock.GetAddressOf());
    EXPECT_EQ(clock, filter_clock) << c.what;
    EXPECT_EQ(S_OK, g.control->Stop());
  }
}

TEST_F(FilterGraphTest, SeekingIsPassedToTheFiltersThatSupportIt) {
  Graph g;
  auto seeking = query<IMediaSeeking>(g.graph);
  LONGLONG duration = 0;
  // With no seekable filters there is no duration, though media time is still a supported format.
  EXPECT_EQ(E_NOTIMPL, seeking->GetDuration(&duration));
  EXPECT_EQ(S_OK, seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME));

  auto* short_one = new SeekingRenderer(50'000'000);
  auto* long_one = new SeekingRenderer(80'000'000);
  g.add(base(short_one), u"short");
  g.add(base(long_one), u"long");
  // The graph's duration is the largest of its filters' durations: of 5 s and 8 s, 8 s.
  ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
  EXPECT_EQ(80'000'000, duration);  // the longest stream
  DWORD caps = 0;
  EXPECT_EQ(S_OK, seeking->GetCapabilities(&caps));
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);

  // An absolute start of 2 s reaches each seekable filter once, which its start count shows.
  LONGLONG start = 20'000'000;
  ASSERT_EQ(S_OK,
            seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  EXPECT_EQ(1, short_one->seeking->starts);
  EXPECT_EQ(1, long_one->seeking->starts);
  LONGLONG current = 0, stop = 0;
  ASSERT_EQ(S_OK, seeking->GetPositions(&current, &stop));
  EXPECT_EQ(20'000'000, current);
  // A rate of zero is refused.
  EXPECT_EQ(E_INVALIDARG, seeking->SetRate(0.0));
}

TEST_F(FilterGraphTest, HundredRunPauseStopCyclesLeakNothing) {
  {
    Graph g;
    auto src = base(new TestSource(MEDIASUBTYPE_RuntimeTestA, -1, 256, 1000));
    auto sink = base(new TestRenderer(MEDIASUBTYPE_RuntimeTestB));
    g.add(src, u"source");
    g.add(sink, u"sink");
    // The registered transform is loaded from the library, so the leak check below also covers
    // objects made by another module.
    ASSERT_EQ(S_OK, g.connect(src, sink));  // through the registered transform
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(SUCCEEDED(g.control->Run())) << i;
      ASSERT_TRUE(SUCCEEDED(g.control->Pause())) << i;
      ASSERT_EQ(S_OK, g.control->Stop()) << i;
    }
  }
  // Once the graph and its filters are out of scope, no base-class object should still be alive.
  EXPECT_EQ(0, CBaseObject::ObjectsActive());
  // RTLD_NOLOAD returns a handle only if the runtime is already loaded; the dlclose below gives
  // back the reference this call takes.
  void* runtime = dlopen(bin_path("libplatform_dshow_runtime.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, runtime);
  auto can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(runtime, "DllCanUnloadNow"));
  ASSERT_NE(nullptr, can_unload);
  // S_OK means the runtime has no objects or locks outstanding.
  EXPECT_EQ(S_OK, can_unload());
  dlclose(runtime);
  // Unloads the libraries whose DllCanUnloadNow allows it, including the test filter library
  // loaded by the graph.
  CoFreeUnusedLibraries();
}

}  // namespace
}  // namespace dshow::runtime
