/*
 * Runs the three selection functions over tables of units and checks the chosen image, the report
 * on Debug and the fatal messages. Each table row becomes a fresh UnitRecord; images are turned
 * back into catalogue names by NameOf, so rows can state plain names. The fixture redirects Debug
 * into debugText, while fatal cases run as death tests whose console output goes to standard error
 * for matching. An empty image name in a row marks a unit for which nothing is selected.
 */
#include "firmware/ImageSelection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "firmware/FirmwareCatalogue.h"
#include "runtime/OutputChannel.h"
#include "runtime/Settings.h"

namespace {

// Shared by the fixture and the tests; it has to be cleared before a selection whose report is
// compared, because CaptureDebug only appends.
std::string debugText;

void CaptureDebug(OutputChannel&, uint8_t byte) { debugText += static_cast<char>(byte); }

// Death tests match what the child process writes to standard error, so the console text has to be
// sent there.
void ConsoleToStandardError(const uint8_t* bytes, int count) {
  std::fwrite(bytes, 1, static_cast<size_t>(count), stderr);
}

// The fatal message on the console, not followed by a further digit. A
// plain search rather than a pattern: death tests on some systems know only
// the simplest patterns.
::testing::Matcher<const std::string&> FatalMessage(const std::string& message) {
  const std::string line = "Fatal Error: " + message;
  // The line is captured by value because the matcher is used after this function has returned.
  return ::testing::Truly([line](const std::string& text) {
    // Goes on to later occurrences when a digit follows. Looking for "Unsupported unit L100" in a
    // text with "Unsupported unit L1006" finds the words, sees the 6 and does not match.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      const size_t after = at + line.size();
      if (after == text.size() || text[after] < '0' || text[after] > '9') return true;
    }
    return false;
  });
}

// Returns an empty string for an empty slot, which lets rows use "" for no image.
const char* NameOf(const FirmwareImage& image) {
  if (image.IsEmpty()) return "";
  for (int i = 0; i < CatalogueImageCount(); ++i) {
    const CatalogueEntry& entry = CatalogueImageAt(i);
    // Compares the data pointers, not the contents: a copy of a catalogue image would count as
    // foreign.
    if (entry.image.bytes == image.bytes) return entry.name;
  }
  return "(not in the catalogue)";
}

// The name or report line of the other boot loader version: C3 and C4
// swapped.
std::string OtherVersion(const std::string& text) {
  std::string swapped = text;
  // Stepping past the C just handled keeps a swapped mark from being found again and swapped back.
  for (size_t at = 0; (at = swapped.find('C', at)) != std::string::npos; ++at) {
    // The digit must also end the text or stand before a carriage return. In "fp_RT5_LPC4078_C3"
    // the C of LPC is followed by a 4, but a 0 comes next, so only the final C3 becomes C4.
    bool versionMark = at + 1 < swapped.size() && (swapped[at + 1] == '3' || swapped[at + 1] == '4') &&
                       (at + 2 == swapped.size() || swapped[at + 2] == '\r');
    if (versionMark) swapped[at + 1] = swapped[at + 1] == '3' ? '4' : '3';
  }
  return swapped;
}

// Gives every test default settings and a captured Debug channel, and undoes both afterwards,
// since they are global and would carry over into the next test.
class ImageSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    Settings().yesToPrompts = true;  // a fatal error must not wait for a key
    // Must be saved before the next line replaces the channel, or TearDown would restore the
    // capturing one.
    savedDebug = Debug;
    Debug = OutputChannel{CaptureDebug, nullptr};
    debugText.clear();
  }
  void TearDown() override {
    Debug = savedDebug;
    ResetSettings();
  }

  // The flags default to zero, which means no test software; the image slots stay empty until a
  // selection fills them.
  static UnitRecord Unit(uint8_t mcu, uint8_t unittype, int32_t buffersize, uint8_t bootversion,
                         uint8_t bootflags = 0, uint8_t unitflags = 0) {
    UnitRecord unit;
    unit.mcu = mcu;
    unit.unittype = unittype;
    unit.buffersize = buffersize;
    unit.bootversion = bootversion;
    unit.bootflags = bootflags;
    unit.unitflags = unitflags;
    return unit;
  }

  OutputChannel savedDebug{};
};

