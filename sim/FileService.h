// A unit's file services, answered while its software or its flash
// programmer runs: open, create, read a block, put properties, read the
// attributes and close, and the file window's read requests and write
// pieces (each stored piece acknowledged with its own offset, which covers
// every piece before it).
#pragma once

#include "sim/UnitRequests.h"

namespace sim {

// True when the request is one of them; response is then the answer.
bool HandleFileService(Unit& unit, const Bytes& request, RequestContext& ctx,
                       Response& response);

}  // namespace sim
