// Finding the serial port the unit is on, the rate it listens at, and what
// runs in it: its software (answering a ping at its unit ID), its boot
// loader (at address 1) or only the MCU's serial boot ROM (a blank chip).
#pragma once

#include "unit/UnitRecord.h"

// The whole search, once at the start of a run: the ports named in the
// environment, the remembered port, every port of SearchedPortNumbers
// (COM1 to COM32 and the USB devices), then a port typed by the user. On
// return the port is open (unless the given port does not exist) and the
// record's mode tells what was found (modeUnknown: nothing).
void FindUnit(UnitRecord& unit);
// The probe sequence on the port open now. On success the line's settings
// are saved as the ones to go back to.
bool DetectUnit(UnitRecord& unit);
// Waits up to a second for the unit's CTS line (overlapped writes).
bool CheckCts();