// The statement runs in a child process, so the console writer set here does not affect the test
// itself. It passes only if the child exits with code 1 and prints the message; what it does to
// records or debugText is lost with the child.
#define EXPECT_FATAL(statement, message)                            \
  EXPECT_EXIT(                                                      \
      {                                                             \
        SetConsoleWriter(ConsoleToStandardError);                   \
        statement;                                                  \
      },                                                            \
      ::testing::ExitedWithCode(1), FatalMessage(message))

// One call of SelectFlashProgrammer: the first four fields go into the record, the rest are
// expected results. The lines field has two meanings, decided by whether image is empty.
struct FlashCase {
  uint8_t mcu;
  uint8_t unittype;
  int32_t buffersize;
  uint8_t bootversion;
  const char* image;    // empty when the selection ends with a fatal error
  const char* strings;  // strings programmer
  const char* lines;    // Debug report, or the fatal message
};

// Buffers of 128 and 129 bytes sit on both sides of the limit for the large programmer. An LPC row
// that selects an image names one boot loader version; the test derives the expectation for the
// other, so the missing counterparts are covered.
const FlashCase flashCases[] = {
    // H8S2145: boot loader version alone decides; no buffer or test check.
    {mcuH8S2145, unitTypeDisplay, 0, 2, "fp_H8S2145_C2", "",
     "-- selected flash programmer for H8S2145 C2\r\n"},
    {mcuH8S2145, unitTypeDisplay, 4096, 3, "fp_H8S2145_C3", "",
     "-- selected flash programmer for H8S2145 C3\r\n"},
    {mcuH8S2145, unitTypeTransmitter, 128, 2, "fp_H8S2145_C2", "lsp_H8S2145_C2",
     "-- selected flash programmer for H8S2145 C2\r\n"
     "-- selected language strings programmer for H8S2145 C2\r\n"},
    {mcuH8S2145, unitTypeTransmitter, 1024, 3, "fp_H8S2145_C3", "lsp_H8S2145_C3",
     "-- selected flash programmer for H8S2145 C3\r\n"
     "-- selected language strings programmer for H8S2145 C3\r\n"},
    {mcuH8S2145, unitTypeDisplay, 0, 1, "", "",
     "Quillon cannot update this unit: unsupported boot loader version"},
    {mcuH8S2145, unitTypeTransmitter, 0, 4, "", "",
     "Quillon cannot update this unit: unsupported boot loader version"},
    // LPC2478, any unit type; large means a buffer above 128.
    {mcuLPC2478, unitTypeDisplay, 128, 3, "fp_RD5_LPC2478_C3", "",
     "-- selected flash programmer for RD5 LPC2478 C3\r\n"},
    {mcuLPC2478, unitTypeDisplay, 129, 3, "fp_RD5_LPC2478_LARGE_C3", "",
     "-- selected flash programmer for RD5 LPC2478 LARGE C3\r\n"},
    {mcuLPC2478, unitTypeTransmitter, 0, 4, "fp_RD5_LPC2478_C4", "",
     "-- selected flash programmer for RD5 LPC2478 C4\r\n"},
    {mcuLPC2478, unitTypeTestJig, 8192, 4, "fp_RD5_LPC2478_LARGE_C4", "",
     "-- selected flash programmer for RD5 LPC2478 LARGE C4\r\n"},
    // LPC4078, any unit type.
    {mcuLPC4078, unitTypeTransmitter, 128, 3, "fp_RT5_LPC4078_C3", "",
     "-- selected flash programmer for RT5 LPC4078 C3\r\n"},
    {mcuLPC4078, unitTypeDisplay, 256, 4, "fp_RT5_LPC4078_LARGE_C4", "",
     "-- selected flash programmer for RT5 LPC4078 LARGE C4\r\n"},
    // LPC1768: transmitter and I/O unit; others end with a branch number.
    {mcuLPC1768, unitTypeTransmitter, 128, 3, "fp_RT5_LPC1768_C3", "",
     "-- selected flash programmer for RT5 LPC1768 C3\r\n"},
    {mcuLPC1768, unitTypeTransmitter, 256, 4, "fp_RT5_LPC1768_LARGE_C4", "",
     "-- selected flash programmer for RT5 LPC1768 LARGE C4\r\n"
     "-- using large packet flash programmer\r\n"},
    {mcuLPC1768, unitTypeIOUnit, 64, 4, "fp_RR5_LPC1768_C4", "",
     "-- selected flash programmer for RR5 LPC1768 C4\r\n"},
    {mcuLPC1768, unitTypeIOUnit, 512, 3, "fp_RR5_LPC1768_LARGE_C3", "",
     "-- selected flash programmer for RR5 LPC1768 LARGE C3\r\n"
     "-- using large packet flash programmer\r\n"},
    {mcuLPC1768, unitTypeDisplay, 128, 3, "", "", "Unsupported unit L960"},
    {mcuLPC1768, unitTypeDisplay, 128, 4, "", "", "Unsupported unit L1019"},
    {mcuLPC1768, unitTypeNone, 129, 3, "", "", "Unsupported unit L947"},
    {mcuLPC1768, unitTypeTestJig, 129, 4, "", "", "Unsupported unit L1006"},
    // LPC4337: display and transmitter; the large transmitter programmer
    // reports itself with the normal line.
    {mcuLPC4337, unitTypeDisplay, 128, 3, "fp_RD6_LPC4337_C3", "",
     "-- selected flash programmer for RD6 LPC4337 C3\r\n"},
    {mcuLPC4337, unitTypeDisplay, 1024, 4, "fp_RD6_LPC4337_LARGE_C4", "",
     "-- selected flash programmer for RD6 LPC4337 LARGE C4\r\n"},
    {mcuLPC4337, unitTypeTransmitter, 100, 4, "fp_RT7_LPC4337_C4", "",
     "-- selected flash programmer for RT7 LPC4337 C4\r\n"},
    {mcuLPC4337, unitTypeTransmitter, 4096, 3, "fp_RT7_LPC4337_LARGE_C3", "",
     "-- selected flash programmer for RT7 LPC4337 C3\r\n"},
    {mcuLPC4337, unitTypeIOUnit, 128, 3, "", "", "Unknown unit type (MCU LPC4337)"},
    {mcuLPC4337, unitTypeNone, 4096, 4, "", "", "Unknown unit type (MCU LPC4337)"},
    // LPC4357: displays only; the test jig is refused.
    {mcuLPC4357, unitTypeDisplay, 128, 3, "fp_RD5_LPC4357_C3", "",
     "-- selected flash programmer for RD5 LPC4357 C3\r\n"},
    {mcuLPC4357, unitTypeDisplay, 2048, 4, "fp_RD5_LPC4357_LARGE_C4", "",
     "-- selected flash programmer for RD5 LPC4357 LARGE C4\r\n"},
    {mcuLPC4357, unitTypeTestJig, 128, 3, "", "", "Unknown unit type (MCU LPC4357)"},
    // LPC boot loader versions other than 3 and 4.
    {mcuLPC2478, unitTypeDisplay, 128, 2, "", "",
     "Quillon cannot update this unit: unsupported boot loader version"},
    {mcuLPC4357, unitTypeDisplay, 128, 5, "", "",
     "Quillon cannot update this unit: unsupported boot loader version"},
    // MCUs without a flash programmer.
    {mcuH8S2148, unitTypeDisplay, 128, 3, "", "", "Cannot find a flash programmer for unit"},
    {mcuNone, unitTypeNone, 0, 3, "", "", "Cannot find a flash programmer for unit"},
    {8, unitTypeDisplay, 128, 3, "", "", "Cannot find a flash programmer for unit"},
};

