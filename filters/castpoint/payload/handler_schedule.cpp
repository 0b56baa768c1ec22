/*
 * Picks which handler to serve next and puts all handlers on one base offset. Both functions skip
 * null entries.
 */
#include "handler_schedule.h"

namespace castpoint {

CPayloadHandler* ChooseHandlerToServe(std::vector<CPayloadHandler*> const& handlers) {
  CPayloadHandler* chosen = nullptr;
  for (CPayloadHandler* h : handlers) {
    if (!h || !h->IsAwaitingData() || !h->HasPackets()) continue;
    // Strict less-than keeps the earlier handler when durations are equal.
    if (!chosen || h->LastDuration() < chosen->LastDuration()) chosen = h;
  }
  return chosen;
}

void AlignBaseTimes(std::vector<CPayloadHandler*> const& handlers) {
  ReferenceTime largest = 0;
  for (CPayloadHandler* h : handlers) {
    if (h && h->BaseOffset() > largest) largest = h->BaseOffset();
  }
  // When no handler has an offset above 0, none is changed.
  if (largest <= 0) return;
  for (CPayloadHandler* h : handlers) {
    if (h) h->SetBaseOffset(largest);
  }
}

}  // namespace castpoint
