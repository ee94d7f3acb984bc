/*
 * Holds the target record and the unit id state, and turns card numbers, MCU types and versions
 * into types and text. Once a record has its card number and circuit code, SetTypesFromCardTable
 * derives the unit type and MCU through FindCard, and the text functions build names and labels.
 * The card table is the one source for card names and models, so a card missing from it gets no
 * types and only substitute text.
 */
#include "unit/UnitRecord.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Never destroyed: the exit hook may still read the record.
UnitRecord& target = *new UnitRecord;
UnitIdState unitIds;

// As lowUpTo this covers each 16-bit circuit code, so the low MCU is chosen and highFrom is not
// reached.
constexpr uint16_t kAnyCircuit = 0xFFFF;

const CardEntry cardTable[] = {
    {611, "RV8", "RV8 Display", unitTypeDisplay, mcuH8S2145, kAnyCircuit, mcuH8S2145, 0},
    {620, "RT3579", "RT3579 Transmitter", unitTypeTransmitter, mcuH8S2145, kAnyCircuit,
     mcuH8S2145, 0},
    // Circuit code 5 boards were built with either MCU: keep what the
    // boot loader reported.
    {647, "RD5", "RD5/RP5 Display", unitTypeDisplay, mcuLPC2478, 4, mcuLPC4357, 6},
    {648, "RT5", "RT5 Transmitter", unitTypeTransmitter, mcuLPC1768, 5, mcuLPC4078, 6},
    {649, "RR5", "RR5 Remote I/O Unit", unitTypeIOUnit, mcuLPC1768, kAnyCircuit, mcuLPC1768, 0},
    {652, "RJ5", "RJ5 Test Jig", unitTypeTestJig, mcuLPC4357, kAnyCircuit, mcuLPC4357, 0},
    {653, "RD6", "RD6/RP6 Display", unitTypeDisplay, mcuLPC4337, kAnyCircuit, mcuLPC4337, 0},
    {659, "RT7", "RT7 Transmitter", unitTypeTransmitter, mcuLPC4337, kAnyCircuit, mcuLPC4337, 0},
};

// The index is the MCU type number, so the order must stay and new names go at the end. Index 0
// has no name.
const char* const mcuNames[] = {"",        "H8S2148", "H8S2145", "LPC2478",
                                "LPC4078", "LPC1768", "LPC4337", "LPC4357"};

}  // namespace

UnitIdState& UnitIds() { return unitIds; }

UnitRecord& TargetUnit() { return target; }

// Assigns in place, so references from TargetUnit and UnitIds stay valid but see fresh values.
// Both are reset together because IsRemoteUnit compares one with the other.
void ResetUnitState() {
  target = UnitRecord{};
  unitIds = UnitIdState{};
}

const CardEntry* FindCard(uint16_t cardnumber) {
  for (const CardEntry& entry : cardTable) {
    if (entry.cardnumber == cardnumber) return &entry;
  }
  return nullptr;
}

// Returns false with the record unchanged for an unknown card. A circuit code between the two
// limits leaves the MCU as it was, so a reported MCU has to be stored before this call.
bool SetTypesFromCardTable(UnitRecord& unit) {
  const CardEntry* entry = FindCard(unit.cardnumber);
  if (entry == nullptr) return false;
  unit.unittype = entry->unittype;
  if (unit.circuitcode <= entry->lowUpTo) {
    unit.mcu = entry->mcuLow;
  } else if (unit.circuitcode >= entry->highFrom) {
    unit.mcu = entry->mcuHigh;
  }
  return true;
}

// Gives an empty string for type 0 and for numbers past the table.
DynamicString McuName(uint8_t mcu) {
  if (mcu >= sizeof mcuNames / sizeof mcuNames[0]) return DynamicString();
  if (mcuNames[mcu][0] == '\0') return DynamicString();
  return DynamicString::Literal(mcuNames[mcu]);
}

DynamicString CardName(uint16_t cardnumber) {
  const CardEntry* entry = FindCard(cardnumber);
  return DynamicString::Literal(entry != nullptr ? entry->name : "Unsupported Card Number");
}

DynamicString CardModel(uint16_t cardnumber) {
  const CardEntry* entry = FindCard(cardnumber);
  if (entry != nullptr) return DynamicString::Literal(entry->model);
  char text[16];
  // Card 700 gives Card02BC.
  std::snprintf(text, sizeof text, "Card%04X", static_cast<unsigned>(cardnumber));
  return DynamicString(text);
}

// Versions are stored in hundredths: 609 gives 6.09 and -5 gives -0.05.
DynamicString VersionText(int version) {
  char text[24];
  // A negative version would otherwise print its sign twice.
  const char* sign = version < 0 ? "-" : "";
  long magnitude = std::labs(static_cast<long>(version));
  std::snprintf(text, sizeof text, "%s%ld.%02ld", sign, magnitude / 100, magnitude % 100);
  return DynamicString(text);
}

DynamicString VersionReleaseText(int version, int release) {
  char text[40];
  // A named local, so that the characters are still there when snprintf reads them.
  DynamicString versionText = VersionText(version);
  std::snprintf(text, sizeof text, "%sr%02d", versionText.Chars(), release);
  return DynamicString(text);
}

DynamicString TwoDigitText(int n) {
  char text[16];
  std::snprintf(text, sizeof text, n >= 0 && n < 10 ? "0%d" : "%d", n);
  return DynamicString(text);
}

// Modbus address 5, product 61, card 648 and serial number 104233 give "05 RX61 RT5 104233".
DynamicString UnitLabel(const UnitRecord& unit) {
  char text[64];
  DynamicString model = CardModel(unit.cardnumber);
  std::snprintf(text, sizeof text, "%02u RX%u %s %ld", static_cast<unsigned>(unit.modbusaddress),
                static_cast<unsigned>(unit.productcode), model.Chars(),
                static_cast<long>(unit.serialnumber));
  return DynamicString(text);
}

// Fields not listed, such as bootident, keep their value in the destination. A new identity field
// has to be added here to be carried over.
void CopyIdentity(const UnitRecord& from, UnitRecord& to) {
  to.mode = from.mode;
  to.unitid = from.unitid;
  to.modbusaddress = from.modbusaddress;
  to.cardnumber = from.cardnumber;
  to.circuitcode = from.circuitcode;
  to.variantletter = from.variantletter;
  to.variantnumber = from.variantnumber;
  to.productcode = from.productcode;
  to.softwareversion = from.softwareversion;
  to.softwarerelease = from.softwarerelease;
  to.buildincrement = from.buildincrement;
  to.serialnumber = from.serialnumber;
  to.unitflags = from.unitflags;
  for (int i = 0; i < 6; ++i) to.buildtime[i] = from.buildtime[i];
  to.information = from.information;
  to.bootversion = from.bootversion;
  to.bootrelease = from.bootrelease;
  to.bootflags = from.bootflags;
  to.checksum = from.checksum;
  to.crc = from.crc;
  to.mcu = from.mcu;
  to.unittype = from.unittype;
}

bool IsRemoteUnit(const UnitRecord& unit) { return unit.unitid != unitIds.directUnitId; }

// 6.03 itself does not count; 6.04 is the first that does. In another mode the result is false
// whatever version is stored.
bool IsSoftwareAfter603(const UnitRecord& unit) {
  return unit.mode == modeVarselSoftware && unit.softwareversion > 603;
}
