#include "qj/clock.h"

#include <windows.h>

namespace QJ {

std::int64_t NowMs() {
  return static_cast<std::int64_t>(GetTickCount64());
}

}  // namespace QJ
