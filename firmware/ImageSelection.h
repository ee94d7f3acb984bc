// Picks the images for the unit described by a record and stores them in
// its image slots. Reads only mcu, unittype, bootversion, bootflags,
// unitflags and buffersize; every unsupported unit is a fatal error.
#pragma once

#include "unit/UnitRecord.h"

// Fills flashprogrammer (and stringsprogrammer for H8S2145 transmitters).
// A unit with test software keeps the programmer the caller put there.
bool SelectFlashProgrammer(UnitRecord& unit);
// Fills blocksize, backupfields and bootloaderimage; false, with nothing
// set, for a unit outside the LPC family.
bool SelectBootLoader(UnitRecord& unit);
// Fills softwareimage.
bool SelectUnitSoftware(UnitRecord& unit);
