// Every program-wide owner the programming runs touch, back at its start
// state, so that cases can follow one another in one process.
#pragma once

#include "firmware/BackupFields.h"
#include "firmware/ProgrammingWindows.h"
#include "packet/LinkSpeed.h"
#include "packet/PacketLink.h"
#include "rpc/Progress.h"
#include "runtime/Settings.h"
#include "serial/CommLink.h"
#include "unit/UnitRecord.h"

inline void ResetProgrammingState() {
  ResetSettings();
  ResetCommLink();
  ResetPacketLinkState();
  ResetLinkSpeed();
  ResetUnitState();
  ResetProgrammingWindows();
  ResetBackupFieldsState();
  ResetProgress();
}