TEST_F(ImageSelectionTest, FlashProgrammerRows) {
  for (const FlashCase& c : flashCases) {
    // The int casts matter: a uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << "mcu " << int(c.mcu) << " type " << int(c.unittype)
                                    << " buffer " << c.buffersize << " version "
                                    << int(c.bootversion));
    UnitRecord unit = Unit(c.mcu, c.unittype, c.buffersize, c.bootversion);
    // Fatal rows end here, because the selection happens in the child process and leaves no result
    // to compare.
    if (c.image[0] == '\0') {
      EXPECT_FATAL(SelectFlashProgrammer(unit), c.lines);
      continue;
    }
    debugText.clear();
    EXPECT_TRUE(SelectFlashProgrammer(unit));
    EXPECT_STREQ(NameOf(unit.flashprogrammer), c.image);
    // Expects an empty name except for the H8S2145 transmitters, which shows that other units get
    // no strings programmer.
    EXPECT_STREQ(NameOf(unit.stringsprogrammer), c.strings);
    EXPECT_EQ(debugText, c.lines);
    // The other two image slots must stay empty: choosing a programmer may not fill them.
    EXPECT_TRUE(unit.bootloaderimage.IsEmpty());
    EXPECT_TRUE(unit.softwareimage.IsEmpty());

    // The other boot loader version of an LPC row takes the other image of
    // the pair and says so in its line.
    if (!IsLpcMcu(c.mcu)) continue;
    // A row for version 3 is repeated with 4 and the reverse: from fp_RD5_LPC2478_C3 the test
    // expects fp_RD5_LPC2478_C4. The H8S2145 is left out above, as its versions are 2 and 3 and
    // OtherVersion swaps 3 and 4.
    uint8_t otherVersion = c.bootversion == 3 ? 4 : 3;
    UnitRecord other = Unit(c.mcu, c.unittype, c.buffersize, otherVersion);
    debugText.clear();
    EXPECT_TRUE(SelectFlashProgrammer(other));
    EXPECT_EQ(NameOf(other.flashprogrammer), OtherVersion(c.image));
    EXPECT_EQ(debugText, OtherVersion(c.lines));
  }
}

