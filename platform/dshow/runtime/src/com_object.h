// Reference counting shared by the runtime's COM objects, and the module's live-object count
// that DllCanUnloadNow reads.
#pragma once

#include <atomic>
#include <vector>

#include <dshow.h>

namespace dshow::runtime {

// Objects (and server locks) of this library alive at the moment.
std::atomic<long>& live_objects();

// Counts one live object for as long as it exists.
class LiveObject {
 public:
  LiveObject() { ++live_objects(); }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
  ~LiveObject() { --live_objects(); }
};

// AddRef/Release for a class implementing the given interfaces; the class answers
// QueryInterface itself. The count starts at one: the creator holds the first reference.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> refs_{1};
  LiveObject live_;
};

// Hands out `object` as interface T with a new reference.
template <class T, class U>
HRESULT hand_out(U* object, void** ppv) {
  T* p = object;
  p->AddRef();
  *ppv = p;
  return S_OK;
}

// An enumerator over a snapshot of interface pointers (IEnumFilters, IEnumMoniker, ...).
template <class Enum, class Item>
class SnapshotEnum final : public ComObject<Enum> {
 public:
  explicit SnapshotEnum(std::vector<com::ComPtr<Item>> items, size_t pos = 0)
      : items_(std::move(items)), pos_(pos) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(Enum)) return hand_out<Enum>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP Next(ULONG count, Item** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && pos_ < items_.size()) {
      out[n] = items_[pos_++].Get();
      out[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const size_t left = items_.size() - pos_;
    if (count > left) {
      pos_ = items_.size();
      return S_FALSE;
    }
    pos_ += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Enum** out) override {
    if (!out) return E_POINTER;
    *out = new SnapshotEnum(items_, pos_);
    return S_OK;
  }

 private:
  std::vector<com::ComPtr<Item>> items_;
  size_t pos_;
};

}  // namespace dshow::runtime
