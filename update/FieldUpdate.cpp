#include "update/FieldUpdate.h"

#include <cstdio>
#include <vector>

#include "rpc/BaudNegotiation.h"
#include "rpc/UnitControl.h"
#include "rpc/UnitListing.h"
#include "runtime/FatalError.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/RunEvents.h"
#include "serial/CommLink.h"
#include "unit/Connection.h"
#include "unit/UnitInfo.h"
#include "update/NetworkRate.h"
#include "update/Prompts.h"
#include "update/RemoteUpdate.h"
#include "update/RunReport.h"
#include "update/UpdateList.h"
#include "update/UpdateUnit.h"

namespace {

constexpr int16_t kFirstVersion6 = 600;
constexpr uint8_t kFirstNetworkBootRelease = 18;
constexpr int kRestartPauseMs = 1000;

[[noreturn]] void Fatal(const char* message) { FatalError(DynamicString(message)); }

void MessageLine(const char* text) {
  WriteText(Message, text);
  WriteText(Message, "\r\n");
}

void DebugAddressLine(const char* before, int address, const char* after) {
  WriteText(Debug, before);
  WriteInt(Debug, address);
  WriteText(Debug, after);
  WriteText(Debug, "\r\n");
}

void ResetOrStop(UnitRecord& unit) {
  AnnouncePhase(RunPhase::kRestarting);
  if (!Reset(unit)) Fatal("Unable to restart unit");
  ReportUnitRestarted(unit);
}

// After an update the unit is restarted into its new software; a refused
// one left in its boot loader is restarted all the same.
bool UpdateAndRestart(UnitRecord& unit, bool forceBootLoader, bool ask) {
  const bool updated = UpdateUnit(unit, 0, forceBootLoader, false, ask);
  if (updated) {
    RestartAndReconnect(unit);
  } else if (unit.mode != modeVarselSoftware) {
    ResetOrStop(unit);
  }
  return updated;
}

void ChangeRateOrStop(UnitRecord& unit, uint32_t rate) {
  if (!ChangeUnitBaudRate(unit, rate)) Fatal("Unable to change baud rate");
}

void ReturnRateOrStop(UnitRecord& unit, uint32_t entryRate) {
  ChangeRateOrStop(unit, entryRate);
  NoteNetworkRateReturned();
}

struct ListedUnit {
  uint8_t address;
  DynamicString information;
};

void ShowListedUnit(const ListedUnit& unit) {
  char address[16];
  std::snprintf(address, sizeof address, "   %4d  ", unit.address);
  WriteText(Message, address);
  WriteString(Message, unit.information);
  WriteText(Message, "\r\n");
}

// The units to update, in order, each with the information shown for it;
// the addresses listed that did not answer go to silent.
std::vector<ListedUnit> ListNetworkUnits(const UnitRecord& target, const uint8_t* remotes, int count,
                                         std::vector<uint8_t>& silent) {
  std::vector<ListedUnit> found;
  for (int i = 0; i < count; ++i) {
    UnitRecord candidate;
    candidate.mode = modeVarselSoftware;
    candidate.unitid = remotes[i];
    if (!ReadUnitInfo(candidate)) {
      DebugAddressLine("-- skipped address ", remotes[i], "");
      silent.push_back(remotes[i]);
      continue;
    }
    if (candidate.cardnumber == kTestJigCard) {
      DebugAddressLine("-- RJ5 at address ", remotes[i], " ignored");
      continue;
    }
    ReadExtendedInfo(candidate);
    found.push_back({remotes[i], candidate.information});
  }
  const bool targetIsJig = target.cardnumber == kTestJigCard;
  if (targetIsJig) DebugAddressLine("-- RJ5 at address ", target.unitid, " ignored");
  if (!targetIsJig) {
    std::vector<uint8_t> addresses;
    for (const ListedUnit& unit : found) addresses.push_back(unit.address);
    const size_t place = TargetPlace(addresses, target.modbusaddress);
    found.insert(found.begin() + static_cast<std::ptrdiff_t>(place),
                 ListedUnit{target.modbusaddress, target.information});
  }
  return found;
}

void UpdateNetwork(UnitRecord& target, const uint8_t* remotes, int count, bool& failed) {
  const uint32_t entryRate = static_cast<uint32_t>(Comm().baudRate);
  ChangeRateOrStop(target, static_cast<uint32_t>(Comm().programmingRate));
  NoteNetworkRateRaised(target, entryRate);
  MessageLine("Varsel Unit(s) found:");
  MessageLine("Address  Information");
  std::vector<uint8_t> silent;
  const std::vector<ListedUnit> list = ListNetworkUnits(target, remotes, count, silent);
  for (const ListedUnit& unit : list) ShowListedUnit(unit);
  // A unit that is listed but does not answer is not updated: said here,
  // before the question, and counted as not updated.
  for (const uint8_t address : silent) {
    ReportSilentUnit(address);
    ReportUnitOutcome(address, UnitOutcome::kFailed, "did not answer");
    failed = true;
  }
  MessageLine("");
  if (!AskYesNo("Do you wish to update the software in these Varsel units?")) {
    ReturnRateOrStop(target, entryRate);
    ExitProgram(1);
  }
  MessageLine("1. The software update will be downloaded to the above units.");
  MessageLine("2. After the download is complete the software update will be applied ");
  MessageLine("   the next time the units are restarted.");
  MessageLine("3. You can either restart the units immediately after the download is ");
  MessageLine("   complete, or wait until a convenient time and restart them yourself.");
  MessageLine("");
  const bool restartNow = AskYesNo(
      "Do you wish to restart the units when the download is finished \r\n"
      "and apply the software update immediately?");
  MessageLine("Downloading software updates...");
  for (const ListedUnit& listed : list) {
    UnitRecord unit;
    unit.mode = modeVarselSoftware;
    unit.unitid = listed.address;
    if (UpdateRemoteUnit(unit, false)) {
      WriteText(Message, "Varsel Unit: ");
      WriteInt(Message, listed.address);
      WriteText(Message, " updated\r\n");
    } else {
      WriteText(Message, "Unable to update Varsel Unit: ");
      WriteInt(Message, listed.address);
      WriteText(Message, "\r\n");
      ReportUnitOutcome(listed.address, UnitOutcome::kFailed, "Unable to update Varsel Unit", true);
      failed = true;
    }
    MessageLine("");
  }
  if (restartNow) {
    const UnitMode mode = target.mode;
    AnnouncePhase(RunPhase::kRestarting);
    if (ResetSystem(target)) {
      ReportAllUnitsRestarted();
      NoteNetworkRateReturned();
      return;
    }
    // Unanswered: the units still run the old software at the raised rate
    // (or restart now all the same, and answer at their own).
    target.mode = mode;
    MessageLine("Unable to restart the units");
    failed = true;
  }
  MessageLine("Software update will be applied the next time Varsel is restarted");
  ReturnRateOrStop(target, entryRate);
}

void ReconnectOrStop(UnitRecord& unit) {
  WriteText(Debug, "Pausing to bypass boot loader and unit startup\r\n");
  SleepMs(kRestartPauseMs);
  if (!Reconnect(unit)) Fatal("Unable to reconnect to unit");
}

}  // namespace

