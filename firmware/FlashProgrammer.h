// Loading the flash programmer into the unit's RAM through its boot loader,
// optionally reading it back, starting it and finding it again on the line;
// and ending MCU programming by having the programmer reset the unit.
#pragma once

#include <cstdint>

#include "unit/UnitRecord.h"

// Records of at most 128 bytes go with WriteRam, larger ones with
// WriteRamLarge.
constexpr uint32_t kSmallRecordBytes = 128;
constexpr int kBlockAttempts = 8;

// True with the programmer running (mode modeFlashProgrammer), the line at
// the programming rate and the programmer's buffer size read. False when a
// RAM write, the drain of the window or the read-back failed; the boot
// loader is then still in control.
bool DownloadFlashProgrammer(UnitRecord& unit, const FirmwareImage& image);
bool ResetProgrammer(UnitRecord& unit);

// The pieces, for the tests and the flows that need one of them.
bool WriteRamBlock(UnitRecord& unit, uint32_t address, const uint8_t* bytes, uint32_t count);
bool ExamineRamBlock(uint32_t address, const uint8_t* expected, uint32_t count);
bool TransferToRamProgram(uint32_t address);
// 1 before boot loader release 18, else 8.
int RamWindowSize(const UnitRecord& unit);
