#include <atomic>

#include "gdiplus/flat.h"
#include "gdiplus_state.h"

namespace gdiplus_impl {
namespace {
std::atomic<int> g_startups{0};
std::atomic<ULONG_PTR> g_next_token{1};
}  // namespace

bool Started() {
  return g_startups.load() > 0;
}

}  // namespace gdiplus_impl

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  // No background thread exists here, so there are no hooks to hand out.
  if (output) *output = GdiplusStartupOutput{};
  *token = gdiplus_impl::g_next_token.fetch_add(1);
  gdiplus_impl::g_startups.fetch_add(1);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (token == 0) return;
  int current = gdiplus_impl::g_startups.load();
  while (current > 0 && !gdiplus_impl::g_startups.compare_exchange_weak(current, current - 1)) {
  }
}

}  // namespace Gdiplus
