#include "update/UnitLayers.h"

#include "update/Interrogation.h"
#include "update/LogExtraction.h"

#include "rpc/UnitControl.h"
#include "runtime/FatalError.h"
#include "unit/Connection.h"
#include "unit/Discovery.h"
#include "unit/UnitInfo.h"
#include "unit/UnitRecord.h"

void FindPortAndUnit() { FindUnit(TargetUnit()); }

// For a blank chip the reset sends nothing; it only says so on Debug.
void ResetBlankChipUnit() { Reset(TargetUnit()); }

// A blank chip is programmed through its boot ROM by the boot tool, which
// this program does not carry: going on would search the line for a unit
// that has no software, so the run ends here with a reason the calling
// program can read.
void ProgramBlankChip() {
  FatalError(DynamicString::Literal(
      "Cannot program this unit (blank mcu): the boot tool is not available"));
}

bool ConnectToUnit() { return Connect(TargetUnit()); }

void ReadUnitDetails() {
  ReadExtendedInfo(TargetUnit());
  ReadAdvancedInfo(TargetUnit());
}

void RunMainAction(MainAction action) {
  switch (action) {
    case MainAction::kShowUnitInformation:
      ShowUnitInformation(TargetUnit());
      break;
    case MainAction::kInterrogate:
      Interrogate(TargetUnit());
      break;
    case MainAction::kExtractLogs:
      ExtractLogs(TargetUnit());
      break;
    case MainAction::kManufacturingUpdate:
      // The calling tool reads exit code 0 as "programmed": a job that
      // cannot be done here must say so.
      FatalError(DynamicString::Literal(
          "Cannot run the manufacturing update: it is not available"));
    case MainAction::kFieldUpdate:
      // The update flows are not part of this build: a connected unit's run
      // ends normally after its information has been read.
      break;
  }
}
