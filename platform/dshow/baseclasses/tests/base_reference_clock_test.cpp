// The reference clock against a time the test sets: GetTime's answers, one-shot and periodic
// advises fired by the advise thread, Unadvise. A pass of the advise thread fires everything due
// in time order, so a one-shot "marker" advise at the current time, once signalled, shows that
// everything due before it has been fired: no test depends on how fast the thread runs.
#include <gtest/gtest.h>

#include <atomic>

#include <streams.h>

namespace {

// The longest the tests wait for an event the advise thread should signal; a passing run never
// waits this long.
constexpr DWORD kBound = 5000;  // ms: only reached when something is broken

class TestClock : public CBaseReferenceClock {
 public:
  explicit TestClock(HRESULT* phr) : CBaseReferenceClock(nullptr, nullptr, phr) {}
  // Stops the advise thread from the derived destructor, while the object that supplies
  // GetPrivateTime is still whole.
  ~TestClock() override { ShutdownAdviseThread(); }

  // The clock's private time moves only through Set, never with real time.
  REFERENCE_TIME GetPrivateTime() override { return now_.load(); }
  void Set(REFERENCE_TIME t) {
    now_ = t;
    // Wakes the advise thread, so advises due by the new time are examined without waiting on real
    // time.
    TriggerThread();
  }

 private:
  std::atomic<REFERENCE_TIME> now_{1};
};

// Closes its handle when it leaves scope; as_param gives the form that AdviseTime and
// AdvisePeriodic take.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  DWORD_PTR as_param() const { return reinterpret_cast<DWORD_PTR>(h_); }

 private:
  HANDLE h_;
};

class ReferenceClock : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    clock_ = new TestClock(&hr);
    ASSERT_EQ(hr, S_OK);
    // The fixture holds the only reference, so TearDown's release must delete the clock, which
    // ObjectsActive confirms.
    clock_->NonDelegatingAddRef();
  }
  void TearDown() override {
    clock_->NonDelegatingRelease();
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
  }

  // Moves the time to t and waits until the advise thread has fired everything due by then.
  void AdvanceTo(REFERENCE_TIME t) {
    clock_->Set(t);
    // Manual reset, so the signal stays set until the wait sees it. Its cookie is never unadvised
    // because a fired one-shot advise is removed, as a later test shows.
    Handle marker(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock_->AdviseTime(t, 0, marker.as_param(), &cookie), S_OK);
    ASSERT_EQ(WaitForSingleObject(marker.get(), kBound), WAIT_OBJECT_0);
  }

  // Drains the semaphore without blocking. The count is the number of releases since the last
  // drain: three periods fired gives 3.
  static int TakeAll(HANDLE semaphore) {
    int count = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++count;
    return count;
  }

  TestClock* clock_ = nullptr;
};

TEST_F(ReferenceClock, GetTimeAnswersSFalseWhenTimeHasNotMovedAndNeverGoesBack) {
  REFERENCE_TIME t = 0;
  EXPECT_EQ(clock_->GetTime(nullptr), E_POINTER);
  clock_->Set(500);
  EXPECT_EQ(clock_->GetTime(&t), S_OK);
  EXPECT_EQ(t, 500);
  // A second read at the same private time answers S_FALSE and repeats the value.
  EXPECT_EQ(clock_->GetTime(&t), S_FALSE);
  EXPECT_EQ(t, 500);
  clock_->Set(300);  // a private time that steps back is not followed
  EXPECT_EQ(clock_->GetTime(&t), S_FALSE);
  EXPECT_EQ(t, 500);
  clock_->Set(501);
  EXPECT_EQ(clock_->GetTime(&t), S_OK);
  EXPECT_EQ(t, 501);
}

TEST_F(ReferenceClock, RefusesBadAdviseArguments) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle semaphore(CreateSemaphoreW(nullptr, 0, 10, nullptr));
  DWORD_PTR cookie = 7;
  // A null cookie pointer is refused before anything else is checked.
  EXPECT_EQ(clock_->AdviseTime(10, 10, event.as_param(), nullptr), E_POINTER);
  EXPECT_EQ(clock_->AdvisePeriodic(10, 10, semaphore.as_param(), nullptr), E_POINTER);

  struct Case {
    REFERENCE_TIME a, b;
    bool periodic, null_handle;
  };
  // The one-shot cases have a base plus stream time of zero or less, a null event, or a sum past
  // MAX_TIME. The periodic cases have a start or period of zero or less, a null semaphore, or a
  // start at MAX_TIME.
  const Case cases[] = {
      {0, 0, false, false},         {-10, 5, false, false}, {10, 10, false, true},
      {MAX_TIME, 10, false, false}, {0, 10, true, false},   {10, 0, true, false},
      {10, -1, true, false},        {10, 10, true, true},   {MAX_TIME, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    // Reset before each call, so the check below shows that a refused advise writes 0 to the
    // cookie.
    cookie = 7;
    const HRESULT hr =
        c.periodic ? clock_->AdvisePeriodic(c.a, c.b, c.null_handle ? 0 : semaphore.as_param(), &cookie)
                   : clock_->AdviseTime(c.a, c.b, c.null_handle ? 0 : event.as_param(), &cookie);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
  }
  // An unknown cookie is not an error; it answers S_FALSE.
  EXPECT_EQ(clock_->Unadvise(12345), S_FALSE);
}

