#include "update/UpdateRules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "firmware/FirmwareCatalogue.h"
#include "firmware/ImageSelection.h"
#include "packet/LinkTesting.h"
#include "runtime/Input.h"
#include "runtime/Settings.h"
#include "update/Prompts.h"

namespace {

std::string keys;

bool KeysWaiting() { return !keys.empty(); }
int ReadScriptedKey() {
  if (keys.empty()) return -1;
  const int key = static_cast<unsigned char>(keys.front());
  keys.erase(0, 1);
  return key;
}
const KeyInput kKeys{KeysWaiting, ReadScriptedKey};

void ConsoleToStandardError(const uint8_t* bytes, int count) {
  std::fwrite(bytes, 1, static_cast<size_t>(count), stderr);
}

class UpdateRulesTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    keys.clear();
    SetKeyInput(&kKeys);
  }
  void TearDown() override {
    SetKeyInput(nullptr);
    ResetSettings();
  }

  // An RT5 on an LPC1768 running the catalogue's software, as built.
  static UnitRecord CurrentRt5() {
    UnitRecord unit;
    unit.mode = modeVarselSoftware;
    unit.cardnumber = 648;
    unit.unittype = unitTypeTransmitter;
    unit.mcu = mcuLPC1768;
    unit.softwareversion = catalogueSoftwareVersion;
    unit.softwarerelease = catalogueSoftwareRelease;
    unit.bootrelease = 23;
    unit.bootflags = bootChecksumTestEnabled;
    const CatalogueEntry& entry = CatalogueImage(ImageId::sw_RT5_LPC1768);
    unit.checksum = entry.reportedChecksum;
    unit.crc = entry.reportedCrc;
    unit.serialnumber = 104233;
    return unit;
  }

  ChannelCapture debug_{Debug};
  ChannelCapture message_{Message};
  ChannelCapture screen_{Screen};
};

// The catalogue entry of the image the selection puts in the software slot.
const CatalogueEntry& SelectedSoftware(UnitRecord unit) {
  SelectUnitSoftware(unit);
  for (int i = 0; i < CatalogueImageCount(); ++i) {
    if (CatalogueImageAt(i).image.bytes == unit.softwareimage.bytes) return CatalogueImageAt(i);
  }
  ADD_FAILURE() << "selected image is not in the catalogue";
  return CatalogueImageAt(0);
}

TEST_F(UpdateRulesTest, SoftwareDiffersComparesWithTheImageTheSelectionChooses) {
  const std::pair<uint8_t, uint8_t> units[] = {
      {unitTypeDisplay, mcuLPC2478},     {unitTypeDisplay, mcuLPC4337},     {unitTypeDisplay, mcuLPC4357},
      {unitTypeTransmitter, mcuLPC1768}, {unitTypeTransmitter, mcuLPC4078}, {unitTypeTransmitter, mcuLPC4337},
      {unitTypeIOUnit, mcuLPC1768},
  };
  for (const auto& [unittype, mcu] : units) {
    UnitRecord unit = CurrentRt5();
    unit.unittype = unittype;
    unit.mcu = mcu;
    const CatalogueEntry& entry = SelectedSoftware(unit);
    SCOPED_TRACE(entry.name);
    unit.checksum = entry.reportedChecksum;
    unit.crc = entry.reportedCrc;
    EXPECT_FALSE(SoftwareDiffers(unit));
    unit.crc ^= 1;
    EXPECT_TRUE(SoftwareDiffers(unit));
    unit.crc ^= 1;
    unit.checksum ^= 0x80000000u;
    EXPECT_TRUE(SoftwareDiffers(unit));
  }
}

TEST_F(UpdateRulesTest, SoftwareDiffersReportsBothSumsAndTheVerdict) {
  UnitRecord unit = CurrentRt5();
  unit.checksum = 0x0012A4F0;
  unit.crc = 0x5A3C;
  const CatalogueEntry& entry = CatalogueImage(ImageId::sw_RT5_LPC1768);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "New software checksum=%08X CRC=%04X\r\nCurrent software checksum=0012A4F0 CRC=5A3C\r\n"
                "Current software is different than the new software\r\n",
                entry.reportedChecksum, entry.reportedCrc);
  EXPECT_TRUE(SoftwareDiffers(unit));
  EXPECT_EQ(debug_.Text(), expected);
}

