// Which concurrency model each thread chose, and how often it initialised COM.
#include "com/activation.h"

namespace {

struct ThreadCom {
  int count = 0;
  bool apartment = false;
};
thread_local ThreadCom thread_com;

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
  bool apartment = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
  if (thread_com.count > 0) {
    if (thread_com.apartment != apartment) return RPC_E_CHANGED_MODE;
    ++thread_com.count;
    return S_FALSE;
  }
  thread_com.count = 1;
  thread_com.apartment = apartment;
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  if (thread_com.count > 0) --thread_com.count;
}
