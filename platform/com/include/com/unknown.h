// IUnknown, the method-declaration macros COM code is written with, and IID lookup by type.
#pragma once

#include <type_traits>

#include "win32/errors.h"
#include "win32/guid.h"
#include "win32/types.h"

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
#define PURE = 0
#define THIS_
#define THIS void

namespace com {
// Maps an interface type to its IID; filled in by COM_DECLARE_IID beside each interface.
template <class T>
struct iid_of;
}  // namespace com

#define COM_DECLARE_IID(Interface, iid)       \
  template <>                                 \
  struct com::iid_of<Interface> {             \
    static constexpr const GUID& value = iid; \
  }

#define __uuidof(T) (::com::iid_of<std::remove_cv_t<std::remove_pointer_t<std::remove_cvref_t<T>>>>::value)
// __uuidof takes a type here (not an expression, as MSVC also allows).
#define IID_PPV_ARGS(pp) __uuidof(decltype(**(pp))), reinterpret_cast<void**>(pp)

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  ~IUnknown() = default;  // objects delete themselves in Release
};
using LPUNKNOWN = IUnknown*;
COM_DECLARE_IID(IUnknown, IID_IUnknown);