// The fatal message must reach the console: no channel is captured here.
TEST(UpdateRulesDeathTest, SoftwareDiffersEndsTheRunForAUnitWithoutAnImage) {
  struct Case {
    uint8_t unittype;
    uint8_t mcu;
    const char* message;
  };
  const Case cases[] = {
      {unitTypeDisplay, mcuLPC1768, "Fatal Error: Unsupported unit L120\r\n"},
      {unitTypeTransmitter, mcuLPC2478, "Fatal Error: Unsupported unit L138\r\n"},
      {unitTypeIOUnit, mcuLPC4337, "Fatal Error: Unsupported unit L147\r\n"},
      {unitTypeTestJig, mcuLPC1768, "Fatal Error: Unsupported unit L153\r\n"},
  };
  ResetSettings();
  Settings().yesToPrompts = true;
  for (const Case& c : cases) {
    UnitRecord unit;
    unit.unittype = c.unittype;
    unit.mcu = c.mcu;
    EXPECT_EXIT(
        {
          SetConsoleWriter(ConsoleToStandardError);
          SoftwareDiffers(unit);
        },
        testing::ExitedWithCode(1), testing::HasSubstr(c.message));
  }
}

TEST_F(UpdateRulesTest, SoftwareIsReplacedForTheFirstReasonThatApplies) {
  struct Case {
    const char* name;
    int16_t version;
    uint8_t release;
    bool sumsMatch;
    uint8_t bootflags;
    uint8_t bootrelease;
    bool writeAlways;
    const char* reason;  // nullptr: kept
  };
  const Case cases[] = {
      {"current", 609, 38, true, bootChecksumTestEnabled, 23, false, nullptr},
      {"other build", 609, 38, false, bootNoSoftware, 23, false,
       "-- updating varsel software because the checksum is different"},
      {"no software", 609, 38, true, bootNoSoftware | bootChecksumTestFailed, 23, false,
       "-- updating varsel software because there is no software in the unit"},
      {"flash check failed", 609, 38, true, bootChecksumTestFailed, 3, false,
       "-- updating varsel software because the MCU FLASH check failed"},
      {"old boot loader", 609, 38, true, 0, 3, false,
       "-- updating varsel software because the checksum is not available (old boot loader)"},
      {"-w", 609, 38, true, 0, 23, true, "-- updating varsel software because -w command line option specified"},
      {"older release", 609, 37, true, 0, 23, true,
       "-- updating varsel software because it is different than the current version"},
      {"newer version", 610, 1, true, 0, 23, false,
       "-- updating varsel software because it is different than the current version"},
      {"5.x", 550, 38, true, 0, 23, false,
       "-- updating varsel software because it is different than the current version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug_.Clear();
    Settings().writeAlways = c.writeAlways;
    UnitRecord unit = CurrentRt5();
    unit.softwareversion = c.version;
    unit.softwarerelease = c.release;
    if (!c.sumsMatch) unit.checksum += 1;
    unit.bootflags = c.bootflags;
    unit.bootrelease = c.bootrelease;
    UpdatePlan plan;
    DecideSoftware(unit, plan);
    EXPECT_EQ(plan.updateSoftware, c.reason != nullptr);
    EXPECT_FALSE(plan.updateBootLoader || plan.updateFields);
    if (c.reason != nullptr) {
      EXPECT_TRUE(debug_.Has(std::string(c.reason) + "\r\n")) << debug_.Text();
      // One reason only: the first that applies.
      EXPECT_EQ(debug_.Text().find("-- updating"), debug_.Text().rfind("-- updating")) << debug_.Text();
    } else {
      EXPECT_FALSE(debug_.Has("-- updating")) << debug_.Text();
    }
    EXPECT_TRUE(debug_.Has("New software version= 6.09r38\r\nCurrent software version= ")) << debug_.Text();
  }
}

TEST_F(UpdateRulesTest, DowngradeIsRefusedOnlyForALaterBuildOfVersionSix) {
  struct Case {
    int16_t version;
    uint8_t buildincrement;
    bool refused;
  };
  const Case cases[] = {{610, 1, false}, {610, 2, true}, {609, 7, true},
                        {600, 2, true},  {599, 9, false}, {550, 200, false}};
  for (const Case& c : cases) {
    UnitRecord unit = CurrentRt5();
    unit.softwareversion = c.version;
    unit.buildincrement = c.buildincrement;
    EXPECT_EQ(DowngradeRefused(unit), c.refused) << c.version << " build " << int(c.buildincrement);
  }
}

TEST_F(UpdateRulesTest, BootLoaderIsReplacedByTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    bool manufacturing;
    bool dashL;
    bool dashW;
    bool force;
    uint8_t bootrelease;
    const char* reason;  // nullptr: kept
  };
  const Case cases[] = {
      {"field, current", false, false, false, false, 23, nullptr},
      {"field, old, no -l", false, false, false, false, 13, nullptr},
      {"-w alone", false, false, true, false, 22, nullptr},
      {"-l, release 22", false, true, false, false, 22,
       "-- updating boot loader because -u command line option specified and it is older than the new version"},
      {"-l, release 23", false, true, false, false, 23, nullptr},
      {"-l -w, release 23", false, true, true, false, 23,
       "-- updating boot loader because -u and -w command line options specified"},
      {"forced", false, false, false, true, 23, "-- updating boot loader (UpdateBootLoader parameter is true)"},
      {"manufacturing, old", true, true, false, true, 22,
       "-- updating boot loader because it is older than the new version"},
      {"manufacturing, current, -l", true, true, false, false, 23, nullptr},
      {"manufacturing, -w", true, true, true, true, 23,
       "-- updating boot loader because -w command line option specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug_.Clear();
    Settings().manufacturingMode = c.manufacturing;
    Settings().bootLoaderUpdate = c.dashL;
    Settings().writeAlways = c.dashW;
    UnitRecord unit = CurrentRt5();
    unit.bootrelease = c.bootrelease;
    UpdatePlan plan;
    DecideBootLoader(unit, c.force, plan);
    EXPECT_EQ(plan.updateBootLoader, c.reason != nullptr);
    EXPECT_EQ(debug_.Text(), c.reason == nullptr ? "" : std::string(c.reason) + "\r\n");
  }
}

TEST_F(UpdateRulesTest, AnEarlierReasonForTheBootLoaderIsKept) {
  Settings().bootLoaderUpdate = true;
  UnitRecord unit = CurrentRt5();
  unit.bootrelease = 13;
  UpdatePlan plan;
  plan.updateBootLoader = true;  // JTAG, say
  DecideBootLoader(unit, true, plan);
  EXPECT_EQ(debug_.Text(), "");
}

TEST_F(UpdateRulesTest, TestSoftwareAndJtagAreToldApartByEitherFlagsByte) {
  struct Case {
    uint8_t bootflags;
    uint8_t unitflags;
    TestSoftwareRule rule;
  };
  const Case cases[] = {
      {0x02, 0x01, TestSoftwareRule::kNone},
      {bootTestSoftware, 0, TestSoftwareRule::kTestSoftware},
      {0, unitTestSoftware, TestSoftwareRule::kTestSoftware},
      {bootJtagActive, unitTestSoftware, TestSoftwareRule::kTestSoftware},
      {bootJtagActive, 0, TestSoftwareRule::kJtagActive},
      {0, unitJtagActive | unitAcceptsUpdateFiles, TestSoftwareRule::kJtagActive},
  };
  for (const Case& c : cases) {
    UnitRecord unit = CurrentRt5();
    unit.bootflags = c.bootflags;
    unit.unitflags = c.unitflags;
    EXPECT_EQ(TestSoftwareIn(unit), c.rule) << int(c.bootflags) << "/" << int(c.unitflags);
  }
}

TEST_F(UpdateRulesTest, FieldsAndBootLoaderAreMadeConsistent) {
  struct Case {
    bool manufacturing;
    UpdatePlan before;
    UpdatePlan after;
    const char* lines;
  };
  const Case cases[] = {
      {false, {false, true, false}, {false, true, false}, ""},
      {true, {false, true, false}, {true, true, false},
       "-- updating manufacturing fields because the boot loader needs to be updated\r\n"},
      {true, {true, false, true}, {true, true, true},
       "-- updating boot loader because the manufacturing fields need to be updated\r\n"},
      {true, {true, true, false}, {true, true, false}, ""},
      {true, {false, false, true}, {false, false, true}, ""},
  };
  for (const Case& c : cases) {
    debug_.Clear();
    Settings().manufacturingMode = c.manufacturing;
    UpdatePlan plan = c.before;
    MakeConsistent(plan);
    EXPECT_EQ(plan.updateFields, c.after.updateFields);
    EXPECT_EQ(plan.updateBootLoader, c.after.updateBootLoader);
    EXPECT_EQ(plan.updateSoftware, c.after.updateSoftware);
    EXPECT_EQ(debug_.Text(), c.lines);
  }
}

TEST_F(UpdateRulesTest, AnnouncementsSayWhatWillBeUpdated) {
  AnnounceUpdates(UpdatePlan{true, true, true});
  EXPECT_EQ(message_.Text(),
            "-- manufacturing fields will be updated\r\n-- varsel boot loader will be updated\r\n"
            "-- varsel software will be updated to 6.09r38\r\n");
  message_.Clear();
  AnnounceUpdates(UpdatePlan{});
  EXPECT_EQ(message_.Text(), "-- varsel software is already the correct version\r\n");
}

// The comparison the fields decision asks the unit for, scripted.
int comparisons = 0;
bool compareAnswers = true;
bool compareDiffers = false;
bool ScriptedComparison(UnitRecord&, bool& differ) {
  ++comparisons;
  differ = compareDiffers;
  return compareAnswers;
}

TEST_F(UpdateRulesTest, ManufacturingFieldsDecision) {
  struct Case {
    const char* name;
    bool writeAlways;
    UnitMode mode;
    int16_t version;
    int32_t unitSerial;
    int32_t newSerial;
    uint8_t flags;  // bootflags
    bool answers;
    bool differs;
    const char* keys;
    FieldsDecision decision;
    bool updateFields;
    bool compared;
    const char* line;  // a Debug line expected, or ""
  };
  const Case cases[] = {
      {"-w", true, modeVarselSoftware, 609, 5, 5, 0, true, false, "", FieldsDecision::kDecided, true, false,
       "-- updating manufacturing fields because -w command line option specified\r\n"},
      {"boot loader only", false, modeVarselBootLoader, 609, 5, 5, 0, true, false, "", FieldsDecision::kDecided,
       true, false,
       "-- updating manufacturing fields because the software is either not present or older than V2.20\r\n"},
      {"2.19", false, modeVarselSoftware, 219, 5, 5, 0, true, false, "", FieldsDecision::kDecided, true, false,
       "older than V2.20"},
      {"same fields", false, modeVarselSoftware, 609, 5, 5, 0, true, false, "", FieldsDecision::kDecided, false,
       true, ""},
      {"fields differ", false, modeVarselSoftware, 609, 5, 5, 0, true, true, "", FieldsDecision::kDecided, true,
       true, ""},
      {"unit silent", false, modeVarselSoftware, 609, 5, 5, 0, false, false, "", FieldsDecision::kUnitSilent,
       false, true, ""},
      {"4.39", false, modeVarselSoftware, 439, 5, 5, 0, true, false, "", FieldsDecision::kDecided, true, false,
       "-- updating manufacturing fields because the software is older than V4.40\r\n"},
      {"test software", false, modeVarselSoftware, 609, 5, 5, bootJtagActive, true, false, "",
       FieldsDecision::kDecided, true, false,
       "-- updating manufacturing fields because test software is present\r\n"},
      {"empty unit serial", false, modeVarselSoftware, 609, 0, 7, 0, true, false, "", FieldsDecision::kDecided,
       true, true,
       "-- serial number in the unit is empty\r\n"
       "-- updating manufacturing fields because the new serial number is different\r\n"},
      {"empty new serial", false, modeVarselSoftware, 609, 7, 0, 0, true, false, "", FieldsDecision::kDecided,
       true, true, "-- new serial number is empty\r\n"},
      {"replace, yes", false, modeVarselSoftware, 609, 7, 8, 0, true, false, "y", FieldsDecision::kDecided, true,
       true, "-- updating manufacturing fields because the new serial number is different\r\n"},
      {"replace, no", false, modeVarselSoftware, 609, 7, 8, 0, true, false, "n",
       FieldsDecision::kReplacementDeclined, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug_.Clear();
    screen_.Clear();
    Settings().writeAlways = c.writeAlways;
    Settings().yesToPrompts = true;  // the serial number question is asked all the same
    keys = c.keys;
    comparisons = 0;
    compareAnswers = c.answers;
    compareDiffers = c.differs;
    UnitRecord unit = CurrentRt5();
    unit.mode = c.mode;
    unit.softwareversion = c.version;
    unit.serialnumber = c.unitSerial;
    unit.bootflags = c.flags;
    UpdatePlan plan;
    EXPECT_EQ(DecideManufacturingFields(unit, c.newSerial, ScriptedComparison, plan), c.decision);
    EXPECT_EQ(plan.updateFields, c.updateFields);
    EXPECT_EQ(comparisons > 0, c.compared);
    EXPECT_TRUE(debug_.Has(c.line)) << debug_.Text();
    const bool asked = screen_.Has("The unit already has serial number 7, are you sure it should be replaced? (y/n)");
    EXPECT_EQ(asked, *c.keys != '\0') << screen_.Text();
  }
}

TEST_F(UpdateRulesTest, AskYesNoTakesOnlyYesForAnAnswer) {
  struct Case {
    const char* keys;
    bool yes;
  };
  const Case cases[] = {{"y", true}, {"Y", true}, {"n", false}, {"\r", false}, {"", false}};
  for (const Case& c : cases) {
    screen_.Clear();
    keys = c.keys;
    EXPECT_EQ(AskYesNo("Do you wish to upgrade this Varsel unit?"), c.yes) << c.keys;
    EXPECT_EQ(screen_.Text().substr(0, 46), "Do you wish to upgrade this Varsel unit? (y/n)");
    EXPECT_EQ(screen_.Text().substr(screen_.Text().size() - 2), "\r\n");
  }
}

TEST_F(UpdateRulesTest, YesToPromptsAnswersWithoutAsking) {
  Settings().yesToPrompts = true;
  keys = "n";
  EXPECT_TRUE(AskYesNo("Do you wish to upgrade this Varsel unit?"));
  EXPECT_EQ(screen_.Text(), "");
  EXPECT_EQ(keys, "n");
  EXPECT_FALSE(AskKeyYes("Sure?"));
}

}  // namespace