void RestartAndReconnect(UnitRecord& unit) {
  MessageLine("restarting unit...");
  ResetOrStop(unit);
  ReconnectOrStop(unit);
}


void FieldUpdateUnit(UnitRecord& target, bool ask, bool firstUnitOnly) {
  WriteText(Debug, "FieldUpdateUnit\r\n");
  if (target.mcu == mcuLPC2478 &&
      (target.softwareversion < kFirstVersion6 || target.bootrelease < kFirstNetworkBootRelease)) {
    ShowUnitInformation(target);
    ReportUnitMet(target);
    MessageLine("");
    MessageLine("This RD5 display unit needs to be updated immediately. It will be restarted");
    MessageLine("after the update is complete. You may need to rerun Quillon again after");
    MessageLine("the update.");
    MessageLine("");
    MessageLine("IMPORTANT: do not turn off the power during the update.");
    MessageLine("");
    if (UpdateAndRestart(target, true, ask)) {
      WaitForUnit(target);
    } else if (!firstUnitOnly) {
      // Refused, the unit was restarted: what comes next needs it back.
      ReconnectOrStop(target);
    }
    if (firstUnitOnly) {
      MessageLine("Success: all operations are complete");
      return;
    }
  }
  bool failed = false;
  uint8_t remotes[kMaxListEntries] = {};
  int count = 0;
  bool refused = false;
  if (!firstUnitOnly && target.mode == modeVarselSoftware && target.softwareversion >= kFirstVersion6 &&
      ListRemoteUnits(remotes, count, refused) && count > 0) {
    UpdateNetwork(target, remotes, count, failed);
  } else if (refused) {
    // A network that cannot be listed is not a unit alone on the line.
    ReportRefusedList(count);
    Fatal("Failed to list remote units");
  } else {
    ShowUnitInformation(target);
    ReportUnitMet(target);
    UpdateAndRestart(target, false, ask);
  }
  if (failed) ReportPartialResult();
  MessageLine(failed ? "Complete: some units could not be updated" : "Success: all operations are complete");
}
