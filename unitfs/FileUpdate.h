// Files written into a unit: whether the unit's copy already holds given
// bytes, writing a file through the file window (with its CRC in the
// properties and an optional read-back), and sending update files with
// their check bytes appended.
//
// The file services answer at the unit's own address while its software
// runs and at the boot loader address while the flash programmer runs; in
// any other mode these operations end the run.
#pragma once

#include <cstdint>

#include "unit/UnitRecord.h"

// Update-file kinds: what SendUpdateFile appends after the bytes.
enum UpdateFileKind : int {
  updateFileAppendCrc = 1,       // the CRC, low byte first
  updateFileAppendChecksum = 2,  // UpdateChecksum, big-endian
};

// Drives and file numbers of the files written into units.
constexpr uint8_t kResourceDrive = 1;
constexpr uint8_t kResourceContainerDrive = 0xB1;
constexpr uint8_t kFlashProgrammerDrive = 0xC1;
constexpr uint16_t kManufacturingFieldsFile = 0x101;
constexpr uint16_t kBootLoaderUpdateFile = 0x102;
constexpr uint16_t kSoftwareUpdateFile = 0x103;
constexpr uint16_t kResourceContainerUpdateFile = 0x104;

// The slave address of the file services for the unit's mode.
uint8_t FileServiceAddress(const UnitRecord& unit);

// True when the unit's file must be written: writeAlways, no readable
// attributes, another size or checksums, or (with checkCrc) another stored
// CRC.
bool FileDiffers(const UnitRecord& unit, uint8_t drive, uint16_t fileNumber,
                 const uint8_t* bytes, uint32_t length, bool checkCrc);

// Creates and writes the file, stores its CRC in the properties (withCrc)
// and closes it; with verifyMode reads it back, and a difference ends the
// run. True when written.
bool UpdateUnitFile(const UnitRecord& unit, uint8_t drive, uint16_t fileNumber,
                    const uint8_t* bytes, uint32_t length, bool withCrc);

// Writes an update file with the check bytes of its kind appended; with
// verifyMode reads the bytes back and reports each difference on the
// screen. True when sent.
bool SendUpdateFile(const UnitRecord& unit, uint8_t drive, uint16_t fileNumber,
                    const uint8_t* bytes, uint32_t length, int kind);
