// Windows without a display: the window table is all there is of them.
#include "window_system.h"

namespace win32::detail {
namespace {

class MemoryWindowSystem final : public WindowSystem {
 public:
  WindowBackend Kind() const override { return WindowBackend::kMemory; }
  bool Create(HWND, const std::u16string&, const std::u16string&, int, int, int, int) override {
    return true;
  }
  void Destroy(HWND) override {}
  void Show(HWND, bool) override {}
  void Place(HWND, int, int, int, int) override {}
  bool Present(HWND, int, int, const uint32_t*, size_t) override { return true; }
};

}  // namespace

std::shared_ptr<WindowSystem> MakeMemoryWindowSystem() {
  return std::make_shared<MemoryWindowSystem>();
}

}  // namespace win32::detail
