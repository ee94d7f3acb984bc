// The requests that tell what a unit is and what it runs, the information
// display built on their answers, and the test whether the unit takes
// update files. Each request fills fields of the record it is given.
#pragma once

#include <cstdint>

#include "unit/UnitRecord.h"

// One ReadUnitInfo request to the address; stores the card, circuit code,
// version and product code or build increment. Writes nothing.
bool ReadBasicInfo(UnitRecord& unit, uint8_t address);
// ReadUnitInfo with its attempts, then the types from the card table. A
// card outside the table ends the run.
bool ReadUnitInfo(UnitRecord& unit);
// One attempt at the boot loader's identity byte; writes nothing.
bool ReadBootLoaderVersion(UnitRecord& unit);
// The boot loader's MCU, version, release, checksum and flags; when it does
// not answer they are taken from the identity byte and the result is false.
bool ReadBootLoaderRelease(UnitRecord& unit);
// Serial number, build time and, when the unit has one, its information
// text (unit software 2.20 and later).
bool ReadExtendedInfo(UnitRecord& unit);
// The full identity of unit software 6.00 and later; it has the last word
// on the fields other requests also give.
bool ReadAdvancedInfo(UnitRecord& unit);

// The identity, versions and state of the unit, for the user.
void ShowUnitInformation(const UnitRecord& unit);
// The unit will apply update files written to it.
bool CheckUpdateFilesAccepted(const UnitRecord& unit);
