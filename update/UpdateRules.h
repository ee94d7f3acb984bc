// What a connected unit needs: the manufacturing fields, the boot loader and
// the unit software, each decided on its own and then made consistent. Each
// rule writes its reason to Debug; nothing here talks to the unit except the
// fields comparison the caller passes in.
#pragma once

#include <cstdint>

#include "unit/UnitRecord.h"

struct UpdatePlan {
  bool updateFields = false;
  bool updateBootLoader = false;
  bool updateSoftware = false;

  bool Any() const { return updateFields || updateBootLoader || updateSoftware; }
};

// The unit reports the catalogue's version but its checksum or CRC is not
// the catalogue image's. A unit type and MCU without an image end the run.
bool SoftwareDiffers(const UnitRecord& unit);

// Asks the unit whether its manufacturing fields differ from the new ones;
// false when it gives no good answer.
using FieldsComparison = bool (*)(UnitRecord& unit, bool& differ);

enum class FieldsDecision {
  kDecided,
  kReplacementDeclined,  // the user would not replace the serial number
  kUnitSilent,           // the comparison was not answered
};
// Whether the manufacturing fields are to be rewritten (manufacturing mode).
// Replacing one non-zero serial number by another is confirmed at the
// console even with yes to prompts.
FieldsDecision DecideManufacturingFields(UnitRecord& unit, int32_t newSerial,
                                         FieldsComparison compare, UpdatePlan& plan);

enum class TestSoftwareRule {
  kNone,
  kTestSoftware,  // pre-production board: test software is present
  kJtagActive,    // the boot loader is replaced
};
TestSoftwareRule TestSoftwareIn(const UnitRecord& unit);

void DecideBootLoader(const UnitRecord& unit, bool forceBootLoader, UpdatePlan& plan);
// Software 6.00 or later from a later build than the catalogue's: installing
// the catalogue's would be a downgrade.
bool DowngradeRefused(const UnitRecord& unit);
void DecideSoftware(const UnitRecord& unit, UpdatePlan& plan);
// New manufacturing fields need a new boot loader and, in manufacturing
// mode, a new boot loader needs new fields.
void MakeConsistent(UpdatePlan& plan);
// The Message lines that say what will be updated.
void AnnounceUpdates(const UpdatePlan& plan);
