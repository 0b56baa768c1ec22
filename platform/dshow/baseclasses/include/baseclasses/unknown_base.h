// The IUnknown machinery every base-class object is built on: the live-object count
// (CBaseObject), reference counting with aggregation (CUnknown over INonDelegatingUnknown), the
// DECLARE_IUNKNOWN forwarding macro and the GetInterface helper.
#pragma once

#include <atomic>

#include <dshow.h>

// Debug names of objects; kept as given, never owned.
#ifndef NAME
#define NAME(x) (x)
#endif

// The object's own IUnknown, separate from the one it shows when aggregated. CUnknown hands it out
// as a real IUnknown (its non-delegating face): never cast a PNDUNK to IUnknown*, ask
// CUnknown::NonDelegatingQueryInterface for IID_IUnknown instead.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
using PNDUNK = INonDelegatingUnknown*;

// Counts the objects of this module that are alive. Each module links its own copy of the
// library, so the count is per module, which is what DllCanUnloadNow needs.
class CBaseObject {
 public:
  explicit CBaseObject(const char* pName);
  explicit CBaseObject(const WCHAR* pName);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();

  static LONG ObjectsActive() { return m_cObjects.load(); }

 private:
  static std::atomic<LONG> m_cObjects;
};

// Reference counting and IUnknown for an object that may be aggregated. Constructed with an
// outer unknown, it delegates its public IUnknown to that; otherwise to its own non-delegating
// face. The count starts at 0: the creator's first QueryInterface or AddRef takes the first
// reference.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  // An IUnknown whose methods are the object's non-delegating ones: what the object gives out as
  // its identity when alone, and to an outer object that aggregates it.
  class NonDelegatingFace final : public IUnknown {
   public:
    explicit NonDelegatingFace(INonDelegatingUnknown* self) : self_(self) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return self_->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return self_->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return self_->NonDelegatingRelease(); }

   private:
    INonDelegatingUnknown* const self_;
  };

 public:
  CUnknown(const char* pName, LPUNKNOWN pUnk);
  CUnknown(const char* pName, LPUNKNOWN pUnk, HRESULT* phr);
  CUnknown(const WCHAR* pName, LPUNKNOWN pUnk);
  CUnknown(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CUnknown() override = default;

  // The IUnknown that the public QueryInterface/AddRef/Release forward to.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  // Answers IID_IUnknown with the non-delegating face; E_NOINTERFACE otherwise. Derived classes
  // answer their own interfaces and pass the rest here.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  // Deletes the object when the count reaches zero.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  NonDelegatingFace m_NonDelegatingFace{this};
  const LPUNKNOWN m_pUnknown;
};

// Hands out pUnk through ppv with a new reference; E_POINTER for a null ppv.
HRESULT WINAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

// The public IUnknown of a CUnknown-derived class that also implements COM interfaces: every call
// goes to the owner (the object itself, or its outer object when aggregated).
#define DECLARE_IUNKNOWN                                 \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) { \
    return GetOwner()->QueryInterface(riid, ppv);        \
  }                                                      \
  STDMETHODIMP_(ULONG) AddRef() {                        \
    return GetOwner()->AddRef();                         \
  }                                                      \
  STDMETHODIMP_(ULONG) Release() {                       \
    return GetOwner()->Release();                        \
  }
