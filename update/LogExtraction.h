// The -x run: the crash log and the debug logs of every unit on the network
// are uploaded into text files in the VarselLogFiles folder beside the
// program.
#pragma once

#include <cstdint>

#include "runtime/Pellux/DynamicStrings/DynamicString.h"
#include "unit/UnitRecord.h"

constexpr uint8_t kLogDrive = 1;
constexpr uint16_t kCrashLogFile = 0x10F;
constexpr int kMaxNetworkUnits = 33;  // the units the line reaches and the one on it
constexpr uint16_t kTestJigCard = 652;
// The most an upload takes from a unit file whose size the unit does not
// report: no file of a unit is larger (the program's own buffer for unit
// files holds 4 MiB).
constexpr uint32_t kLogUploadCeiling = 4u * 1024u * 1024u;

void ExtractLogs(UnitRecord& unit);
// One unit's logs; the record names the unit by its address.
void ExtractLogFilesFromUnit(UnitRecord& unit);

// The folder the logs go to: beside the program, or under the user's
// state folder when that cannot be written.
DynamicString LogFilesFolder();
// The addresses to visit, in order: the units the unit on the line lists,
// with that unit itself by its Modbus address (its address on the line when
// it reports none) before the first greater one.
// Test jigs and units that do not answer are left out. Each entry is shown,
// and then each unit that did not answer.
int BuildNetworkList(const UnitRecord& unit, const uint8_t* remotes, int remoteCount,
                     uint8_t* list);
// The piece without its trailing zero bytes: the count of bytes up to the
// last non-zero one.
int TrimmedLength(const uint8_t* piece, int count);
