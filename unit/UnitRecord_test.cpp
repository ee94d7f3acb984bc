/*
 * Checks the record helpers against fixed expectations: the card table lookup, the text forms,
 * identity copying, the mode and address rules, and the reset. Most tests fill a local UnitRecord
 * and look at what one helper makes of it. The remote and reset tests also work on the
 * program-wide state behind UnitIds() and TargetUnit(), so the fixture resets that state around
 * each test. Expected texts are written out in full, which pins padding, signs and letter case.
 */
#include "unit/UnitRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives a std::string so that EXPECT_EQ against a char pointer compares characters; two char
// pointers would be compared by address.
std::string Text(const DynamicString& s) { return s.Chars(); }

// The target record and the slave addresses outlive a test. Resetting before and after keeps a
// value such as directUnitId = 12 from reaching the next test, whatever order they run in.
class UnitRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetUnitState(); }
  void TearDown() override { ResetUnitState(); }
};

struct CardCase {
  uint16_t cardnumber;
  uint16_t circuitcode;
  // The record's MCU before the lookup. It matters where the circuit code falls between the
  // table's low and high ranges, since that value must then survive.
  uint8_t mcuBefore;
  const char* model;
  const char* name;
  uint8_t unittype;
  uint8_t mcu;
};

// The rows sit on the edges of the circuit code ranges. Card 647 takes LPC2478 up to 4 and LPC4357
// from 6, so 5 is tried with two earlier MCUs and must keep each. Card 648 has no such gap: 5
// gives LPC1768, and 6 gives LPC4078 even over an LPC1768 already in the record. 0xFFFF is the
// largest circuit code the field holds.
const CardCase cardCases[] = {
    {611, 0, mcuNone, "RV8", "RV8 Display", unitTypeDisplay, mcuH8S2145},
    {620, 3, mcuNone, "RT3579", "RT3579 Transmitter", unitTypeTransmitter, mcuH8S2145},
    {647, 0, mcuNone, "RD5", "RD5/RP5 Display", unitTypeDisplay, mcuLPC2478},
    {647, 4, mcuNone, "RD5", "RD5/RP5 Display", unitTypeDisplay, mcuLPC2478},
    {647, 5, mcuLPC4357, "RD5", "RD5/RP5 Display", unitTypeDisplay, mcuLPC4357},
    {647, 5, mcuLPC2478, "RD5", "RD5/RP5 Display", unitTypeDisplay, mcuLPC2478},
    {647, 6, mcuNone, "RD5", "RD5/RP5 Display", unitTypeDisplay, mcuLPC4357},
    {648, 5, mcuNone, "RT5", "RT5 Transmitter", unitTypeTransmitter, mcuLPC1768},
    {648, 6, mcuLPC1768, "RT5", "RT5 Transmitter", unitTypeTransmitter, mcuLPC4078},
    {648, 0xFFFF, mcuNone, "RT5", "RT5 Transmitter", unitTypeTransmitter, mcuLPC4078},
    {649, 9, mcuNone, "RR5", "RR5 Remote I/O Unit", unitTypeIOUnit, mcuLPC1768},
    {652, 1, mcuNone, "RJ5", "RJ5 Test Jig", unitTypeTestJig, mcuLPC4357},
    {653, 2, mcuNone, "RD6", "RD6/RP6 Display", unitTypeDisplay, mcuLPC4337},
    {659, 7, mcuNone, "RT7", "RT7 Transmitter", unitTypeTransmitter, mcuLPC4337},
};

