// The production line's job: the unit the parameter file is for gets the
// manufacturing fields and serial number of the job and the catalogue's
// boot loader and software, and is restarted.
#pragma once

#include "unit/UnitRecord.h"

// Writes the result as the job's last line: "Success: all operations are
// complete", or the bell and "FAILURE: unable to update unit!" when the
// software could not be downgraded. Every other failure ends the run.
void ManufacturingUpdateUnit(UnitRecord& target);
