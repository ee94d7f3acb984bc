#include "update/UnitLayers.h"

#include "update/FieldUpdate.h"
#include "update/Interrogation.h"
#include "update/LogExtraction.h"

#include "rpc/UnitControl.h"
#include "runtime/FatalError.h"
#include "runtime/Settings.h"
#include "unit/Connection.h"
#include "unit/Discovery.h"
#include "unit/UnitInfo.h"
#include "unit/UnitRecord.h"

void FindPortAndUnit() { FindUnit(TargetUnit()); }

// For a blank chip the reset sends nothing; it only says so on Debug.
void ResetBlankChipUnit() { Reset(TargetUnit()); }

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
      FieldUpdateUnit(TargetUnit(), true, Settings().firstUnitOnly);
      break;
  }
}