TEST_F(UnitRecordTest, CardTableGivesModelNameTypeAndMcu) {
  for (const CardCase& c : cardCases) {
    SCOPED_TRACE(testing::Message() << "card " << c.cardnumber << " circuit " << c.circuitcode);
    UnitRecord unit;
    unit.cardnumber = c.cardnumber;
    unit.circuitcode = c.circuitcode;
    unit.mcu = c.mcuBefore;
    // An ASSERT leaves the whole test at the first card not found, so later rows are not tried;
    // the trace above names the row.
    ASSERT_TRUE(SetTypesFromCardTable(unit));
    EXPECT_EQ(unit.unittype, c.unittype);
    EXPECT_EQ(unit.mcu, c.mcu);
    EXPECT_EQ(Text(CardModel(c.cardnumber)), c.model);
    EXPECT_EQ(Text(CardName(c.cardnumber)), c.name);
  }
}

// An unknown card must leave the type and MCU already set, so both start with values other than
// none. The model falls back to "Card" and four upper-case hex digits: 700 is 2 * 256 + 188, which
// is 02BC.
TEST_F(UnitRecordTest, CardOutsideTableLeavesTypesAndHasHexModel) {
  UnitRecord unit;
  unit.cardnumber = 700;
  unit.unittype = unitTypeDisplay;
  unit.mcu = mcuLPC4337;
  EXPECT_FALSE(SetTypesFromCardTable(unit));
  EXPECT_EQ(unit.unittype, unitTypeDisplay);
  EXPECT_EQ(unit.mcu, mcuLPC4337);
  EXPECT_EQ(FindCard(700), nullptr);
  EXPECT_EQ(Text(CardModel(700)), "Card02BC");
  EXPECT_EQ(Text(CardModel(0xABCD)), "CardABCD");
  EXPECT_EQ(Text(CardModel(0)), "Card0000");
  EXPECT_EQ(Text(CardName(700)), "Unsupported Card Number");
}

TEST_F(UnitRecordTest, McuNames) {
  // The index is the MCU code. Codes 0 and 8 lie just outside the named range and give an empty
  // text, as 255 does below.
  const char* names[] = {"", "H8S2148", "H8S2145", "LPC2478", "LPC4078", "LPC1768", "LPC4337",
                         "LPC4357", ""};
  for (int code = 0; code <= 8; ++code) {
    EXPECT_EQ(Text(McuName(static_cast<uint8_t>(code))), names[code]) << "code " << code;
  }
  EXPECT_TRUE(McuName(255).IsEmpty());
}

TEST_F(UnitRecordTest, VersionAndDigitTexts) {
  // The last two digits follow the point, padded with a zero: 1234 gives "12.34" and 5 gives
  // "0.05". For -5 the whole part is 0 and carries no sign of its own, so the minus must be
  // written separately.
  struct {
    int version;
    const char* text;
  } versions[] = {{609, "6.09"}, {600, "6.00"}, {1234, "12.34"}, {5, "0.05"}, {0, "0.00"},
                  {-5, "-0.05"}};
  for (const auto& v : versions) EXPECT_EQ(Text(VersionText(v.version)), v.text);

  EXPECT_EQ(Text(VersionReleaseText(606, 35)), "6.06r35");
  EXPECT_EQ(Text(VersionReleaseText(609, 3)), "6.09r03");
  EXPECT_EQ(Text(VersionReleaseText(609, 0)), "6.09r00");
  // Two digits are a minimum width, not a limit: 255 keeps its three digits, as 123 does in
  // TwoDigitText.
  EXPECT_EQ(Text(VersionReleaseText(609, 255)), "6.09r255");

  EXPECT_EQ(Text(TwoDigitText(7)), "07");
  EXPECT_EQ(Text(TwoDigitText(0)), "00");
  EXPECT_EQ(Text(TwoDigitText(23)), "23");
  EXPECT_EQ(Text(TwoDigitText(123)), "123");
}

