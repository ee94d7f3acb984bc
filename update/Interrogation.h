// The -i run: what the connected unit is and runs, and what every unit on
// its network is, without updating anything.
#pragma once

#include <cstdint>

#include "unit/UnitRecord.h"

void Interrogate(UnitRecord& unit);
// The information of one unit on the network, queried through the unit on
// the line.
void ShowRemoteUnit(uint8_t address);
