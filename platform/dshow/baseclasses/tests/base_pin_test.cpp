// Pin connection as CBasePin/CBaseOutputPin/CBaseInputPin run it: the order of the hooks, the
// order in which types are tried, refusals, allocator agreement, the media-type enumerator and
// the null out-pointer checks.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graph_fixtures.h"

namespace {

using fixtures::MakeType;
using fixtures::RecordingSink;

// Maps the four subtypes these tests use to short names for the hook log and for readable failure
// output; any other GUID becomes "other".
std::string SubtypeName(const GUID& g) {
  if (g == MEDIASUBTYPE_RGB24) return "RGB24";
  if (g == MEDIASUBTYPE_RGB32) return "RGB32";
  if (g == MEDIASUBTYPE_RGB565) return "RGB565";
  if (g == MEDIASUBTYPE_RGB555) return "RGB555";
  return "other";
}

// An output pin that records its hooks and what allocator it was given.
class ProbeOutputPin : public CBaseOutputPin {
 public:
  // Appends each hook call to the log vector held by ProbeSource; the pin is named "Out".
  ProbeOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, std::vector<std::string>* log)
      : CBaseOutputPin("ProbeOutputPin", filter, lock, phr, u"Out"), log_(log) {}

  // Types GetMediaType hands out by position, used both by the enumerator and by type negotiation.
  std::vector<CMediaType> offered;
  // Types CheckMediaType accepts by full equality; an empty list refuses every type.
  std::vector<CMediaType> accepted;
  // Returned by CompleteConnect once the base class succeeds, so a test can make the last
  // connection step fail.
  HRESULT completeResult = S_OK;
  // DecideBufferSize fails for the first allocator it sees when set.
  bool refuseFirstAllocator = false;
  // Every allocator DecideBufferSize was given, in call order.
  std::vector<IMemAllocator*> allocatorsSeen;
  // Sets the base-class flag that makes negotiation try this pin's own types before the peer's.
  void TryMyTypesFirst(bool mine) { m_bTryMyTypesFirst = mine; }
  // Copy of the last request DecideBufferSize received.
  ALLOCATOR_PROPERTIES requestSeen{};

  HRESULT CheckConnect(IPin* pin) override {
    log_->push_back("out.CheckConnect");
    // Logs before deferring to the base check, so each attempt appears in the log even when the
    // base class refuses it.
    return CBaseOutputPin::CheckConnect(pin);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    log_->push_back("out.CheckMediaType " + SubtypeName(mt->subtype));
    // CMediaType equality compares the whole type, so a type differing in any field is refused.
    for (const CMediaType& a : accepted)
      if (a == *mt) return S_OK;
    return E_FAIL;
  }
  HRESULT SetMediaType(const CMediaType* mt) override {
    log_->push_back("out.SetMediaType " + SubtypeName(mt->subtype));
    return CBaseOutputPin::SetMediaType(mt);
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    // A negative position is invalid; a position past the list ends enumeration with
    // VFW_S_NO_MORE_ITEMS.
    if (i < 0) return E_INVALIDARG;
    if (i >= static_cast<int>(offered.size())) return VFW_S_NO_MORE_ITEMS;
    *mt = offered[i];
    return S_OK;
  }
  HRESULT CompleteConnect(IPin* pin) override {
    log_->push_back("out.CompleteConnect");
    HRESULT hr = CBaseOutputPin::CompleteConnect(pin);
    // A base-class failure takes priority; otherwise the injected completeResult is returned.
    return FAILED(hr) ? hr : completeResult;
  }
  HRESULT BreakConnect() override {
    // Logged so tests can pair each CheckConnect with the BreakConnect that undoes it.
    log_->push_back("out.BreakConnect");
    return CBaseOutputPin::BreakConnect();
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    allocatorsSeen.push_back(alloc);
    requestSeen = *request;
    // When set, refuses only the first call, so the second allocator offered is accepted.
    if (refuseFirstAllocator && allocatorsSeen.size() == 1) return E_FAIL;
    // Asks for 3 buffers of 64 bytes aligned to 16; the tests read these numbers back from the
    // allocator and from delivered samples.
    ALLOCATOR_PROPERTIES want{3, 64, 16, 0};
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(&want, &actual);
  }

