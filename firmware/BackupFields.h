// The device data a unit keeps in its MCU flash: the backup fields, saved
// over the flash programmer before the first flash block is rewritten and
// written back afterwards, and within them the manufacturing fields (the
// encrypted serial number and key block with their CRCs), which Quillon
// carries unchanged and never interprets.
#pragma once

#include <cstdint>

#include "unit/UnitRecord.h"

struct FlashArea {
  uint32_t start = 0;
  uint32_t end = 0;  // inclusive
  uint32_t size = 0;
};

// By MCU; any MCU outside the LPC family is a fatal error.
FlashArea BackupFieldsArea(const UnitRecord& unit);

constexpr uint32_t kBackupSaveBytes = 512;
constexpr uint32_t kBackupChunkBytes = 128;
// The backup fields between ReadBackupFields and WriteBackupFields.
struct BackupSave {
  uint8_t bytes[kBackupSaveBytes] = {};
};
BackupSave& SavedBackupFields();

constexpr uint32_t kManufacturingFieldsBytes = 40;
// The four parts in wire order: serial number (4), its CRC (2), key block
// (32), its CRC (2).
struct ManufacturingFields {
  uint8_t bytes[kManufacturingFieldsBytes] = {};
};
ManufacturingFields& Manufacturing();
void ResetBackupFieldsState();

// Nothing is sent, and true answered, for a unit without backup fields.
bool ReadBackupFields(UnitRecord& unit);
bool WriteBackupFields(UnitRecord& unit);

// The programmer keeps the fields for the serial number; true on any
// reply, whatever its result.
bool PreserveManufacturingFields(UnitRecord& unit, int32_t serialNumber);
// True only when the unit reports the fields written.
bool UpdateManufacturingFields(UnitRecord& unit, const ManufacturingFields& fields);
// Asks the running unit software; differ tells the answer. False when it
// does not answer.
bool CheckManufacturingFields(UnitRecord& unit, const ManufacturingFields& fields,
                              bool& differ);
// Reads the four parts from the parameter file named on the command line;
// a missing or short value is a fatal error naming its key.
void LoadManufacturingFields(ManufacturingFields& fields);

// Writes a unit file (drive, number, bytes) the way the file services do.
using UnitFileWriter = bool (*)(UnitRecord& unit, uint8_t drive, uint16_t fileNumber,
                                const uint8_t* bytes, uint32_t length);
// The update-file form for a unit on a virtual COM port: the 40 bytes as
// file 0x101 of drive 1, written without the CRC step.
bool SendManufacturingFieldsFile(UnitRecord& unit, const ManufacturingFields& fields,
                                 UnitFileWriter writeFile);
