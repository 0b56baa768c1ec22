// CUnknown and CBaseObject: reference counting, QueryInterface rules, aggregation, and the live
// object count that DllCanUnloadNow reads.
#include <streams.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

DEFINE_GUID(IID_ITestValue, 0x6D1C2E3A, 0x1B55, 0x4C2E, 0x9A, 0x11, 0x52, 0x3E, 0x8F, 0x01, 0x22, 0x34);
struct ITestValue : IUnknown {
  STDMETHOD_(int, Value)() PURE;
};

}  // namespace
COM_DECLARE_IID(ITestValue, IID_ITestValue);

namespace {

// An object with one interface, aggregatable like any base-class object.
class ValueObject : public CUnknown, public ITestValue {
 public:
  ValueObject(LPUNKNOWN outer, int value, bool* destroyed = nullptr)
      : CUnknown(NAME("value object"), outer), value_(value), destroyed_(destroyed) {}
  ~ValueObject() override {
    if (destroyed_) *destroyed_ = true;
  }

  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestValue) return GetInterface(static_cast<ITestValue*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(int) Value() override { return value_; }

  LONG RefCount() const { return m_cRef; }

 private:
  int value_;
  bool* destroyed_;
};

// An outer object that aggregates a ValueObject and exposes its interface as its own.
class Outer : public CUnknown {
 public:
  explicit Outer(bool* inner_destroyed) : CUnknown(NAME("outer"), nullptr) {
    inner_ = new ValueObject(GetOwner(), 7, inner_destroyed);
    // The outer holds the inner through the inner's own (non-delegating) IUnknown.
    inner_->NonDelegatingQueryInterface(IID_PPV_ARGS(&inner_unknown_));
  }
  ~Outer() override { inner_unknown_->Release(); }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestValue) return inner_->NonDelegatingQueryInterface(riid, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  IUnknown* inner_unknown() { return inner_unknown_; }
  ValueObject* inner() { return inner_; }
  LONG RefCount() const { return m_cRef; }

 private:
  ValueObject* inner_;
  IUnknown* inner_unknown_ = nullptr;
};

// Takes and drops a reference to itself while being destroyed, as teardown code sometimes does.
class SelfTouchingObject : public CUnknown {
 public:
  SelfTouchingObject() : CUnknown(NAME("self toucher"), nullptr) {}
  ~SelfTouchingObject() override {
    NonDelegatingAddRef();
    NonDelegatingRelease();
  }
};

TEST(CUnknown, CountStartsAtZeroAndTheLastReleaseDeletes) {
  const LONG before = CBaseObject::ObjectsActive();
  bool destroyed = false;
  auto* object = new ValueObject(nullptr, 3, &destroyed);
  EXPECT_EQ(object->RefCount(), 0);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

  EXPECT_EQ(object->AddRef(), 1u);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(CUnknown, QueryInterfaceFollowsTheComRules) {
  com::ComPtr<ITestValue> value;
  {
    auto* object = new ValueObject(nullptr, 5);
    ASSERT_EQ(object->QueryInterface(IID_PPV_ARGS(value.ReleaseAndGetAddressOf())), S_OK);
  }
  EXPECT_EQ(value->Value(), 5);

  // A null out-pointer, an unknown interface (out-pointer cleared), and IUnknown's identity.
  EXPECT_EQ(value->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  void* other = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(value->QueryInterface(IID_IBaseFilter, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  com::ComPtr<IUnknown> a, b;
  ASSERT_EQ(value->QueryInterface(IID_PPV_ARGS(a.ReleaseAndGetAddressOf())), S_OK);
  ASSERT_EQ(a->QueryInterface(IID_PPV_ARGS(b.ReleaseAndGetAddressOf())), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  com::ComPtr<ITestValue> back;
  ASSERT_EQ(a.As(std::addressof(back)), S_OK);
  EXPECT_EQ(back.Get(), value.Get());
}

TEST(CUnknown, AggregatedObjectDelegatesToItsOuter) {
  const LONG before = CBaseObject::ObjectsActive();
  bool inner_destroyed = false;
  auto* outer = new Outer(&inner_destroyed);
  EXPECT_EQ(outer->inner()->GetOwner(), outer->GetOwner());
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);

  com::ComPtr<IUnknown> outer_unknown;
  ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_PPV_ARGS(outer_unknown.ReleaseAndGetAddressOf())), S_OK);

  // The inner's interface is reached through the outer and counts on the outer.
  com::ComPtr<ITestValue> value;
  ASSERT_EQ(outer_unknown.As(std::addressof(value)), S_OK);
  EXPECT_EQ(value->Value(), 7);
  EXPECT_EQ(outer->RefCount(), 2);
  EXPECT_EQ(outer->inner()->RefCount(), 1);

  // Asking the inner's public face for IUnknown gives the outer's identity.
  com::ComPtr<IUnknown> identity;
  ASSERT_EQ(value->QueryInterface(IID_PPV_ARGS(identity.ReleaseAndGetAddressOf())), S_OK);
  EXPECT_EQ(identity.Get(), outer_unknown.Get());
  identity.Reset();

  // The inner's own IUnknown is a different object and answers for the inner alone.
  IUnknown* inner_own = outer->inner_unknown();
  EXPECT_NE(inner_own, outer_unknown.Get());
  com::ComPtr<IUnknown> inner_identity;
  ASSERT_EQ(inner_own->QueryInterface(IID_PPV_ARGS(inner_identity.ReleaseAndGetAddressOf())), S_OK);
  EXPECT_EQ(inner_identity.Get(), inner_own);
  EXPECT_EQ(outer->inner()->RefCount(), 2);
  inner_identity.Reset();

  value.Reset();
  EXPECT_FALSE(inner_destroyed);
  outer_unknown.Reset();
  EXPECT_TRUE(inner_destroyed);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(CUnknown, ReferencesTakenDuringDestructionDoNotDeleteTwice) {
  const LONG before = CBaseObject::ObjectsActive();
  auto* object = new SelfTouchingObject;
  object->NonDelegatingAddRef();
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(CBaseObject, CountsEveryLiveObjectWhateverItsNameType) {
  const LONG before = CBaseObject::ObjectsActive();
  {
    CBaseObject narrow("narrow");
    CBaseObject wide(u"wide");
    CBaseObject unnamed(static_cast<const char*>(nullptr));
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 3);
  }
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(GetInterface, HandsOutAReferenceOrRefusesANullSlot) {
  auto* object = new ValueObject(nullptr, 1);
  object->AddRef();
  void* out = nullptr;
  EXPECT_EQ(GetInterface(static_cast<ITestValue*>(object), nullptr), E_POINTER);
  EXPECT_EQ(GetInterface(static_cast<ITestValue*>(object), &out), S_OK);
  EXPECT_EQ(out, static_cast<ITestValue*>(object));
  EXPECT_EQ(object->RefCount(), 2);
  object->Release();
  object->Release();
}

}  // namespace
