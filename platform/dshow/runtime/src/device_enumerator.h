// The system device enumerator (CLSID_SystemDeviceEnum): one moniker per registration in a
// category, in registry order.
#pragma once

#include <dshow.h>

#include "com_object.h"

namespace dshow::runtime {

class DeviceEnumerator final : public ComObject<ICreateDevEnum> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  // S_FALSE and no enumerator for a category without registrations.
  STDMETHODIMP CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                     DWORD dwFlags) override;
};

}  // namespace dshow::runtime
