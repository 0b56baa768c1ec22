#include <gtest/gtest.h>

#include <thread>

#include <objbase.h>

namespace {

TEST(Apartment, FirstInitialisationOnAThreadIsSOkThenSFalse) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  // Another model on the same thread is refused and counts for nothing.
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  // Each thread starts afresh, in the model it asks for.
  HRESULT other = E_FAIL;
  std::thread([&] {
    other = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);  // one call still open
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
  CoUninitialize();  // one too many is harmless
}

}  // namespace
