#include "update/RemoteUpdate.h"

#include "runtime/OutputChannel.h"
#include "unit/UnitInfo.h"

namespace {

constexpr int16_t kFirstVersion6 = 600;
constexpr uint8_t kFirstUpdateFilesRelease = 14;

void Refuse(const UnitRecord& unit, const char* reason) {
  ShowUnitInformation(unit);
  WriteText(Message, "Varsel Unit ");
  WriteInt(Message, unit.unitid);
  WriteText(Message, " ");
  WriteText(Message, reason);
  WriteText(Message, "\r\n");
}

}  // namespace

bool CheckRemoteUpdatePossible(const UnitRecord& unit) {
  if (unit.mode != modeVarselSoftware || unit.softwareversion < kFirstVersion6) {
    Refuse(unit, "must be running version 6.00 or later of the Varsel software for remote software update.");
  } else if (unit.bootrelease >= kFirstUpdateFilesRelease) {
    if (CheckUpdateFilesAccepted(unit)) return true;
    Refuse(unit, "does not support remote software update.");
  } else {
    Refuse(unit,
           "must have boot loader release 14 or later for remote software update. Please use Tessary to "
           "update boot loader (requires direct connection to COM1 RS232 port of unit).");
  }
  return false;
}
