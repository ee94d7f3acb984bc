// Requests with listed or repeated replies: the units reachable through the
// unit on the line, the debug logs a unit holds, waiting for a restarted
// unit to be ready; and the ping that tells whether unit software answers
// at an address.
#pragma once

#include <cstdint>

#include "unit/UnitRecord.h"

// The most entries a list reply may carry.
constexpr int kMaxListEntries = 32;

// One ping (function 0x41, answered with 0x42) to the unit software at the
// address; one attempt, nothing written.
bool Ping(uint8_t address);

// The addresses of the units on the network of the unit on the line, as
// they answer through it. count is 0 unless the list was received.
bool ListRemoteUnits(uint8_t (&addresses)[kMaxListEntries], int& count);
// The same; when it fails because the unit listed more units than can be
// taken, refused is true and count the number it listed, so that the
// caller does not go on as if the unit had no network.
bool ListRemoteUnits(uint8_t (&addresses)[kMaxListEntries], int& count, bool& refused);
// Message: a list of count units was refused, and why.
void ReportRefusedList(int count);
// Message: a listed unit did not answer ("Varsel Unit 4 did not answer").
void ReportSilentUnit(uint8_t address);

// The file numbers of the unit's debug and crash logs (unit software only).
bool GetDebugLogs(UnitRecord& unit, uint16_t (&fileNumbers)[kMaxListEntries],
                  int& count);

// Polls a restarted unit (software 6.00 and later) until it is ready, for
// at most 10 seconds.
void WaitForUnit(UnitRecord& unit);