TEST_F(UnitRecordTest, UnitLabelShowsAddressProductModelAndSerial) {
  UnitRecord unit;
  unit.modbusaddress = 5;
  unit.productcode = 61;
  unit.cardnumber = 648;
  unit.serialnumber = 104233;
  EXPECT_EQ(Text(UnitLabel(unit)), "05 RX61 RT5 104233");

  // Only the address is padded; product code 0 stays a single digit. A card outside the table
  // shows its hex model, and the serial number prints as signed.
  unit.modbusaddress = 3;
  unit.productcode = 0;
  unit.cardnumber = 700;
  unit.serialnumber = -1;
  EXPECT_EQ(Text(UnitLabel(unit)), "03 RX0 Card02BC -1");

  // The widest values: a three-digit address, the largest 16-bit product code and the largest
  // 32-bit signed serial number must come out uncut.
  unit.modbusaddress = 247;
  unit.productcode = 65535;
  unit.cardnumber = 653;
  unit.serialnumber = 2147483647;
  EXPECT_EQ(Text(UnitLabel(unit)), "247 RX65535 RD6 2147483647");
}

// The source has a non-default value in each field it sets, so a field CopyIdentity forgets shows
// up as a zero or a default in the target.
TEST_F(UnitRecordTest, CopyIdentityCopiesIdentityOnly) {
  static const uint8_t imageBytes[4] = {1, 2, 3, 4};
  UnitRecord from;
  from.mode = modeVarselSoftware;
  from.unitid = 9;
  from.modbusaddress = 10;
  from.cardnumber = 653;
  from.circuitcode = 3;
  from.variantletter = 2;
  from.variantnumber = 4;
  from.productcode = 61;
  from.softwareversion = 606;
  from.softwarerelease = 35;
  from.buildincrement = 7;
  from.serialnumber = 104233;
  from.unitflags = 0x81;
  // Six different bytes, 20 to 25, so that swapped or repeated positions would be noticed.
  for (int i = 0; i < 6; ++i) from.buildtime[i] = static_cast<uint8_t>(20 + i);
  from.information = DynamicString("line 3 scale");
  from.bootident = 0x63;
  from.bootversion = 3;
  from.bootrelease = 22;
  from.bootflags = 0x02;
  from.checksum = 0x12345678;
  from.crc = 0xBEEF;
  from.mcu = mcuLPC4337;
  from.unittype = unitTypeDisplay;
  from.buffersize = 1024;
  from.blocksize = 512;
  from.backupfields = true;
  from.softwareimage = FirmwareImage{imageBytes, 4};

  // These target values differ from both the defaults and the source, so they prove "left alone"
  // rather than "copied" or "cleared".
  UnitRecord to;
  to.bootident = 0x44;
  to.buffersize = 128;
  to.blocksize = 256;
  to.flashprogrammer = FirmwareImage{imageBytes + 1, 3};

  CopyIdentity(from, to);

  EXPECT_EQ(to.mode, modeVarselSoftware);
  EXPECT_EQ(to.unitid, 9);
  EXPECT_EQ(to.modbusaddress, 10);
  EXPECT_EQ(to.cardnumber, 653);
  EXPECT_EQ(to.circuitcode, 3);
  EXPECT_EQ(to.variantletter, 2);
  EXPECT_EQ(to.variantnumber, 4);
  EXPECT_EQ(to.productcode, 61);
  EXPECT_EQ(to.softwareversion, 606);
  EXPECT_EQ(to.softwarerelease, 35);
  EXPECT_EQ(to.buildincrement, 7);
  EXPECT_EQ(to.serialnumber, 104233);
  EXPECT_EQ(to.unitflags, 0x81);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(to.buildtime[i], 20 + i);
  EXPECT_EQ(Text(to.information), "line 3 scale");
  EXPECT_EQ(to.bootversion, 3);
  EXPECT_EQ(to.bootrelease, 22);
  EXPECT_EQ(to.bootflags, 0x02);
  EXPECT_EQ(to.checksum, 0x12345678u);
  EXPECT_EQ(to.crc, 0xBEEF);
  EXPECT_EQ(to.mcu, mcuLPC4337);
  EXPECT_EQ(to.unittype, unitTypeDisplay);

  // From here on come the fields that must not follow the source. backupfields and softwareimage
  // were never set in the target, so they must still be false and empty although the source has
  // both.
  EXPECT_EQ(to.bootident, 0x44);
  EXPECT_EQ(to.buffersize, 128);
  EXPECT_EQ(to.blocksize, 256);
  EXPECT_FALSE(to.backupfields);
  EXPECT_EQ(to.flashprogrammer.bytes, imageBytes + 1);
  EXPECT_TRUE(to.softwareimage.IsEmpty());

  // The copy shares the text; releasing the source keeps the target's.
  ReleaseString(from.information);
  EXPECT_EQ(Text(to.information), "line 3 scale");
}