// Covers a unit with test software, whose programmer comes from the caller: a filled slot is kept,
// an empty one is fatal, and a wrong boot loader version is fatal in spite of a filled slot.
TEST_F(ImageSelectionTest, TestSoftwareKeepsTheCallersProgrammer) {
  // Static storage that lies outside the catalogue, so finding this pointer in the slot afterwards
  // proves that no catalogue image replaced it.
  static const uint8_t testerBytes[] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const FirmwareImage tester{testerBytes, sizeof testerBytes};
  // The mark is set first in bootflags alone, then in unitflags alone; either must be enough.
  for (bool fromBootLoader : {true, false}) {
    UnitRecord unit = Unit(mcuLPC4337, unitTypeDisplay, 4096, 4, fromBootLoader ? 0x80 : 0,
                           fromBootLoader ? 0 : 0x80);
    unit.flashprogrammer = tester;
    debugText.clear();
    EXPECT_TRUE(SelectFlashProgrammer(unit));
    // Without the test software mark, this LPC4337 display with a 4096-byte buffer would get
    // fp_RD6_LPC4337_LARGE_C4.
    EXPECT_EQ(unit.flashprogrammer.bytes, testerBytes);
    EXPECT_EQ(debugText, "-- needs flash programmer for TESTER\r\n");

    // The same marked unit with its slot emptied: test software does not excuse a missing
    // programmer.
    unit.flashprogrammer = FirmwareImage{};
    EXPECT_FATAL(SelectFlashProgrammer(unit), "Cannot find a flash programmer for unit");
  }
  // The boot loader version is tested before the test software.
  UnitRecord unit = Unit(mcuLPC1768, unitTypeTransmitter, 128, 2, 0x80, 0x80);
  unit.flashprogrammer = tester;
  // The slot is filled and both flags are set, so version 2 is the one thing left that can stop
  // the selection.
  EXPECT_FATAL(SelectFlashProgrammer(unit),
               "Quillon cannot update this unit: unsupported boot loader version");
}

