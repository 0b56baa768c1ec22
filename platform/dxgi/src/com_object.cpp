/*
 * Keeps the process-wide count of live library objects, which RefCount constructors and
 * destructors adjust.
 */
#include "com_object.h"

#include "dxgi/display_backend.h"

namespace dxgi::detail {
namespace {
std::atomic<long> g_live{0};
}  // namespace

void CountObject(int delta) {
  g_live += delta;
}

}  // namespace dxgi::detail

long dxgi::LiveObjectCount() {
  return dxgi::detail::g_live.load();
}
