// The capture source's identity and the interface applications set it up through.
#pragma once

#include <objbase.h>

#include "mode_record.h"

namespace cardcapture {

// {3FCA18C6-7EF5-45AD-B854-5D9D8F60D0CA}
DEFINE_GUID(CLSID_DecklinkSource, 0x3FCA18C6, 0x7EF5, 0x45AD, 0xB8, 0x54, 0x5D, 0x9D, 0x8F, 0x60, 0xD0, 0xCA);
// {F0FA7043-FE04-4474-98D1-2A22D4141860}
DEFINE_GUID(IID_IKQDecklinkSource, 0xF0FA7043, 0xFE04, 0x4474, 0x98, 0xD1, 0x2A, 0x22, 0xD4, 0x14, 0x18,
            0x60);

inline constexpr size_t kDeviceNameLength = 127;

// Results are the interface's own: 0 success, -1 bad index, -2 null pointer, -3 no such card.
struct IKQDecklinkSource : IUnknown {
  virtual int STDMETHODCALLTYPE GetDeviceCount(int* count) = 0;
  // `buffer` holds kDeviceNameLength characters and the terminator; a longer name is cut.
  virtual int STDMETHODCALLTYPE GetDeviceName(int index, WCHAR* buffer) = 0;
  virtual int STDMETHODCALLTYPE GetModeCount(unsigned index, int* count) = 0;
  virtual int STDMETHODCALLTYPE GetModeInfo(unsigned device, int mode, DecklinkModeInfo* info) = 0;
  virtual int STDMETHODCALLTYPE SelectDevice(unsigned index) = 0;
  virtual int STDMETHODCALLTYPE Reserved(void* first, void* second) = 0;

 protected:
  ~IKQDecklinkSource() = default;
};

}  // namespace cardcapture

COM_DECLARE_IID(cardcapture::IKQDecklinkSource, cardcapture::IID_IKQDecklinkSource);