// A row has one of three outcomes: an image, a fatal message, or neither, which stands for a false
// result.
struct BootCase {
  uint8_t mcu;
  uint8_t unittype;
  const char* image;  // empty with a fatal message, or for a unit outside the LPC family
  // Zero where no result is compared with it, and for units outside the LPC family, whose record
  // must keep its initial 0.
  uint16_t blocksize;
  const char* fatal;
};

// Buffer size and boot loader version are not columns, because SelectBootLoader reads neither; the
// test uses 128 and 3 throughout.
const BootCase bootCases[] = {
    {mcuLPC2478, unitTypeDisplay, "bl_LPC2478", 256, nullptr},
    {mcuLPC2478, unitTypeTestJig, "bl_LPC2478", 256, nullptr},
    {mcuLPC4078, unitTypeTransmitter, "bl_LPC4078", 256, nullptr},
    {mcuLPC1768, unitTypeTransmitter, "bl_RT5_LPC1768", 256, nullptr},
    {mcuLPC1768, unitTypeIOUnit, "bl_RR5_LPC1768", 256, nullptr},
    {mcuLPC1768, unitTypeDisplay, "", 0, "Unsupported unit L1464"},
    {mcuLPC4337, unitTypeDisplay, "bl_RD6_LPC4337", 512, nullptr},
    {mcuLPC4337, unitTypeTransmitter, "bl_RT7_LPC4337", 512, nullptr},
    {mcuLPC4337, unitTypeIOUnit, "", 0, "Unsupported unit L1476"},
    {mcuLPC4357, unitTypeDisplay, "bl_RD5_LPC4357", 512, nullptr},
    {mcuLPC4357, unitTypeTestJig, "", 0, "Unsupported unit L1487"},
    {mcuH8S2145, unitTypeTransmitter, "", 0, nullptr},
    {mcuH8S2148, unitTypeDisplay, "", 0, nullptr},
    {mcuNone, unitTypeNone, "", 0, nullptr},
    {8, unitTypeDisplay, "", 0, nullptr},
};

TEST_F(ImageSelectionTest, BootLoaderRows) {
  for (const BootCase& c : bootCases) {
    SCOPED_TRACE(testing::Message() << "mcu " << int(c.mcu) << " type " << int(c.unittype));
    UnitRecord unit = Unit(c.mcu, c.unittype, 128, 3);
    // Tested before the empty image, since fatal rows have an empty image too and would otherwise
    // be taken for units that merely return false.
    if (c.fatal != nullptr) {
      EXPECT_FATAL(SelectBootLoader(unit), c.fatal);
      continue;
    }
    // Besides the false result, the record must be unchanged: block size, backup flag and image
    // slot keep their initial values.
    if (c.image[0] == '\0') {
      EXPECT_FALSE(SelectBootLoader(unit));
      EXPECT_EQ(unit.blocksize, 0);
      EXPECT_FALSE(unit.backupfields);
      EXPECT_TRUE(unit.bootloaderimage.IsEmpty());
      continue;
    }
    EXPECT_TRUE(SelectBootLoader(unit));
    EXPECT_STREQ(NameOf(unit.bootloaderimage), c.image);
    EXPECT_EQ(unit.blocksize, c.blocksize);
    // The unit was built without flags, so its fields are to be backed up; the tester below
    // expects the opposite.
    EXPECT_TRUE(unit.backupfields);
    EXPECT_TRUE(unit.flashprogrammer.IsEmpty());

    // Test software: the fields of the board are not saved, the boot loader
    // is chosen all the same.
    UnitRecord tester = Unit(c.mcu, c.unittype, 128, 3, 0, unitTestSoftware);
    // Set to true first, so that the false expected below must have been written by the selection
    // and cannot be an initial value.
    tester.backupfields = true;
    EXPECT_TRUE(SelectBootLoader(tester));
    EXPECT_FALSE(tester.backupfields);
    EXPECT_STREQ(NameOf(tester.bootloaderimage), c.image);
  }
}

