// Updating a unit on the network of the unit on the line: it takes the new
// images as update files and applies them when it restarts.
#pragma once

#include "unit/UnitRecord.h"

// Whether the unit can be updated through the network; when it cannot, its
// information and the reason are shown.
bool CheckRemoteUpdatePossible(const UnitRecord& unit);

// Reads the unit at record.unitid (mode unit software) and, when it can take
// them, sends it update files. False when it does not answer, cannot be
// updated remotely (the user is told what to do) or would be downgraded.
bool UpdateRemoteUnit(UnitRecord& unit, bool ask);
