// What Quillon knows about a unit: the record, its mode, type and MCU codes,
// the card table, the text forms of identities and versions, and the two
// slave addresses kept beside the target record.
#pragma once

#include <cstdint>

#include "runtime/Pellux/DynamicStrings/DynamicString.h"

// A reference to read-only image bytes carried in the program. The bytes
// live for the whole run; a holder never owns them.
struct FirmwareImage {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;

  bool IsEmpty() const { return bytes == nullptr; }
};

// What runs in the unit now.
enum UnitMode : uint8_t {
  modeUnknown = 0,
  modeVarselSoftware = 1,
  modeVarselBootLoader = 2,
  modeFlashProgrammer = 3,
  modeBlankChip = 4,
};

// Unit kinds (the record's unittype field).
enum UnitType : uint8_t {
  unitTypeNone = 0,
  unitTypeDisplay = 1,
  unitTypeTransmitter = 2,
  unitTypeIOUnit = 3,
  unitTypeTestJig = 4,
};

// MCU codes (the record's mcu field). 2 stands for the H8S family in the
// rules elsewhere; 3 to 7 are the LPC family.
enum McuType : uint8_t {
  mcuNone = 0,
  mcuH8S2148 = 1,
  mcuH8S2145 = 2,
  mcuLPC2478 = 3,
  mcuLPC4078 = 4,
  mcuLPC1768 = 5,
  mcuLPC4337 = 6,
  mcuLPC4357 = 7,
};

inline bool IsLpcMcu(uint8_t mcu) { return mcu >= mcuLPC2478 && mcu <= mcuLPC4357; }

// bootflags bits.
enum : uint8_t {
  bootNoSoftware = 0x01,
  bootChecksumTestEnabled = 0x02,
  bootChecksumTestFailed = 0x04,
  bootRamTestFailed = 0x08,
  bootJtagActive = 0x40,
  bootTestSoftware = 0x80,
};

// unitflags bits.
enum : uint8_t {
  unitAcceptsUpdateFiles = 0x01,
  unitJtagActive = 0x40,
  unitTestSoftware = 0x80,
};

struct UnitRecord {
  UnitMode mode = modeUnknown;
  uint8_t unitid = 0;
  uint8_t modbusaddress = 0;
  uint16_t cardnumber = 0;
  uint16_t circuitcode = 0;
  uint8_t variantletter = 0;
  uint8_t variantnumber = 0;
  uint16_t productcode = 0;
  int16_t softwareversion = 0;
  uint8_t softwarerelease = 0;
  uint8_t buildincrement = 0;
  int32_t serialnumber = 0;
  uint8_t unitflags = 0;
  uint8_t buildtime[6] = {};  // year in century, month, day, hour, minute, second
  DynamicString information;
  uint8_t bootident = 0;
  uint8_t bootversion = 0;
  uint8_t bootrelease = 0;
  uint8_t bootflags = 0;
  uint32_t checksum = 0;
  uint16_t crc = 0;
  uint8_t mcu = mcuNone;
  uint8_t unittype = unitTypeNone;
  int32_t buffersize = 0;
  uint16_t blocksize = 0;  // 0 is taken as 128
  bool backupfields = false;
  FirmwareImage flashprogrammer;
  FirmwareImage stringsprogrammer;
  FirmwareImage bootloaderimage;
  FirmwareImage softwareimage;
};

// Test software is present on a pre-production board.
inline bool HasTestSoftware(const UnitRecord& unit) {
  return (unit.bootflags & bootTestSoftware) != 0 ||
         (unit.unitflags & unitTestSoftware) != 0;
}

// The address the boot loader and the flash programmer answer at.
constexpr uint8_t kBootLoaderAddress = 1;
// The unit ID used when discovery searches for the unit.
constexpr uint8_t kSearchUnitAddress = 0xF0;

// Connection state kept beside the target record.
struct UnitIdState {
  uint8_t directUnitId = 0;                  // the unit on the serial line
  uint8_t bootLoaderId = kBootLoaderAddress;  // boot loader and flash programmer
};
UnitIdState& UnitIds();

// The one record of the unit being worked on.
UnitRecord& TargetUnit();

// Back to the start state: a zeroed target record and the start addresses.
void ResetUnitState();

// One row of the card table. The MCU of a card may depend on its circuit
// code: mcuLow up to circuit code lowUpTo, mcuHigh from highFrom, and in
// between the MCU already in the record stays.
struct CardEntry {
  uint16_t cardnumber;
  const char* model;
  const char* name;
  uint8_t unittype;
  uint8_t mcuLow;
  uint16_t lowUpTo;
  uint8_t mcuHigh;
  uint16_t highFrom;
};

// The row for a card number, or nullptr for a card outside the table.
const CardEntry* FindCard(uint16_t cardnumber);
// Sets unittype and mcu from the card table for the record's cardnumber
// and circuitcode; false (record unchanged) for a card outside the table.
bool SetTypesFromCardTable(UnitRecord& unit);

DynamicString McuName(uint8_t mcu);
DynamicString CardName(uint16_t cardnumber);
DynamicString CardModel(uint16_t cardnumber);
// 609 gives "6.09".
DynamicString VersionText(int version);
// (606, 35) gives "6.06r35".
DynamicString VersionReleaseText(int version, int release);
// 7 gives "07".
DynamicString TwoDigitText(int n);
// "05 RX61 RT5 104233": address, product code, card model, serial number.
DynamicString UnitLabel(const UnitRecord& unit);

// Copies the identity of a unit found elsewhere into another record; the
// boot identity byte, buffer and block sizes, backup flag and image slots
// of the target stay as they were.
void CopyIdentity(const UnitRecord& from, UnitRecord& to);
// The unit is reached through another unit.
bool IsRemoteUnit(const UnitRecord& unit);
// The unit software runs and is 6.04 or later.
bool IsSoftwareAfter603(const UnitRecord& unit);
