#include "update/ProgrammerLeft.h"

#include <cstdint>

#include "rpc/UnitControl.h"
#include "runtime/OutputChannel.h"
#include "serial/CommLink.h"
#include "unit/UnitRecord.h"

namespace {

bool tried = false;

// The rates the next run's search asks a boot loader at.
bool BootLoaderFoundAt(int32_t rate) { return rate == 9600 || rate == 115200; }

}  // namespace

void RestartUnitLeftProgramming() {
  // Once: a failure on the way must not bring the run's end back here.
  if (tried || !IsCommPortOpen()) return;
  tried = true;
  UnitRecord& unit = TargetUnit();
  const bool left = unit.mode == modeFlashProgrammer ||
                    (unit.mode == modeVarselBootLoader && !BootLoaderFoundAt(Comm().baudRate));
  if (!left) return;
  WriteText(Debug, "-- restarting the unit before the port closes\r\n");
  if (RestartBeforeClose(unit)) return;
  WriteText(Message, "-- the unit did not answer its restart\r\n");
}
