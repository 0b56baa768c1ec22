// The shared library exports its thirteen C functions and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

TEST(Exports, AreExactlyTheThirteenCFunctions) {
  // Must name the directory that holds libgpufx.so. Without it the test fails rather than passes.
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  // nm -D --defined-only lists the dynamic symbols that the library itself defines.
  const std::string command = std::string("nm -D --defined-only ") + bin + "/libgpufx.so";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> functions;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char kind = 0;
    char name[400] = {};
    // Skips the address, then reads the type letter and the name. The width 399 keeps the name
    // within its 400-byte array.
    if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 &&
        (kind == 'T' || kind == 'W' || kind == 'D' || kind == 'B' || kind == 'V' || kind == 'R'))
      functions.insert(name);
  }
  // A nonzero status means nm failed, and the symbol list is not trusted.
  ASSERT_EQ(pclose(pipe), 0);
  // Boundary symbols added by the linker, not exported by the library's code.
  functions.erase("__bss_start");
  functions.erase("_edata");
  functions.erase("_end");
  const std::set<std::string> expected = {"DirectXFilters",
                                          "DirectXFilters_Brightness",
                                          "DirectXFilters_Initialize",
                                          "DirectXFilters_InitializeDescription",
                                          "DirectXFilters_InitializeHandle",
                                          "DirectXFilters_InitializeHandleDescription",
                                          "DirectXFilters_Sharpen",
                                          "DirectXFilters_Shutdown",
                                          "DirectXFilters_ShutdownHandle",
                                          "DirectXFilters_Transform",
                                          "DirectXFilters_TransformFilterDescription",
                                          "DirectXFilters_TransformHandle",
                                          "DirectXFilters_TransformHandleDescription"};
  // Sets compare without regard to order and report both missing and extra names.
  EXPECT_EQ(functions, expected);
}

}  // namespace
