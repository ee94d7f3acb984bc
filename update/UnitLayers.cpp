#include "update/UnitLayers.h"

#include "rpc/UnitControl.h"
#include "unit/Connection.h"
#include "unit/Discovery.h"
#include "unit/UnitInfo.h"
#include "unit/UnitRecord.h"

void FindPortAndUnit() { FindUnit(TargetUnit()); }

// For a blank chip the reset sends nothing; it only says so on Debug.
void ResetBlankChipUnit() { Reset(TargetUnit()); }

void ProgramBlankChip() {}

bool ConnectToUnit() { return Connect(TargetUnit()); }

void ReadUnitDetails() {
  ReadExtendedInfo(TargetUnit());
  ReadAdvancedInfo(TargetUnit());
}

void RunMainAction(MainAction) {}
