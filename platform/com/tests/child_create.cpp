// Creates the test server's object through the registry store and calls it.
// Exit codes: 0 created and it answered 2 + 3 = 5; 10 the class is not registered; 1 otherwise.
#include <cstdio>

#include "test_server.h"

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int code = 1;
  {
    com::ComPtr<ITestAdder> adder;
    HRESULT hr =
        CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(adder.GetAddressOf()));
    LONG sum = 0;
    if (hr == REGDB_E_CLASSNOTREG)
      code = 10;
    else if (SUCCEEDED(hr) && SUCCEEDED(adder->Add(2, 3, &sum)) && sum == 5)
      code = 0;
    std::printf("0x%08X %ld\n", static_cast<unsigned>(hr), static_cast<long>(sum));
  }
  CoUninitialize();
  return code;
}