TEST_F(ReferenceClock, AdviseTimeSignalsAtBasePlusStreamTimeOnce) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD_PTR cookie = 0;
  // Due at base plus stream time: 1000 + 500 = 1500.
  ASSERT_EQ(clock_->AdviseTime(1000, 500, event.as_param(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);

  // The marker at 1499 has fired, so an unsignalled event here proves the advise does not fire
  // early.
  AdvanceTo(1499);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  AdvanceTo(1500);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  // Fired and gone.
  EXPECT_EQ(clock_->Unadvise(cookie), S_FALSE);
  // A fired one-shot advise leaves the schedule empty.
  EXPECT_EQ(clock_->GetSchedule()->GetAdviseCount(), 0u);
}

TEST_F(ReferenceClock, AdviseTimeAlreadyPastSignalsAtOnce) {
  clock_->Set(10000);
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD_PTR cookie = 0;
  // 5000 is already behind the clock at 10000, so the event is signalled without moving time.
  ASSERT_EQ(clock_->AdviseTime(5000, 0, event.as_param(), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event.get(), kBound), WAIT_OBJECT_0);
}

TEST_F(ReferenceClock, UnadvisedRequestNeverFires) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock_->AdviseTime(2000, 0, event.as_param(), &cookie), S_OK);
  // Removal succeeds once; the second call finds nothing.
  EXPECT_EQ(clock_->Unadvise(cookie), S_OK);
  EXPECT_EQ(clock_->Unadvise(cookie), S_FALSE);
  AdvanceTo(3000);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(ReferenceClock, AdvisePeriodicReleasesAtStartAndOncePerPeriodOfSimulatedTime) {
  Handle semaphore(CreateSemaphoreW(nullptr, 0, 1000, nullptr));
  DWORD_PTR cookie = 0;
  // The first release is at 1000, then one every 100.
  ASSERT_EQ(clock_->AdvisePeriodic(1000, 100, semaphore.as_param(), &cookie), S_OK);

  struct Step {
    REFERENCE_TIME time;
    int releases;
  };
  // 1350 collects three releases for 1100, 1200 and 1300, and 1400 one more. 2000 collects 1500
  // through 2000, six in all.
  const Step steps[] = {
      {999, 0},                         // before the start
      {1000, 1},                        // the start itself
      {1050, 0}, {1099, 0}, {1350, 3},  // 1100, 1200, 1300: a late look still counts every period
      {1400, 1}, {2000, 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "time " << s.time);
    AdvanceTo(s.time);
    EXPECT_EQ(TakeAll(semaphore.get()), s.releases);
  }

  // After Unadvise, no release comes however far time moves.
  EXPECT_EQ(clock_->Unadvise(cookie), S_OK);
  AdvanceTo(5000);
  EXPECT_EQ(TakeAll(semaphore.get()), 0);
}

TEST_F(ReferenceClock, SetTimeDeltaMovesTheDefaultPrivateTime) {
  // The base private time (not the test's): a delta shows at once, without waiting for real time.
  HRESULT hr = S_OK;
  // The base clock, with no override, gives real time. The test only requires the delta of 10 *
  // UNITS to show at once.
  auto* plain = new CBaseReferenceClock(nullptr, nullptr, &hr);
  plain->NonDelegatingAddRef();
  const REFERENCE_TIME before = plain->GetPrivateTime();
  ASSERT_EQ(plain->SetTimeDelta(10 * UNITS), S_OK);
  EXPECT_GE(plain->GetPrivateTime() - before, 10 * UNITS);
  plain->NonDelegatingRelease();
}

TEST(SystemClock, IsAReferenceClockWithItsClassIdAndFiresRealAdvises) {
  HRESULT hr = E_FAIL;
  CUnknown* object = CSystemClock::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  object->NonDelegatingAddRef();
  com::ComPtr<IReferenceClock> clock;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IReferenceClock,
                                                reinterpret_cast<void**>(clock.ReleaseAndGetAddressOf())),
            S_OK);
  // The reference taken by the QueryInterface into clock keeps the object alive past this release.
  object->NonDelegatingRelease();

  com::ComPtr<IPersist> persist;
  ASSERT_EQ(clock->QueryInterface(IID_IPersist, reinterpret_cast<void**>(persist.ReleaseAndGetAddressOf())),
            S_OK);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SystemClock);
  persist.Reset();

  com::ComPtr<IReferenceClockTimerControl> control;
  ASSERT_EQ(clock->QueryInterface(IID_IReferenceClockTimerControl,
                                  reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())),
            S_OK);
  REFERENCE_TIME resolution = -1;
  ASSERT_EQ(control->SetDefaultTimerResolution(10000), S_OK);
  ASSERT_EQ(control->GetDefaultTimerResolution(&resolution), S_OK);
  EXPECT_EQ(resolution, 10000);
  control.Reset();

  REFERENCE_TIME first = 0, second = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&first)));
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&second)));
  EXPECT_GE(second, first);

  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD_PTR cookie = 0;
  // Due 20 ms after second. The check on after shows the event fired no earlier than that.
  ASSERT_EQ(clock->AdviseTime(second, 20 * (UNITS / MILLISECONDS), event.as_param(), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event.get(), kBound), WAIT_OBJECT_0);
  REFERENCE_TIME after = 0;
  clock->GetTime(&after);
  EXPECT_GE(after, second + 20 * (UNITS / MILLISECONDS));

  // Released with a request still pending: the thread goes with the clock.
  Handle semaphore(CreateSemaphoreW(nullptr, 0, 10, nullptr));
  // Pending when the last reference goes; ObjectsActive reaching 0 shows the clock was deleted
  // with it.
  ASSERT_EQ(clock->AdvisePeriodic(after + UNITS, UNITS, semaphore.as_param(), &cookie), S_OK);
  clock.Reset();
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

}  // namespace
