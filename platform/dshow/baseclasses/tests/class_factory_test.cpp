// The class factories a library's DllGetClassObject hands out for its factory templates, and the
// counting behind DllCanUnloadNow, exercised inside this program with a table of its own.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include <streams.h>

namespace {

// The class IDs differ only in their first field; CLSID_Missing has no entry in g_Templates, so
// lookups for it find nothing.
DEFINE_GUID(CLSID_Good, 0x7C0F0001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
DEFINE_GUID(CLSID_FailsWithObject, 0x7C0F0002, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66,
            0x66);
DEFINE_GUID(CLSID_Throws, 0x7C0F0003, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
DEFINE_GUID(CLSID_ReturnsNull, 0x7C0F0004, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
DEFINE_GUID(CLSID_Missing, 0x7C0F0005, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);

// Answers IPersist besides IUnknown; remembers the outer unknown it was made with.
class CThing : public CUnknown, public IPersist {
 public:
  explicit CThing(LPUNKNOWN outer) : CUnknown(NAME("Thing"), outer) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Only IPersist is added here; every other interface, IUnknown included, goes to CUnknown.
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetClassID(CLSID* pClassID) override {
    *pClassID = CLSID_Good;
    return S_OK;
  }
};

// These creation functions cover each outcome a factory must handle: a plain object, an object
// returned together with a failure code, a thrown exception and a null result; the tests expect
// the factory to return that failure code or E_OUTOFMEMORY and to leave no live object behind.
CUnknown* WINAPI CreateGood(LPUNKNOWN outer, HRESULT*) {
  return new CThing(outer);
}
CUnknown* WINAPI CreateFailsWithObject(LPUNKNOWN outer, HRESULT* phr) {
  *phr = VFW_E_NO_CLOCK;
  return new CThing(outer);
}
CUnknown* WINAPI CreateThrows(LPUNKNOWN, HRESULT*) {
  throw std::bad_alloc();
}
CUnknown* WINAPI CreateReturnsNull(LPUNKNOWN, HRESULT*) {
  return nullptr;
}

// Each init-routine call is appended in order, with its loading flag and class ID; the entry-point
// test clears the list before it runs.
std::vector<std::pair<BOOL, CLSID>> init_calls;
void WINAPI RecordInit(BOOL loading, const CLSID* clsid) {
  init_calls.emplace_back(loading, *clsid);
}

}  // namespace

// The table and its count have external linkage, outside the anonymous namespace, so the library
// code can find them by name; g_cTemplates must equal the entry count, 4. Only Good and Null carry
// RecordInit, so attach and detach each yield two calls.
CFactoryTemplate g_Templates[] = {
    {u"Good", &CLSID_Good, CreateGood, RecordInit, nullptr},
    {u"Fails", &CLSID_FailsWithObject, CreateFailsWithObject, nullptr, nullptr},
    {u"Throws", &CLSID_Throws, CreateThrows, nullptr, nullptr},
    {u"Null", &CLSID_ReturnsNull, CreateReturnsNull, RecordInit, nullptr},
};
int g_cTemplates = 4;

namespace {

// A failed lookup is recorded as a non-fatal failure and returns an empty pointer, which callers
// check before use.
com::ComPtr<IClassFactory> factory_for(REFCLSID clsid) {
  com::ComPtr<IClassFactory> factory;
  EXPECT_EQ(dshow::get_class_object(clsid, IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
            S_OK);
  return factory;
}

TEST(ClassFactory, GetClassObjectFindsTemplatesByClassAndRefusesTheRest) {
  // out starts at a non-null sentinel so the test can see that a refused class clears it to null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(dshow::get_class_object(CLSID_Good, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(dshow::get_class_object(CLSID_Missing, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The class object answers IClassFactory and IUnknown; IPersist belongs to the objects it
  // creates, not to the factory.
  EXPECT_EQ(dshow::get_class_object(CLSID_Good, IID_IPersist, &out), E_NOINTERFACE);
  ASSERT_EQ(dshow::get_class_object(CLSID_Good, IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  // Releasing the only reference deletes the factory, so the count of live base objects is back to
  // zero.
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

TEST(ClassFactory, CreateInstanceAnswersEachCaseWithoutLeaking) {
  struct Case {
    const CLSID* clsid;
    bool aggregated;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {&CLSID_Good, false, &IID_IPersist, S_OK},
      {&CLSID_Good, false, &IID_IClassFactory, E_NOINTERFACE},  // the new object is deleted again
      {&CLSID_Good, true, &IID_IPersist, E_NOINTERFACE},        // aggregation asks for IUnknown only
      {&CLSID_FailsWithObject, false, &IID_IPersist, VFW_E_NO_CLOCK},
      {&CLSID_Throws, false, &IID_IPersist, E_OUTOFMEMORY},
      {&CLSID_ReturnsNull, false, &IID_IPersist, E_OUTOFMEMORY},
  };
  IUnknown* outer = reinterpret_cast<IUnknown*>(0x10);  // never called: the inner object only stores it
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    com::ComPtr<IClassFactory> factory = factory_for(*c.clsid);
    ASSERT_TRUE(factory);
    // Sentinel again: every failing case must write null through the out pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(c.aggregated ? outer : nullptr, *c.iid, &object), c.expected);
    if (SUCCEEDED(c.expected))
      static_cast<IUnknown*>(object)->Release();
    else
      EXPECT_EQ(object, nullptr);
    // The factory is released before counting, so a zero count shows that neither the factory nor
    // a created object survived.
    factory.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
  }
}

// Outer counts AddRef and Release calls from 0: the IPersist handed out through the inner unknown
// adds one reference to the outer (1), and releasing it drops that reference again (0). Releasing
// the inner unknown then deletes the object, leaving only the factory counted.
TEST(ClassFactory, AggregatedObjectHandsItsOwnUnknownToTheOuterObject) {
  struct Outer : IUnknown {
    int refs = 0;
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
  } outer;
  com::ComPtr<IClassFactory> factory = factory_for(CLSID_Good);
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // The inner unknown answers the object's own interfaces; their IUnknown goes to the outer.
  IPersist* persist = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(outer.refs, 1);
  persist->Release();
  EXPECT_EQ(outer.refs, 0);
  inner->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), 1);  // the factory
  factory.Reset();
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

// The answer is S_OK only when no library objects, factories included, are alive and no server
// lock is held.
TEST(ClassFactory, CanUnloadNowCountsObjectsFactoriesAndLocks) {
  EXPECT_EQ(dshow::can_unload_now(), S_OK);
  com::ComPtr<IClassFactory> factory = factory_for(CLSID_Good);
  EXPECT_EQ(dshow::can_unload_now(), S_FALSE);  // a factory is an object of the library

  IPersist* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&object)), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  object->Release();
  EXPECT_EQ(dshow::can_unload_now(), S_FALSE);  // the lock still holds it

  // Trace: lock to 1, unlock to 0, the extra unlock must stay at 0, and the lock brings it to 1,
  // so S_FALSE holds until the last unlock; had the count gone to -1, that lock would read 0 and
  // unloading would be allowed too early.
  factory = factory_for(CLSID_Good);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  // An unlock more than was locked must not make a later lock look released.
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_EQ(dshow::can_unload_now(), S_FALSE);
  factory = factory_for(CLSID_Good);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(dshow::can_unload_now(), S_OK);
}

TEST(DllEntryPoint, CallsEachInitRoutineOnAttachAndDetach) {
  init_calls.clear();
  HINSTANCE self = reinterpret_cast<HINSTANCE>(0x1000);
  EXPECT_TRUE(DllEntryPoint(self, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(g_hInst, self);
  // A thread attach adds no init calls; only the process attach and detach do, in table order,
  // with TRUE for loading.
  EXPECT_TRUE(DllEntryPoint(self, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(DllEntryPoint(self, DLL_PROCESS_DETACH, nullptr));
  const std::vector<std::pair<BOOL, CLSID>> expected = {
      {TRUE, CLSID_Good}, {TRUE, CLSID_ReturnsNull}, {FALSE, CLSID_Good}, {FALSE, CLSID_ReturnsNull}};
  EXPECT_EQ(init_calls, expected);
}

}  // namespace
