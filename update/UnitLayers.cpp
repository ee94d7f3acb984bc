#include "update/UnitLayers.h"

// Without discovery no unit can answer: the target's mode stays unknown.
void FindPortAndUnit() {}

void ResetBlankChipUnit() {}

void ProgramBlankChip() {}

bool ConnectToUnit() { return false; }

void ReadUnitDetails() {}

void RunMainAction(MainAction) {}
