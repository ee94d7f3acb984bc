// The normal run in the field: the unit on the line and, when it runs
// software 6.00 or later and has a network, every unit on it at once.
#pragma once

#include "unit/UnitRecord.h"

// Updates the unit (and its network unless firstUnitOnly) and writes the
// final line. ask makes the single-unit update ask before it starts.
void FieldUpdateUnit(UnitRecord& target, bool ask, bool firstUnitOnly);

// Restarts the unit after its update, pauses past its start-up and finds it
// again; either failing ends the run.
void RestartAndReconnect(UnitRecord& unit);
