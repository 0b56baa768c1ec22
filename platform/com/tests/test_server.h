// The small in-process server the tests register, create and unregister.
#pragma once

#include <objbase.h>

DEFINE_GUID(CLSID_TestAdder, 0x6205A3A3, 0xCC0C, 0x4E51, 0x8E, 0x06, 0x42, 0xC4, 0x1B, 0x75, 0xA1, 0x02);
// The same adder, served by a platform library that activation finds without registration.
DEFINE_GUID(CLSID_TestPlatformAdder, 0xCE28ABFD, 0x0B4A, 0x43FC, 0x97, 0x78, 0xF3, 0x30, 0x4D, 0xF8, 0x45,
            0x1E);
DEFINE_GUID(IID_ITestAdder, 0xC23BF737, 0xB2F8, 0x4EEE, 0x9A, 0x46, 0x53, 0x67, 0xE6, 0xF4, 0x07, 0x12);

struct ITestAdder : IUnknown {
  STDMETHOD(Add)(LONG a, LONG b, LONG* sum) PURE;

 protected:
  ~ITestAdder() = default;
};
COM_DECLARE_IID(ITestAdder, IID_ITestAdder);