  std::vector<std::string>* log_;
};

class ProbeSource : public CBaseFilter {
 public:
  // The filter's own lock is shared by CBaseFilter and the pin.
  explicit ProbeSource(HRESULT* phr) : CBaseFilter("ProbeSource", nullptr, &lock_, GUID_NULL) {
    pin = new ProbeOutputPin(this, &lock_, phr, &log);
  }
  // The filter owns its single pin and deletes it.
  ~ProbeSource() override { delete pin; }
  int GetPinCount() override { return 1; }
  // Exactly one pin at index 0; any other index yields null.
  CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }
  // Writes the base-class state directly, without running the Run, Pause or Stop code, so state
  // rules on connecting and disconnecting can be tested alone.
  void SetStateForTest(FILTER_STATE s) { m_State = s; }

  std::vector<std::string> log;
  ProbeOutputPin* pin;

 private:
  CCritSec lock_;
};

class PinConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records the live object count so TearDown can detect leaks.
    baseline_ = CBaseObject::ObjectsActive();
    HRESULT hr = S_OK;
    source_ = new ProbeSource(&hr);
    source_->AddRef();
    sink_ = new RecordingSink(&hr);
    sink_->AddRef();
    // Checked once after both constructors, which share hr.
    ASSERT_EQ(hr, S_OK);
    out_ = source_->pin;
    in_ = sink_->pin;
  }
  void TearDown() override {
    // Both ends are disconnected separately, because disconnecting one pin leaves its peer
    // connected.
    out_->Disconnect();
    in_->Disconnect();
    source_->Release();
    sink_->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline_) << "objects leaked";
  }

  LONG baseline_ = 0;
  ProbeSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  ProbeOutputPin* out_ = nullptr;
  fixtures::RecordingPin* in_ = nullptr;
};

TEST_F(PinConnection, RunsTheHooksInTheDocumentedOrder) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  // A null type lets the pins negotiate the type themselves.
  ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  EXPECT_EQ(source_->log, (std::vector<std::string>{"out.CheckConnect", "out.CheckMediaType RGB24",
                                                    "out.SetMediaType RGB24", "out.CompleteConnect"}));
  // The peer's part came between SetMediaType and CompleteConnect.
  EXPECT_EQ(in_->log, (std::vector<std::string>{"CheckMediaType", "CompleteConnect"}));
  EXPECT_TRUE(out_->IsConnected());
  EXPECT_EQ(out_->GetConnected(), static_cast<IPin*>(in_));
  EXPECT_EQ(in_->GetConnected(), static_cast<IPin*>(out_));
}