// Unlike the other case types it has no field for a fatal message: an empty image implies the
// single message that SelectUnitSoftware can end with.
struct SoftwareCase {
  uint8_t unittype;
  uint8_t mcu;
  const char* image;  // empty: no software for the unit
  const char* line;
};

// The first seven rows cover the seven supported pairs. The last four combine types and MCUs that
// have no software, among them a display with an LPC1768, although that MCU is supported in other
// units.
const SoftwareCase softwareCases[] = {
    {unitTypeDisplay, mcuLPC2478, "sw_RD5_LPC2478", "-- selected unit is a Display\r\n"},
    {unitTypeDisplay, mcuLPC4337, "sw_RD6_LPC4337", "-- selected unit is a Display\r\n"},
    {unitTypeDisplay, mcuLPC4357, "sw_RD5_LPC4357", "-- selected unit is a Display\r\n"},
    {unitTypeTransmitter, mcuLPC4078, "sw_RT5_LPC4078", "-- selected unit is a Transmitter\r\n"},
    {unitTypeTransmitter, mcuLPC1768, "sw_RT5_LPC1768", "-- selected unit is a Transmitter\r\n"},
    {unitTypeTransmitter, mcuLPC4337, "sw_RT7_LPC4337", "-- selected unit is a Transmitter\r\n"},
    {unitTypeIOUnit, mcuLPC1768, "sw_RR5_LPC1768", "-- selected unit is a IOUnit\r\n"},
    {unitTypeTransmitter, mcuLPC2478, "", ""},
    {unitTypeDisplay, mcuLPC1768, "", ""},
    {unitTypeDisplay, mcuH8S2145, "", ""},
    {unitTypeTestJig, mcuLPC4357, "", ""},
};

TEST_F(ImageSelectionTest, UnitSoftwareRows) {
  for (const SoftwareCase& c : softwareCases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.unittype) << " mcu " << int(c.mcu));
    UnitRecord unit = Unit(c.mcu, c.unittype, 128, 3);
    // The report is not compared for these rows, which is why their line is empty even for a
    // display or transmitter.
    if (c.image[0] == '\0') {
      EXPECT_FATAL(SelectUnitSoftware(unit), "No new software can be found for this unit");
      continue;
    }
    debugText.clear();
    EXPECT_TRUE(SelectUnitSoftware(unit));
    EXPECT_STREQ(NameOf(unit.softwareimage), c.image);
    EXPECT_EQ(debugText, c.line);

    // Repeats the selection in silent mode on a new record. A fresh one is needed because a slot
    // filled by the first call would hide a missing selection.
    Settings().silentMode = true;
    debugText.clear();
    UnitRecord quiet = Unit(c.mcu, c.unittype, 128, 3);
    EXPECT_TRUE(SelectUnitSoftware(quiet));
    EXPECT_STREQ(NameOf(quiet.softwareimage), c.image);
    // Silent mode must drop the report completely while the image above stays the same.
    EXPECT_EQ(debugText, "");
    // Reset within the loop, because SetUp runs once per test and not per row; the next row
    // expects its report line again.
    Settings().silentMode = false;
  }
}

}  // namespace
