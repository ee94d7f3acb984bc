#include "update/UpdateUnit.h"

#include "firmware/BackupFields.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FlashProgrammer.h"
#include "firmware/ImageSelection.h"
#include "firmware/McuFlash.h"
#include "rpc/UnitControl.h"
#include "rpc/UnitListing.h"
#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/RunEvents.h"
#include "runtime/Settings.h"
#include "unit/Connection.h"
#include "unit/UnitInfo.h"
#include "unitfs/FileUpdate.h"
#include "unitfs/ResourceContainer.h"
#include "update/BootTool.h"
#include "update/Prompts.h"
#include "update/ResourcePlan.h"
#include "update/RunReport.h"
#include "update/UpdateRules.h"

namespace {

constexpr int kKeepQuietPings = 20;
constexpr uint8_t kFileVolume = 1;

[[noreturn]] void Fatal(const char* message) { FatalError(DynamicString(message)); }

// A unit of a network that cannot be brought up to date must not stop the
// others: its failure answers false, the reason logged, instead of ending
// the run.
bool failureEndsRun = true;

bool Fail(const char* message) {
  if (failureEndsRun) Fatal(message);
  WriteText(Debug, "-- ");
  WriteText(Debug, message);
  WriteText(Debug, "\r\n");
  return false;
}

bool Require(bool ok, const char* message) { return ok || Fail(message); }

// The boot tool's programmer and the manufacturing fields belong to a run
// for one unit: their failures always end it.
void RequireForRun(bool ok, const char* message) {
  if (!ok) Fatal(message);
}

void DebugLine(const char* text) {
  WriteText(Debug, text);
  WriteText(Debug, "\r\n");
}

void MessageLine(const char* text) {
  WriteText(Message, text);
  WriteText(Message, "\r\n");
}

bool CompareFields(UnitRecord& unit, bool& differ) {
  return CheckManufacturingFields(unit, Manufacturing(), differ);
}

bool WriteFieldsFile(UnitRecord& unit, uint8_t drive, uint16_t fileNumber, const uint8_t* bytes,
                     uint32_t length) {
  return UpdateUnitFile(unit, drive, fileNumber, bytes, length, false);
}

// The boot tool writes the flash programmer for a unit with test software.
// Without its file there is no programmer to download.
void LoadBootToolProgrammer(UnitRecord& unit) {
  uint32_t length = 0;
  RequireForRun(LoadTessaryFlashProgrammer(unit, ToolProgrammerBuffer(), kToolProgrammerBufferSize, length),
          "Unable to download flash programmer");
  unit.flashprogrammer = FirmwareImage{ToolProgrammerBuffer(), length};
}

bool DecideTestSoftware(UnitRecord& unit, UpdatePlan& plan) {
  switch (TestSoftwareIn(unit)) {
    case TestSoftwareRule::kTestSoftware:
      if (!Settings().manufacturingMode) {
        Reset(unit);
        return Fail("Cannot update this unit (pre-production board)");
      }
      DebugLine("-- loading flash programmer from Tessary");
      LoadBootToolProgrammer(unit);
      DebugLine("-- updating boot loader because test software is present");
      plan.updateBootLoader = true;
      break;
    case TestSoftwareRule::kJtagActive:
      DebugLine("-- updating boot loader because test software is present");
      plan.updateBootLoader = true;
      break;
    case TestSoftwareRule::kNone:
      break;
  }
  return true;
}

bool StartFlashProgrammer(UnitRecord& unit) {
  if (!Require(DownloadFlashProgrammer(unit, unit.flashprogrammer), "Unable to download flash programmer")) {
    return false;
  }
  if (unit.mode != modeFlashProgrammer) DebugLine("-- Software mode of unit is not modeFlashProgrammer");
  return true;
}

// One image into the unit: as an update file, or into its MCU flash.
bool InstallImage(UnitRecord& unit, const FirmwareImage& image, uint16_t updateFile, bool useUpdateFiles,
                  WriteBackOperation writeBack, bool& filesSent, TransferKind kind, const std::string& what) {
  if (useUpdateFiles) {
    NameNextTransfer(TransferKind::kUpdateFile, what + " (update file)", what);
    if (!Require(SendUpdateFile(unit, kResourceDrive, updateFile, image.bytes, image.length,
                                updateFileAppendChecksum),
                 "Unable to update unit")) {
      return false;
    }
    filesSent = true;
    return true;
  }
  NameNextTransfer(kind, what);
  return Require(ProgramMcuFlash(unit, image, writeBack), "Unable to write new software") &&
         Require(ResetProgrammer(unit), "Unable to reset flash programmer");
}

bool InstallBootLoader(UnitRecord& unit, bool useUpdateFiles, WriteBackOperation writeBack, bool& filesSent) {
  MessageLine(useUpdateFiles ? "Sending boot loader update to unit..." : "Preparing to update Boot Loader...");
  return InstallImage(unit, unit.bootloaderimage, kBootLoaderUpdateFile, useUpdateFiles, writeBack, filesSent,
                      TransferKind::kBootLoader,
                      "boot loader " + std::to_string(unit.bootversion) + "r" + std::to_string(catalogueBootRelease));
}

bool InstallSoftware(UnitRecord& unit, bool useUpdateFiles, WriteBackOperation writeBack, bool& filesSent) {
  if (useUpdateFiles) MessageLine("Sending software update to unit...");
  return InstallImage(unit, unit.softwareimage, kSoftwareUpdateFile, useUpdateFiles, writeBack, filesSent,
                      TransferKind::kSoftware,
                      "software " +
                          StdText(VersionReleaseText(catalogueSoftwareVersion, catalogueSoftwareRelease)));
}

// The fixed order: boot loader, software, then the manufacturing fields
// (new ones, or the unit's own kept through the backup fields).
bool Program(UnitRecord& unit, const UpdatePlan& plan, bool useUpdateFiles, bool& filesSent) {
  AnnouncePhase(RunPhase::kProgramming);
  if (!useUpdateFiles && !StartFlashProgrammer(unit)) return false;
  if (!Require(SelectBootLoader(unit) && SelectUnitSoftware(unit), "Unknown varsel unit")) return false;
  if (plan.updateFields) {
    if (plan.updateBootLoader && !InstallBootLoader(unit, useUpdateFiles, nullptr, filesSent)) return false;
    if (plan.updateSoftware && !InstallSoftware(unit, useUpdateFiles, nullptr, filesSent)) return false;
    if (useUpdateFiles) {
      MessageLine("Sending manufacturing fields update to unit...");
      RequireForRun(SendManufacturingFieldsFile(unit, Manufacturing(), WriteFieldsFile), "Unable to update unit");
      filesSent = true;
    } else {
      RequireForRun(UpdateManufacturingFields(unit, Manufacturing()), "Unable to write to MCU flash memory");
    }
    return true;
  }
  if (!useUpdateFiles && !Require(ReadBackupFields(unit), "Unable to read from MCU flash memory")) return false;
  if (plan.updateBootLoader && !InstallBootLoader(unit, useUpdateFiles, WriteBackupFields, filesSent)) return false;
  if (plan.updateSoftware && !InstallSoftware(unit, useUpdateFiles, WriteBackupFields, filesSent)) return false;
  return useUpdateFiles ||
         Require(PreserveManufacturingFields(unit, unit.serialnumber), "Unable to write to MCU flash memory");
}

void WriteFileLine(const char* kind, uint16_t fileNumber, uint32_t length) {
  WriteText(Debug, kind);
  WriteHex4(Debug, fileNumber);
  WriteText(Debug, "(");
  WriteInt(Debug, static_cast<int32_t>(length));
  WriteText(Debug, ")\r\n");
}

bool WriteResourceSet(const UnitRecord& unit, const ResourceSet& set, const char* kind, const char* failure,
                      bool& filesSent) {
  for (int i = 0; i < set.count; ++i) {
    const ResourceFile& file = set.files[i];
    WriteFileLine(kind, file.fileNumber, file.image.length);
    if (!FileDiffers(unit, kResourceDrive, file.fileNumber, file.image.bytes, file.image.length, true)) continue;
    if (!Require(UpdateUnitFile(unit, kResourceDrive, file.fileNumber, file.image.bytes, file.image.length, true),
                 failure)) {
      return false;
    }
    filesSent = true;
  }
  return true;
}

bool WriteResourceContainer(const UnitRecord& unit, bool useUpdateFiles, bool& filesSent) {
  switch (BuildResourceContainer(unit, useUpdateFiles)) {
    case ContainerWrite::kWritten:
      filesSent = true;
      return true;
    case ContainerWrite::kUpToDate:
      return true;
    case ContainerWrite::kTooLarge:
      return Fail("Cannot update unit resource file - too large");
    case ContainerWrite::kFailed:
      break;
  }
  return Fail("Unable to write new file");
}

bool UpdateResourceFiles(UnitRecord& unit, bool useUpdateFiles, bool& filesSent) {
  const ResourcePlan plan = PlanResourceFiles(unit);
  AnnouncePhase(RunPhase::kFiles);
  if (plan.needsProgrammer && !useUpdateFiles && unit.mode != modeFlashProgrammer &&
      !(Require(DownloadFlashProgrammer(unit, unit.flashprogrammer), "Unable to download flash programmer") &&
        Require(SelectBootLoader(unit), "Unknown varsel unit"))) {
    return false;
  }
  if (plan.eraseFileVolume) {
    MessageLine("Erasing files from old software version...");
    // A volume left unerased is no loss: every file below is compared and
    // rewritten where it differs.
    EraseFMS(unit, kFileVolume);
  }
  if (plan.languages != nullptr &&
      !WriteResourceSet(unit, *plan.languages, "-- language file: $", "Unable to send language file", filesSent)) {
    return false;
  }
  if (plan.container) {
    const ResourceFile& image = plan.images->files[0];
    WriteFileLine("-- image file: $", image.fileNumber, image.image.length);
    return WriteResourceContainer(unit, useUpdateFiles, filesSent);
  }
  return (plan.images == nullptr ||
          WriteResourceSet(unit, *plan.images, "-- image file: $", "Unable to send images file", filesSent)) &&
         (plan.fonts == nullptr ||
          WriteResourceSet(unit, *plan.fonts, "-- font file: $", "Unable to send font file", filesSent));
}

bool UpdateUnitOrFail(UnitRecord& unit, int32_t newSerial, bool forceBootLoader, bool useUpdateFiles, bool ask) {
  if (unit.mcu == mcuH8S2145) {
    return Fail(
        "This version of Quillon is unable to update the software in old H8 units. Please use the older Quillon");
  }
  if (ask && !AskYesNo("Do you wish to upgrade this Varsel unit?")) ExitProgram(1);
  WriteText(Debug, "New serial number= ");
  WriteInt(Debug, newSerial);
  WriteText(Debug, "\r\nCurrent serial number= ");
  WriteInt(Debug, unit.serialnumber);
  WriteText(Debug, "\r\n");

  UpdatePlan plan;
  if (Settings().manufacturingMode) {
    switch (DecideManufacturingFields(unit, newSerial, CompareFields, plan)) {
      case FieldsDecision::kReplacementDeclined:
        ExitProgram(1);
      case FieldsDecision::kUnitSilent:
        Fatal("Unable to talk to unit");
      case FieldsDecision::kDecided:
        break;
    }
  }
  if (unit.mode == modeVarselSoftware) {
    DebugLine("Keep unit from driving port");
    for (int i = 0; i < kKeepQuietPings && !Ping(UnitIds().directUnitId); ++i) {
    }
  }
  if (IsVComPort(unit) != 0) {
    MessageLine("-- vcom port detected, using update files");
    useUpdateFiles = CheckUpdateFilesAccepted(unit);
    if (!Require(useUpdateFiles, "The unit does not support Update files, which are required on a vcom port")) {
      return false;
    }
  }
  if (!useUpdateFiles) {
    if (!Require(InitialiseForUpdate(unit), "Unable to initialise Varsel unit")) return false;
    if (unit.mode != modeVarselBootLoader) DebugLine("-- Software mode of unit is not modeVarselBootLoader");
  }
  if (!DecideTestSoftware(unit, plan)) return false;
  // Checked before the selection, which has no programmer for this MCU and
  // would end the run with a less helpful message.
  if (unit.mcu == mcuH8S2148) {
    // Restarted into its own software, as a pre-production board is: the
    // boot loader entry above would otherwise leave it out of service.
    if (unit.mode == modeVarselBootLoader) Reset(unit);
    return Fail("This Varsel unit cannot be upgraded as it contains a TYPE 1 CPU, please contact your supplier "
                "for further information");
  }
  SelectFlashProgrammer(unit);
  DecideBootLoader(unit, forceBootLoader, plan);
  if (DowngradeRefused(unit)) {
    const std::string refusal =
        "The software cannot be downgraded to " +
        StdText(VersionReleaseText(catalogueSoftwareVersion, catalogueSoftwareRelease));
    WriteText(Message, refusal.c_str());
    WriteText(Message, "\r\n");
    ReportUnitOutcome(ReportAddress(unit), UnitOutcome::kRefused, refusal);
    return false;
  }
  DecideSoftware(unit, plan);
  MakeConsistent(plan);
  AnnounceUpdates(plan);
  ReportUnitTargets(unit, plan.updateSoftware, plan.updateBootLoader);

  bool filesSent = false;
  if (plan.Any() && !Program(unit, plan, useUpdateFiles, filesSent)) return false;
  if (!UpdateResourceFiles(unit, useUpdateFiles, filesSent)) return false;
  if (useUpdateFiles && filesSent) {
    MessageLine("Sending flash programmer to unit...");
    NameNextTransfer(TransferKind::kUpdateFile, "flash programmer (update file)", "flash programmer");
    if (!Require(SendUpdateFile(unit, kFlashProgrammerDrive, 0, unit.flashprogrammer.bytes,
                                unit.flashprogrammer.length, updateFileAppendCrc),
                 "Unable to update unit")) {
      return false;
    }
  }
  const bool changed = filesSent || (!useUpdateFiles && plan.Any());
  if (changed) ReportUnitAction(unit, useUpdateFiles ? UnitAction::kUpdateFilesSent : UnitAction::kProgrammed);
  ReportUnitOutcome(ReportAddress(unit), changed ? UnitOutcome::kUpdated : UnitOutcome::kCurrent);
  return true;
}

}  // namespace

bool UpdateUnit(UnitRecord& unit, int32_t newSerial, bool forceBootLoader, bool useUpdateFiles, bool ask) {
  failureEndsRun = true;
  return UpdateUnitOrFail(unit, newSerial, forceBootLoader, useUpdateFiles, ask);
}

bool UpdateUnitOfNetwork(UnitRecord& unit, bool ask) {
  failureEndsRun = false;
  const bool updated = UpdateUnitOrFail(unit, 0, false, true, ask);
  failureEndsRun = true;
  return updated;
}
