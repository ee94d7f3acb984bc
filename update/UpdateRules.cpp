#include "update/UpdateRules.h"

#include <string>

#include "firmware/FirmwareCatalogue.h"
#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/Settings.h"
#include "rpc/UnitControl.h"
#include "update/Prompts.h"

namespace {

constexpr int16_t kFirstVersion6 = 600;
constexpr int16_t kFirstFieldsVersion = 220;
constexpr int16_t kFirstCheckedFieldsVersion = 440;
constexpr uint8_t kFirstChecksumBootRelease = 4;

void Line(const char* text) {
  WriteText(Debug, text);
  WriteText(Debug, "\r\n");
}

// Sets the flag; the reason is written only by the rule that set it first.
void Set(bool& flag, const char* reason) {
  if (!flag) Line(reason);
  flag = true;
}

struct SoftwareEntry {
  uint8_t unittype;
  uint8_t mcu;
  ImageId image;
};

const SoftwareEntry kSoftware[] = {
    {unitTypeDisplay, mcuLPC2478, ImageId::sw_RD5_LPC2478},
    {unitTypeDisplay, mcuLPC4337, ImageId::sw_RD6_LPC4337},
    {unitTypeDisplay, mcuLPC4357, ImageId::sw_RD5_LPC4357},
    {unitTypeTransmitter, mcuLPC1768, ImageId::sw_RT5_LPC1768},
    {unitTypeTransmitter, mcuLPC4078, ImageId::sw_RT5_LPC4078},
    {unitTypeTransmitter, mcuLPC4337, ImageId::sw_RT7_LPC4337},
    {unitTypeIOUnit, mcuLPC1768, ImageId::sw_RR5_LPC1768},
};

// The number tells which unit type had no image.
[[noreturn]] void Unsupported(uint8_t unittype) {
  const char* text = unittype == unitTypeDisplay       ? "Unsupported unit L120"
                     : unittype == unitTypeTransmitter ? "Unsupported unit L138"
                     : unittype == unitTypeIOUnit      ? "Unsupported unit L147"
                                                       : "Unsupported unit L153";
  FatalError(DynamicString(text));
}

void WriteSums(const char* label, uint32_t checksum, uint16_t crc) {
  WriteText(Debug, label);
  WriteHex8(Debug, checksum);
  WriteText(Debug, " CRC=");
  WriteHex4(Debug, crc);
  WriteText(Debug, "\r\n");
}

bool HasJtagActive(const UnitRecord& unit) {
  return (unit.bootflags & bootJtagActive) != 0 || (unit.unitflags & unitJtagActive) != 0;
}

}  // namespace

bool SoftwareDiffers(const UnitRecord& unit) {
  const CatalogueEntry* entry = nullptr;
  for (const SoftwareEntry& row : kSoftware) {
    if (row.unittype == unit.unittype && row.mcu == unit.mcu) entry = &CatalogueImage(row.image);
  }
  if (entry == nullptr) Unsupported(unit.unittype);
  WriteSums("New software checksum=", entry->reportedChecksum, entry->reportedCrc);
  WriteSums("Current software checksum=", unit.checksum, unit.crc);
  const bool differs = unit.checksum != entry->reportedChecksum || unit.crc != entry->reportedCrc;
  Line(differs ? "Current software is different than the new software"
               : "Current software is the same as the new software");
  return differs;
}

FieldsDecision DecideManufacturingFields(UnitRecord& unit, int32_t newSerial,
                                         FieldsComparison compare, UpdatePlan& plan) {
  if (Settings().writeAlways) {
    Set(plan.updateFields, "-- updating manufacturing fields because -w command line option specified");
    return FieldsDecision::kDecided;
  }
  if (unit.mode != modeVarselSoftware || unit.softwareversion < kFirstFieldsVersion) {
    Set(plan.updateFields,
        "-- updating manufacturing fields because the software is either not present or older than V2.20");
    return FieldsDecision::kDecided;
  }
  if (newSerial != unit.serialnumber) {
    if (newSerial != 0 && unit.serialnumber != 0) {
      const std::string question = "The unit already has serial number " +
                                   std::to_string(unit.serialnumber) +
                                   ", are you sure it should be replaced?";
      if (!AskKeyYes(question.c_str())) return FieldsDecision::kReplacementDeclined;
    } else {
      if (unit.serialnumber == 0) Line("-- serial number in the unit is empty");
      if (newSerial == 0) Line("-- new serial number is empty");
    }
    Set(plan.updateFields, "-- updating manufacturing fields because the new serial number is different");
  }
  if (HasTestSoftware(unit) || HasJtagActive(unit)) {
    Set(plan.updateFields, "-- updating manufacturing fields because test software is present");
  } else if (unit.softwareversion < kFirstCheckedFieldsVersion) {
    Set(plan.updateFields, "-- updating manufacturing fields because the software is older than V4.40");
  } else {
    bool differ = false;
    if (!compare(unit, differ)) return FieldsDecision::kUnitSilent;
    if (differ) plan.updateFields = true;
  }
  return FieldsDecision::kDecided;
}