TEST_F(UnitRecordTest, RemoteWhenAddressDiffersFromDirectUnit) {
  UnitRecord unit;
  UnitIds().directUnitId = kBootLoaderAddress;
  unit.unitid = kBootLoaderAddress;
  EXPECT_FALSE(IsRemoteUnit(unit));
  unit.unitid = 12;
  EXPECT_TRUE(IsRemoteUnit(unit));
  // The record is unchanged here; only the directly connected unit moves to 12, and that alone
  // makes unit 12 local.
  UnitIds().directUnitId = 12;
  EXPECT_FALSE(IsRemoteUnit(unit));
}

// Both conditions must hold. 603 and 604 sit on either side of the limit, -1 checks that the
// version compares as signed, and the later modes carry high versions that must not count.
TEST_F(UnitRecordTest, SoftwareAfter603NeedsRunningSoftware) {
  struct {
    UnitMode mode;
    int16_t version;
    bool after;
  } cases[] = {
      {modeVarselSoftware, 604, true},    {modeVarselSoftware, 603, false},
      {modeVarselSoftware, 609, true},    {modeVarselSoftware, -1, false},
      {modeVarselBootLoader, 609, false}, {modeFlashProgrammer, 609, false},
      {modeUnknown, 700, false},
  };
  for (const auto& c : cases) {
    UnitRecord unit;
    unit.mode = c.mode;
    unit.softwareversion = c.version;
    EXPECT_EQ(IsSoftwareAfter603(unit), c.after) << int(c.mode) << " " << c.version;
  }
}

TEST_F(UnitRecordTest, ResetReturnsTargetAndAddressesToStart) {
  static const uint8_t imageBytes[1] = {0};
  // Gives the mode, a number, a text and an image slot non-start values, so the reset has
  // something to undo in each kind of field.
  TargetUnit().mode = modeFlashProgrammer;
  TargetUnit().buffersize = 4096;
  TargetUnit().information = DynamicString("kept");
  TargetUnit().softwareimage = FirmwareImage{imageBytes, 1};
  UnitIds().directUnitId = 0xF0;
  ResetUnitState();
  EXPECT_EQ(TargetUnit().mode, modeUnknown);
  EXPECT_EQ(TargetUnit().buffersize, 0);
  EXPECT_TRUE(TargetUnit().information.IsEmpty());
  EXPECT_TRUE(TargetUnit().softwareimage.IsEmpty());
  EXPECT_EQ(UnitIds().directUnitId, 0);
  EXPECT_EQ(UnitIds().bootLoaderId, kBootLoaderAddress);
}

TEST_F(UnitRecordTest, TestSoftwareIsBit7OfEitherFlagByte) {
  UnitRecord unit;
  EXPECT_FALSE(HasTestSoftware(unit));
  // 0x7F sets every bit except bit 7, so none of the other flags may count as test software, in
  // either byte.
  unit.bootflags = 0x7F;
  unit.unitflags = 0x7F;
  EXPECT_FALSE(HasTestSoftware(unit));
  unit.bootflags = bootTestSoftware;
  EXPECT_TRUE(HasTestSoftware(unit));
  unit.bootflags = 0;
  unit.unitflags = unitTestSoftware;
  EXPECT_TRUE(HasTestSoftware(unit));
}

}  // namespace
