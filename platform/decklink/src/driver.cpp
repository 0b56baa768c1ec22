// The card iterator, the driver's class object, and the test's control of the simulation.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <com/activation.h>

#include "sim_objects.h"

namespace decklink::sim {
namespace {

struct DriverState {
  DriverState();
  std::mutex mutex;
  bool installed = true;
  std::vector<CardConfig> cards;
};

// A process starts with the cards its environment describes.
DriverState::DriverState() {
  const char* text = std::getenv("PLATFORM_DECKLINK_CARDS");
  if (!text) return;
  std::string error;
  if (!ParseCardList(text, cards, error)) {
    std::fprintf(stderr, "PLATFORM_DECKLINK_CARDS: %s\n", error.c_str());
    return;
  }
  const char* interval = std::getenv("PLATFORM_DECKLINK_INTERVAL_US");
  if (!interval) return;
  char* end = nullptr;
  const long long us = std::strtoll(interval, &end, 10);
  if (end == interval || *end != '\0' || us < 100 || us > 10000000) {
    std::fprintf(
        stderr,
        "PLATFORM_DECKLINK_INTERVAL_US: \"%s\" is not a number of microseconds from 100 to 10000000\n",
        interval);
    return;
  }
  for (CardConfig& card : cards) card.callback_interval = std::chrono::microseconds(us);
}

DriverState& state() {
  static DriverState s;
  return s;
}

class IteratorFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A static object: references are not counted.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    std::vector<CardConfig> cards;
    {
      std::lock_guard lock(state().mutex);
      if (!state().installed) return REGDB_E_CLASSNOTREG;
      cards = state().cards;
    }
    auto* iterator = new Iterator(std::move(cards));
    const HRESULT hr = iterator->QueryInterface(riid, ppvObject);
    iterator->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL /*fLock*/) override { return S_OK; }
};

IteratorFactory g_factory;

HRESULT STDAPICALLTYPE GetIteratorClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_CDeckLinkIterator) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

// The driver is present in every process that loads this library.
struct Registration {
  Registration() { com::register_platform_class(CLSID_CDeckLinkIterator, GetIteratorClassObject); }
  ~Registration() { com::unregister_platform_class(CLSID_CDeckLinkIterator); }
} g_registration;

}  // namespace
}  // namespace decklink::sim

// The driver as the COM runtime finds the platform's own servers: a process that never linked it
// still creates the iterator through CoCreateInstance.
COM_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return decklink::sim::GetIteratorClassObject(rclsid, riid, ppv);
}

namespace decklink::sim {

CounterSet& counters() {
  static CounterSet c;
  return c;
}

STDMETHODIMP Iterator::QueryInterface(REFIID riid, void** ppv) {
  return QueryOne<IDeckLinkIterator>(this, riid, ppv);
}

STDMETHODIMP Iterator::Next(IDeckLink** deckLinkInstance) {
  if (!deckLinkInstance) return E_POINTER;
  *deckLinkInstance = nullptr;
  if (next_ >= cards_.size()) return S_FALSE;
  *deckLinkInstance = new Card(cards_[next_++]);
  return S_OK;
}

void SetCards(std::vector<CardConfig> cards) {
  std::lock_guard lock(state().mutex);
  state().cards = std::move(cards);
}

void SetDriverInstalled(bool installed) {
  std::lock_guard lock(state().mutex);
  state().installed = installed;
}

void Reset() {
  std::lock_guard lock(state().mutex);
  state().installed = true;
  state().cards.clear();
  // Event counts start again; what is alive now (objects, threads, callbacks) keeps its count.
  CounterSet& c = counters();
  c.streams_started = 0;
  c.streams_stopped = 0;
  c.callbacks = 0;
  c.format_changes = 0;
}

Counters GetCounters() {
  const CounterSet& c = counters();
  return {c.live_objects.load(),    c.streaming_threads.load(), c.streams_started.load(),
          c.streams_stopped.load(), c.callbacks.load(),         c.format_changes.load(),
          c.callbacks_set.load()};
}

}  // namespace decklink::sim
