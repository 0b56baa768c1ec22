// A fixture that loads a filter library with a registry store of its own (a fresh folder under
// /tmp) and the recording mapper in place of the platform's, and finds its Dll* entry points.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <streams.h>

namespace dshow_testing {

class FilterLibraryTest : public ::testing::Test {
 protected:
  using EntryPoint = HRESULT(STDAPICALLTYPE*)();

  // `library`: the path to load; `store_prefix`: the name the registry store's folder starts with.
  FilterLibraryTest(std::string library, std::string store_prefix);

  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;
  void* handle_ = nullptr;
  EntryPoint register_ = nullptr;
  EntryPoint unregister_ = nullptr;
  EntryPoint can_unload_ = nullptr;

 private:
  std::string library_;
  std::string store_prefix_;
};

}  // namespace dshow_testing
