/*
 * The system device enumerator turns each registration that filters_in_category returns for a
 * category into a DeviceMoniker and hands the monikers out through a SnapshotEnum.
 */
#include "device_enumerator.h"

#include "device_moniker.h"
#include "filter_mapper.h"

namespace dshow::runtime {

STDMETHODIMP DeviceEnumerator::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ICreateDevEnum) return hand_out<ICreateDevEnum>(this, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP DeviceEnumerator::CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                                     DWORD) {
  if (!ppEnumMoniker) return E_POINTER;
  *ppEnumMoniker = nullptr;
  std::vector<com::ComPtr<IMoniker>> monikers;
  // The list is fixed at this call, so registrations added later are not seen by this enumerator.
  for (const RegisteredFilter& f : filters_in_category(clsidDeviceClass)) {
    com::ComPtr<IMoniker> m;
    m.Attach(new DeviceMoniker(f.category, f.instance));
    monikers.push_back(std::move(m));
  }
  // S_FALSE leaves *ppEnumMoniker null, so callers must check the pointer, not only SUCCEEDED.
  if (monikers.empty()) return S_FALSE;
  *ppEnumMoniker = new SnapshotEnum<IEnumMoniker, IMoniker>(std::move(monikers));
  return S_OK;
}

}  // namespace dshow::runtime