TestSoftwareRule TestSoftwareIn(const UnitRecord& unit) {
  if (HasTestSoftware(unit)) return TestSoftwareRule::kTestSoftware;
  if (HasJtagActive(unit)) return TestSoftwareRule::kJtagActive;
  return TestSoftwareRule::kNone;
}

void DecideBootLoader(const UnitRecord& unit, bool forceBootLoader, UpdatePlan& plan) {
  const ProgramSettings& settings = Settings();
  if (!plan.updateBootLoader && settings.manufacturingMode) {
    if (settings.writeAlways) {
      Set(plan.updateBootLoader, "-- updating boot loader because -w command line option specified");
    } else if (IsBootLoaderOld(unit)) {
      Set(plan.updateBootLoader, "-- updating boot loader because it is older than the new version");
    }
  }
  if (!plan.updateBootLoader && settings.bootLoaderUpdate) {
    if (settings.writeAlways) {
      Set(plan.updateBootLoader, "-- updating boot loader because -u and -w command line options specified");
    } else if (IsBootLoaderOld(unit)) {
      Set(plan.updateBootLoader,
          "-- updating boot loader because -u command line option specified and it is older than the new version");
    }
  }
  if (!plan.updateBootLoader && forceBootLoader) {
    Set(plan.updateBootLoader, "-- updating boot loader (UpdateBootLoader parameter is true)");
  }
}

bool DowngradeRefused(const UnitRecord& unit) {
  return unit.softwareversion >= kFirstVersion6 && unit.buildincrement >= 2;
}

void DecideSoftware(const UnitRecord& unit, UpdatePlan& plan) {
  WriteText(Debug, "New software version= ");
  WriteString(Debug, VersionReleaseText(catalogueSoftwareVersion, catalogueSoftwareRelease));
  WriteText(Debug, "\r\nCurrent software version= ");
  WriteString(Debug, VersionReleaseText(unit.softwareversion, unit.softwarerelease));
  WriteText(Debug, "\r\n");
  if (unit.softwareversion == catalogueSoftwareVersion &&
      unit.softwarerelease == catalogueSoftwareRelease) {
    if (SoftwareDiffers(unit)) {
      Set(plan.updateSoftware, "-- updating varsel software because the checksum is different");
    } else if (unit.bootflags & bootNoSoftware) {
      Set(plan.updateSoftware, "-- updating varsel software because there is no software in the unit");
    } else if (unit.bootflags & bootChecksumTestFailed) {
      Set(plan.updateSoftware, "-- updating varsel software because the MCU FLASH check failed");
    } else if (unit.bootrelease < kFirstChecksumBootRelease) {
      Set(plan.updateSoftware,
          "-- updating varsel software because the checksum is not available (old boot loader)");
    }
  } else {
    Set(plan.updateSoftware, "-- updating varsel software because it is different than the current version");
  }
  if (Settings().writeAlways) {
    Set(plan.updateSoftware, "-- updating varsel software because -w command line option specified");
  }
}

void MakeConsistent(UpdatePlan& plan) {
  if (Settings().manufacturingMode && plan.updateBootLoader) {
    Set(plan.updateFields, "-- updating manufacturing fields because the boot loader needs to be updated");
  }
  if (plan.updateFields) {
    Set(plan.updateBootLoader, "-- updating boot loader because the manufacturing fields need to be updated");
  }
}

void AnnounceUpdates(const UpdatePlan& plan) {
  if (plan.updateFields) WriteText(Message, "-- manufacturing fields will be updated\r\n");
  if (plan.updateBootLoader) WriteText(Message, "-- varsel boot loader will be updated\r\n");
  if (plan.updateSoftware) {
    WriteText(Message, "-- varsel software will be updated to ");
    WriteString(Message, VersionReleaseText(catalogueSoftwareVersion, catalogueSoftwareRelease));
    WriteText(Message, "\r\n");
  } else {
    WriteText(Message, "-- varsel software is already the correct version\r\n");
  }
}