TEST_F(PinConnection, TriesThePeersTypesFirstThenItsOwn) {
  struct Case {
    const char* name;
    bool tryMineFirst;
    std::vector<GUID> inputOffers;
    std::vector<GUID> outputOffers;
    std::vector<GUID> outputAccepts;
    GUID expected;
  };
  // With tryMineFirst false, the input pin's offers come first: in case one, RGB565 is refused and
  // RGB24 wins over the output's RGB32. In case two, the peer's RGB565 and the output's RGB555 are
  // refused, leaving RGB32. In case three, the output's RGB32 is tried first.
  const std::vector<Case> cases = {
      {"peer's first acceptable",
       false,
       {MEDIASUBTYPE_RGB565, MEDIASUBTYPE_RGB24},
       {MEDIASUBTYPE_RGB32},
       {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32},
       MEDIASUBTYPE_RGB24},
      {"own when the peer's all fail",
       false,
       {MEDIASUBTYPE_RGB565},
       {MEDIASUBTYPE_RGB555, MEDIASUBTYPE_RGB32},
       {MEDIASUBTYPE_RGB32},
       MEDIASUBTYPE_RGB32},
      {"own first when asked",
       true,
       {MEDIASUBTYPE_RGB24},
       {MEDIASUBTYPE_RGB32},
       {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32},
       MEDIASUBTYPE_RGB32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from unconnected pins and fresh lists; TearDown disconnects after the last
    // one.
    out_->Disconnect();
    in_->Disconnect();
    out_->offered.clear();
    out_->accepted.clear();
    in_->offered.clear();
    for (const GUID& g : c.inputOffers) in_->offered.push_back(MakeType(g));
    for (const GUID& g : c.outputOffers) out_->offered.push_back(MakeType(g));
    for (const GUID& g : c.outputAccepts) out_->accepted.push_back(MakeType(g));
    out_->TryMyTypesFirst(c.tryMineFirst);
    ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
    // Compared by name so a failure prints a readable subtype.
    EXPECT_EQ(SubtypeName(out_->CurrentMediaType().subtype), SubtypeName(c.expected));
    EXPECT_EQ(SubtypeName(in_->CurrentMediaType().subtype), SubtypeName(c.expected));
  }
}

TEST_F(PinConnection, PartialTypeLimitsTheCandidates) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB32), MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  CMediaType partial(&MEDIATYPE_Video);
  partial.SetSubtype(&MEDIASUBTYPE_RGB24);  // no format type: partially specified
  ASSERT_EQ(out_->Connect(in_, &partial), S_OK);
  EXPECT_EQ(out_->CurrentMediaType().subtype, MEDIASUBTYPE_RGB24);
  // Only candidates matching the partial type are tried, so RGB32 never reaches CheckMediaType or
  // SetMediaType.
  for (const std::string& entry : source_->log) EXPECT_EQ(entry.find("RGB32"), std::string::npos) << entry;
}

TEST_F(PinConnection, RefusalsNameWhatWentWrong) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  // The sink takes only RGB32 while the source offers and accepts only RGB24, so no common type
  // exists.
  in_->accepted = {MakeType(MEDIASUBTYPE_RGB32)};

  // No type both sides take.
  EXPECT_EQ(out_->Connect(in_, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // One complete type, refused by the receiving pin.
  const CMediaType rgb24 = MakeType(MEDIASUBTYPE_RGB24);
  EXPECT_EQ(out_->Connect(in_, &rgb24), VFW_E_TYPE_NOT_ACCEPTED);
  // ...and by the connecting pin itself, directly.
  const CMediaType rgb32 = MakeType(MEDIASUBTYPE_RGB32);
  EXPECT_EQ(out_->Connect(in_, &rgb32), VFW_E_TYPE_NOT_ACCEPTED);
  // Called straight on the input pin, ReceiveConnection still checks the type and refuses RGB24.
  EXPECT_EQ(in_->ReceiveConnection(out_, &rgb24), VFW_E_TYPE_NOT_ACCEPTED);

  EXPECT_FALSE(out_->IsConnected());
  EXPECT_FALSE(in_->IsConnected());
  // Every failed attempt after CheckConnect was undone with BreakConnect.
  int checks = 0;
  int breaks = 0;
  for (const std::string& entry : source_->log) {
    checks += entry == "out.CheckConnect";
    breaks += entry == "out.BreakConnect";
  }
  EXPECT_EQ(checks, breaks);
}

TEST_F(PinConnection, FailedCompleteConnectDisconnectsThePeer) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  out_->completeResult = E_OUTOFMEMORY;
  // The injected failure comes back unchanged.
  EXPECT_EQ(out_->Connect(in_, nullptr), E_OUTOFMEMORY);
  EXPECT_FALSE(out_->IsConnected());
  EXPECT_FALSE(in_->IsConnected());
  // BreakConnect ran last on both ends, so the half-made connection was undone on each side.
  EXPECT_EQ(source_->log.back(), "out.BreakConnect");
  EXPECT_EQ(in_->log.back(), "BreakConnect");
}

