// CBaseFilter (through CSource and a sink): state changes reaching the connected pins, the
// clock, graph membership and events, pin lookup and enumeration, null out-pointers.

#include <gtest/gtest.h>

#include "graph_fixtures.h"

namespace {

using fixtures::EventGraph;
using fixtures::NumberSource;
using fixtures::NumberStream;

// A clock whose time the test sets.
class ManualClock : public IReferenceClock {
 public:
  // The value GetTime reports; tests assign it to move the clock.
  REFERENCE_TIME now = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Counts references but never deletes, because the clock lives on the test's stack; refs starts
  // at 1 for that owner, so tests can see exactly how many references the filter holds.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
    *t = now;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
  ULONG refs = 1;
};

class BaseFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records the live object count before the filter exists, so TearDown can check that every
    // CBaseObject made during the test was freed again.
    baseline_ = CBaseObject::ObjectsActive();
    HRESULT hr = S_OK;
    source_ = new NumberSource(&hr);
    // The test holds this one reference; TearDown's Release drops it, and the filter must be gone
    // by the leak check.
    source_->AddRef();
    ASSERT_EQ(hr, S_OK);
  }
  void TearDown() override {
    source_->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline_) << "objects leaked";
  }
  LONG baseline_ = 0;
  NumberSource* source_ = nullptr;
};

TEST_F(BaseFilter, StateFollowsTheCalls) {
  FILTER_STATE state;
  ASSERT_EQ(source_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(source_->Run(5), S_OK);  // Run from Stopped passes through Pause
  ASSERT_EQ(source_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(source_->Pause(), S_OK);
  ASSERT_EQ(source_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  ASSERT_EQ(source_->Stop(), S_OK);
  ASSERT_EQ(source_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(source_->GetState(0, nullptr), E_POINTER);
}

TEST_F(BaseFilter, ClockIsHeldAndGivesStreamTime) {
  ManualClock clock;
  CRefTime streamTime;
  EXPECT_EQ(source_->StreamTime(streamTime), VFW_E_NO_CLOCK);
  ASSERT_EQ(source_->SetSyncSource(&clock), S_OK);
  // SetSyncSource takes its own reference, so refs goes from the test's 1 to 2, and back to 1 once
  // the clock is replaced by null.
  EXPECT_EQ(clock.refs, 2u);
  IReferenceClock* got = nullptr;
  ASSERT_EQ(source_->GetSyncSource(&got), S_OK);
  EXPECT_EQ(got, &clock);
  // GetSyncSource AddRefs the clock it returns, so this Release balances it.
  got->Release();
  EXPECT_EQ(source_->GetSyncSource(nullptr), E_POINTER);

  ASSERT_EQ(source_->Run(1000), S_OK);
  clock.now = 4000;
  ASSERT_EQ(source_->StreamTime(streamTime), S_OK);
  // Run(1000) makes 1000 the stream start; with the clock at 4000, stream time is 4000 - 1000 =
  // 3000.
  EXPECT_EQ(static_cast<REFERENCE_TIME>(streamTime), 3000);
  ASSERT_EQ(source_->Stop(), S_OK);

  ASSERT_EQ(source_->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(clock.refs, 1u);
}

TEST_F(BaseFilter, GraphMembershipNameAndEvents) {
  EventGraph graph;
  EXPECT_EQ(source_->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);  // no graph yet
  ASSERT_EQ(source_->JoinFilterGraph(&graph, u"numbers"), S_OK);
  FILTER_INFO info;
  ASSERT_EQ(source_->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"numbers");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  // QueryFilterInfo AddRefs pGraph, and the caller must release it.
  info.pGraph->Release();

  ASSERT_EQ(source_->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  ASSERT_EQ(source_->NotifyEvent(EC_ERRORABORT, E_FAIL, 7), S_OK);
  const auto events = graph.Events();
  ASSERT_EQ(events.size(), 2u);
  // EC_COMPLETE names the filter that sends it.
  EXPECT_EQ(events[0].param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(source_)));
  // EC_ERRORABORT passes its second parameter through unchanged, unlike EC_COMPLETE.
  EXPECT_EQ(events[1].param2, 7);

  // Leaving the graph clears both the stored name and the graph pointer, and events go back to
  // E_NOTIMPL.
  ASSERT_EQ(source_->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(source_->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(source_->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
}

TEST_F(BaseFilter, IdentityInterfacesAndClassId) {
  // Each identity interface is reachable, and each returned pointer carries a reference that must
  // be released.
  for (const IID* iid : {&IID_IUnknown, &IID_IPersist, &IID_IMediaFilter, &IID_IBaseFilter}) {
    IUnknown* face = nullptr;
    ASSERT_EQ(source_->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
    face->Release();
  }
  IUnknown* none = nullptr;
  EXPECT_EQ(source_->QueryInterface(IID_IPin, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  // A refused query also nulls the out-pointer.
  EXPECT_EQ(none, nullptr);
  CLSID clsid;
  ASSERT_EQ(source_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, GUID_NULL);
  EXPECT_EQ(source_->GetClassID(nullptr), E_POINTER);
  LPWSTR vendor = nullptr;
  EXPECT_EQ(source_->QueryVendorInfo(&vendor), E_NOTIMPL);
  EXPECT_EQ(source_->EnumPins(nullptr), E_POINTER);
  EXPECT_EQ(source_->FindPin(u"1", nullptr), E_POINTER);
  EXPECT_EQ(source_->QueryFilterInfo(nullptr), E_POINTER);
}

TEST_F(BaseFilter, PinReferencesKeepTheFilterAlive) {
  IPin* pin = nullptr;
  ASSERT_EQ(source_->FindPin(u"1", &pin), S_OK);
  source_->Release();  // the test's reference goes; the pin's keeps the filter
  PIN_DIRECTION dir;
  EXPECT_EQ(pin->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  source_->AddRef();
  pin->Release();
}

TEST_F(BaseFilter, PinEnumeratorFollowsPinChanges) {
  IEnumPins* pins = nullptr;
  ASSERT_EQ(source_->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // Three asked for with only one pin gives S_FALSE and a fetched count of 1.
  ASSERT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], static_cast<IPin*>(source_->stream));
  // Pins come out of the enumerator AddRef'd.
  got[0]->Release();

  // A second pin: the enumerator is out of date until Reset.
  HRESULT hr = S_OK;
  // Constructing a stream on the filter attaches it as a second pin, which puts any existing
  // enumerator out of date.
  auto* second = new NumberStream(&hr, source_);
  EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  IEnumPins* clone = nullptr;
  EXPECT_EQ(pins->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(pins->Reset(), S_OK);
  // After Reset, Skip(1) passes the first pin, so Next yields the second; a further Skip past the
  // end gives S_FALSE.
  EXPECT_EQ(pins->Skip(1), S_OK);
  ASSERT_EQ(pins->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0], static_cast<IPin*>(second));
  got[0]->Release();
  EXPECT_EQ(pins->Skip(1), S_FALSE);

  LPWSTR id = nullptr;
  ASSERT_EQ(second->QueryId(&id), S_OK);
  // The second pin's id is "2"; the string belongs to the caller, who frees it with CoTaskMemFree.
  EXPECT_EQ(std::u16string(id), u"2");
  CoTaskMemFree(id);

  delete second;  // takes itself out of the filter
  EXPECT_EQ(source_->GetPinCount(), 1);
  // Removing a pin also puts the enumerator out of date, so even Skip(0) is refused.
  EXPECT_EQ(pins->Skip(0), VFW_E_ENUM_OUT_OF_SYNC);
  pins->Release();
}

}  // namespace
