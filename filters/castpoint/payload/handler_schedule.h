// Decisions the streaming server takes over its handlers each turn of its loop, kept here so
// they can be tested without a server.
#pragma once

#include <vector>

#include "payload_handler.h"

namespace castpoint {

// The handler to serve next: among those whose sink waits for a frame and that have a packet
// to give (a waiting handler with an empty cache would stall the others), the one whose last
// timed sample was the shortest; the first in list order on ties. Null when none qualifies.
CPayloadHandler* ChooseHandlerToServe(std::vector<CPayloadHandler*> const& handlers);

// Streams flushed at different moments continue on one time line: every handler takes the
// largest base offset among them (when it is above 0).
void AlignBaseTimes(std::vector<CPayloadHandler*> const& handlers);

}  // namespace castpoint