TEST_F(PinConnection, ConnectionRulesOnState) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  EXPECT_EQ(out_->Connect(nullptr, nullptr), E_POINTER);
  ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  // A second connect fails while connected, from either side.
  EXPECT_EQ(out_->Connect(in_, nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(in_->ReceiveConnection(out_, &out_->offered[0]), VFW_E_ALREADY_CONNECTED);

  source_->SetStateForTest(State_Running);
  // Disconnect needs the filter stopped; Running is refused.
  EXPECT_EQ(out_->Disconnect(), VFW_E_NOT_STOPPED);
  source_->SetStateForTest(State_Stopped);
  EXPECT_EQ(out_->Disconnect(), S_OK);
  // Disconnecting an unconnected pin gives S_FALSE, while the input pin stays connected until it
  // is disconnected itself.
  EXPECT_EQ(out_->Disconnect(), S_FALSE);
  EXPECT_EQ(in_->Disconnect(), S_OK);

  source_->SetStateForTest(State_Paused);
  // Connecting also needs Stopped; Paused is refused.
  EXPECT_EQ(out_->Connect(in_, nullptr), VFW_E_NOT_STOPPED);
  // Put back to Stopped so TearDown's disconnects are allowed.
  source_->SetStateForTest(State_Stopped);
}

TEST_F(PinConnection, PinsOfOneDirectionDoNotConnect) {
  HRESULT hr = S_OK;
  auto* other = new RecordingSink(&hr);
  other->AddRef();
  in_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  EXPECT_EQ(in_->Connect(other->pin, nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_FALSE(in_->IsConnected());
  other->Release();
}

TEST_F(PinConnection, AllocatorAgreementPrefersTheInputPinsAllocator) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  IMemAllocator* inputsOwn = nullptr;
  // Taken before connecting so it can be compared with the allocator offered to the output pin;
  // this reference is released at the end.
  ASSERT_EQ(in_->GetAllocator(&inputsOwn), S_OK);
  ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  ASSERT_EQ(out_->allocatorsSeen.size(), 1u);
  // The input pin's allocator is offered first and, once accepted, kept in m_pAllocator.
  EXPECT_EQ(out_->allocatorsSeen[0], inputsOwn);
  EXPECT_EQ(out_->m_pAllocator, inputsOwn);
  // The input pin was told, and it reports the same allocator back.
  IMemAllocator* now = nullptr;
  ASSERT_EQ(in_->GetAllocator(&now), S_OK);
  EXPECT_EQ(now, inputsOwn);
  // No requirements from the input pin: an alignment of 1 is filled in.
  EXPECT_EQ(out_->requestSeen.cbAlign, 1);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(now->GetProperties(&props), S_OK);
  // These are the numbers DecideBufferSize asked for.
  EXPECT_EQ(props.cBuffers, 3);
  EXPECT_EQ(props.cbBuffer, 64);
  EXPECT_EQ(props.cbAlign, 16);
  now->Release();
  inputsOwn->Release();
}

TEST_F(PinConnection, AllocatorAgreementFallsBackToTheOutputPinsOwn) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  out_->refuseFirstAllocator = true;
  IMemAllocator* inputsOwn = nullptr;
  ASSERT_EQ(in_->GetAllocator(&inputsOwn), S_OK);
  ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  // Refusing the first allocator makes a second, different one be offered; the output pin keeps it
  // and passes it to the input pin.
  ASSERT_EQ(out_->allocatorsSeen.size(), 2u);
  EXPECT_EQ(out_->allocatorsSeen[0], inputsOwn);
  EXPECT_NE(out_->allocatorsSeen[1], inputsOwn);
  EXPECT_EQ(out_->m_pAllocator, out_->allocatorsSeen[1]);
  IMemAllocator* now = nullptr;
  ASSERT_EQ(in_->GetAllocator(&now), S_OK);
  EXPECT_EQ(now, out_->m_pAllocator);
  now->Release();
  inputsOwn->Release();
}

TEST_F(PinConnection, ActivationCommitsAndStopDecommitsTheAllocator) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  IMediaSample* sample = nullptr;
  // Connected but stopped, the allocator is not committed, so no buffer can be had.
  EXPECT_EQ(out_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(source_->Pause(), S_OK);
  ASSERT_EQ(out_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Pause committed the allocator, and the sample has the 64 bytes DecideBufferSize set.
  EXPECT_EQ(sample->GetSize(), 64);
  sample->Release();
  ASSERT_EQ(source_->Stop(), S_OK);
  // Stop decommits the allocator again.
  EXPECT_EQ(out_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST_F(PinConnection, DeliveryWithoutAPeerSaysNotConnected) {
  EXPECT_EQ(out_->Deliver(nullptr), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out_->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out_->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out_->DeliverEndFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out_->DeliverNewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED);
  // Stream events travel downstream only.
  EXPECT_EQ(out_->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(out_->BeginFlush(), E_UNEXPECTED);
}

TEST_F(PinConnection, InputPinRefusesSamplesOutsideStreaming) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  ASSERT_EQ(source_->Pause(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(out_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // The sink is still stopped.
  EXPECT_EQ(out_->Deliver(sample), VFW_E_WRONG_STATE);
  ASSERT_EQ(sink_->Pause(), S_OK);
  EXPECT_EQ(out_->Deliver(sample), S_OK);
  ASSERT_EQ(in_->BeginFlush(), S_OK);
  // During a flush the sample is refused with S_FALSE; after EndFlush it is accepted again.
  EXPECT_EQ(out_->Deliver(sample), S_FALSE);
  ASSERT_EQ(in_->EndFlush(), S_OK);
  EXPECT_EQ(out_->Deliver(sample), S_OK);
  sample->Release();
  ASSERT_EQ(sink_->Stop(), S_OK);
  ASSERT_EQ(source_->Stop(), S_OK);
}

TEST_F(PinConnection, SampleWithARefusedTypeIsARuntimeError) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;
  in_->accepted = out_->offered;
  fixtures::EventGraph graph;
  ASSERT_EQ(sink_->JoinFilterGraph(&graph, u"sink"), S_OK);
  ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  ASSERT_EQ(source_->Pause(), S_OK);
  ASSERT_EQ(sink_->Pause(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(out_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  CMediaType other = MakeType(MEDIASUBTYPE_RGB565);
  // A type attached to a sample must be accepted by the input pin, and RGB565 is not in its list.
  ASSERT_EQ(sample->SetMediaType(&other), S_OK);
  EXPECT_EQ(out_->Deliver(sample), VFW_E_INVALIDMEDIATYPE);
  // The refusal sends one end-of-stream to the input pin and one EC_ERRORABORT to the graph, with
  // VFW_E_TYPE_NOT_ACCEPTED as its first parameter.
  EXPECT_EQ(in_->EndOfStreams(), 1);
  ASSERT_EQ(graph.Count(EC_ERRORABORT), 1);
  EXPECT_EQ(graph.Events()[0].param1, VFW_E_TYPE_NOT_ACCEPTED);
  // Until a flush or a stop, everything else is refused too.
  sample->SetMediaType(nullptr);
  EXPECT_EQ(out_->Deliver(sample), VFW_E_RUNTIME_ERROR);
  ASSERT_EQ(in_->BeginFlush(), S_OK);
  ASSERT_EQ(in_->EndFlush(), S_OK);
  // The flush clears the error state, so delivery works again.
  EXPECT_EQ(out_->Deliver(sample), S_OK);
  sample->Release();
  ASSERT_EQ(sink_->Stop(), S_OK);
  ASSERT_EQ(source_->Stop(), S_OK);
  // Leaves the graph before the stack EventGraph is destroyed.
  sink_->JoinFilterGraph(nullptr, nullptr);
}

TEST_F(PinConnection, InformationMethodsHandOutCallerOwnedCopies) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24)};
  out_->accepted = out_->offered;

  // A non-null junk value shows that ConnectedTo clears the out-pointer on failure.
  IPin* peer = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(out_->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  AM_MEDIA_TYPE mt;
  EXPECT_EQ(out_->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  // ConnectionMediaType clears the format pointer when not connected, so there is nothing to free.
  EXPECT_EQ(mt.pbFormat, nullptr);

  ASSERT_EQ(out_->Connect(in_, nullptr), S_OK);
  ASSERT_EQ(out_->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, static_cast<IPin*>(in_));
  // ConnectedTo AddRefs the peer.
  peer->Release();
  ASSERT_EQ(in_->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
  // The caller owns the copied type and frees its format block with FreeMediaType.
  FreeMediaType(mt);

  PIN_INFO info;
  ASSERT_EQ(out_->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(source_));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(std::u16string(info.achName), u"Out");
  // QueryPinInfo AddRefs the owning filter.
  info.pFilter->Release();

  EXPECT_EQ(in_->QueryAccept(&out_->offered[0]), S_OK);
  in_->accepted = {MakeType(MEDIASUBTYPE_RGB32)};
  // QueryAccept reports a refusal as S_FALSE rather than a failure code, and reads the accepted
  // list at call time.
  EXPECT_EQ(in_->QueryAccept(&out_->offered[0]), S_FALSE);
}

TEST_F(PinConnection, NullOutPointersAreRefused) {
  EXPECT_EQ(out_->ConnectedTo(nullptr), E_POINTER);
  EXPECT_EQ(out_->ConnectionMediaType(nullptr), E_POINTER);
  EXPECT_EQ(out_->QueryPinInfo(nullptr), E_POINTER);
  EXPECT_EQ(out_->QueryDirection(nullptr), E_POINTER);
  EXPECT_EQ(out_->QueryId(nullptr), E_POINTER);
  EXPECT_EQ(out_->EnumMediaTypes(nullptr), E_POINTER);
  EXPECT_EQ(out_->QueryInterface(IID_IPin, nullptr), E_POINTER);
  EXPECT_EQ(out_->ReceiveConnection(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(in_->GetAllocator(nullptr), E_POINTER);
  EXPECT_EQ(in_->Receive(nullptr), E_POINTER);
  EXPECT_EQ(out_->GetDeliveryBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);

  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(out_->EnumMediaTypes(&types), S_OK);
  // Enumerators check their out-arrays as well.
  EXPECT_EQ(types->Next(1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(types->Clone(nullptr), E_POINTER);
  types->Release();
  IEnumPins* pins = nullptr;
  ASSERT_EQ(source_->EnumPins(&pins), S_OK);
  EXPECT_EQ(pins->Next(1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
  pins->Release();
}

TEST_F(PinConnection, MediaTypeEnumeratorHandsOutCopiesAndNoticesChanges) {
  out_->offered = {MakeType(MEDIASUBTYPE_RGB24), MakeType(MEDIASUBTYPE_RGB32), MakeType(MEDIASUBTYPE_RGB565)};
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(out_->EnumMediaTypes(&types), S_OK);

  AM_MEDIA_TYPE* got[4] = {};
  ULONG fetched = 0;
  // Asking for more than one item without a fetched count is E_INVALIDARG.
  EXPECT_EQ(types->Next(2, got, nullptr), E_INVALIDARG);
  ASSERT_EQ(types->Next(2, got, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0]->subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(got[1]->subtype, MEDIASUBTYPE_RGB32);
  // Each fetched type is a separate allocation that the caller frees with DeleteMediaType.
  DeleteMediaType(got[0]);
  DeleteMediaType(got[1]);

  IEnumMediaTypes* clone = nullptr;
  ASSERT_EQ(types->Clone(&clone), S_OK);
  // With three types in all, only one is left after two, giving S_FALSE and a fetched count of 1.
  ASSERT_EQ(types->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0]->subtype, MEDIASUBTYPE_RGB565);
  DeleteMediaType(got[0]);
  // The clone stands where the original stood.
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0]->subtype, MEDIASUBTYPE_RGB565);
  DeleteMediaType(got[0]);
  clone->Release();

  ASSERT_EQ(types->Reset(), S_OK);
  // Skip(3) lands exactly on the end and succeeds; Skip(4) overshoots and gives S_FALSE.
  EXPECT_EQ(types->Skip(3), S_OK);
  ASSERT_EQ(types->Reset(), S_OK);
  EXPECT_EQ(types->Skip(4), S_FALSE);

  // Raising the type version puts the enumerator out of date until Reset.
  out_->IncrementTypeVersion();
  EXPECT_EQ(types->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Next(1, got, &fetched), S_OK);
  DeleteMediaType(got[0]);
  types->Release();
}

}  // namespace
