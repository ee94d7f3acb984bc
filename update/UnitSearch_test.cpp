#include "update/UnitSearch.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "tests/support/TempFolder.h"
#include "update/ProgramEntry.h"

namespace {

void ConsoleToStandardError(const uint8_t* bytes, int count) {
  platform::WriteStandardError(bytes, count);
}

// The unit on the line as the job sees it. Not running its software, so
// neither search talks to it: what is decided here is the direct match.
UnitRecord OnTheLine(uint8_t unittype, uint8_t mcu, uint8_t modbus = 5, int32_t serial = 0) {
  UnitRecord unit;
  unit.mode = modeVarselBootLoader;
  unit.unittype = unittype;
  unit.mcu = mcu;
  unit.modbusaddress = modbus;
  unit.serialnumber = serial;
  return unit;
}

class UnitSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOutputState();
    ResetSettings();
    Settings().parameterFileName = DynamicString(job_.c_str());
    WireFatalCleanup();
  }
  void TearDown() override {
    ResetSettings();
    ResetOutputState();
  }
  void Job(int code, int serial = 104411) {
    WriteWholeFile(job_, "SerialNo=" + std::to_string(serial) +
                             "\r\nBasicProductCode=" + std::to_string(code) + "\r\n");
  }

  CaseFolder folder_;
  std::string job_ = folder_ / "job.ini";
};

TEST_F(UnitSearchTest, TheUnitOnTheLineIsTheTargetWhenItIsOfTheJobsKind) {
  struct Case {
    int code;
    UnitRecord unit;
  };
  const Case cases[] = {
      {47, OnTheLine(unitTypeTransmitter, mcuLPC4078)},  // any transmitter
      {47, OnTheLine(unitTypeTransmitter, mcuLPC4337)},
      {41, OnTheLine(unitTypeTransmitter, mcuH8S2145)},
      {51, OnTheLine(unitTypeTransmitter, mcuLPC4078)},
      {52, OnTheLine(unitTypeIOUnit, mcuLPC1768)},
      {53, OnTheLine(unitTypeDisplay, mcuLPC2478)},
      {53, OnTheLine(unitTypeDisplay, mcuLPC4357, 60, 104411)},  // the job's own jig display
      {57, OnTheLine(unitTypeDisplay, mcuLPC4337)},
      {59, OnTheLine(unitTypeTransmitter, mcuLPC4337)},
  };
  for (const Case& c : cases) {
    Job(c.code);
    UnitRecord target = c.unit;
    const UnitPath path = CheckUnitType(target);
    EXPECT_FALSE(path.remote || path.proxied) << c.code;
  }
}

TEST_F(UnitSearchTest, NoMatchAnywhereEndsTheJobWithItsKindsMessage) {
  struct Case {
    int code;
    UnitRecord unit;
    const char* message;
  };
  const Case cases[] = {
      {53, OnTheLine(unitTypeDisplay, mcuLPC4357, 60, 104412), "Cannot find an RD5 Display"},
      {54, OnTheLine(unitTypeDisplay, mcuLPC2478), "Cannot find an RP5 Display"},
      {51, OnTheLine(unitTypeTransmitter, mcuLPC4337), "Cannot find an RT5 TRANSMITTER"},
      {52, OnTheLine(unitTypeTransmitter, mcuLPC1768), "Cannot find an RR5 I/O Unit"},
      {58, OnTheLine(unitTypeDisplay, mcuLPC4357), "Cannot find an RO7 option"},
      {99, OnTheLine(unitTypeDisplay, mcuLPC4357), "Unknown Basic Product code"},
      {53, OnTheLine(unitTypeNone, mcuLPC4357), "Unit is not an Display, Transmitter or I/O Unit"},
  };
  for (const Case& c : cases) {
    Job(c.code);
    UnitRecord target = c.unit;
    EXPECT_EXIT(
        {
          SetConsoleWriter(ConsoleToStandardError);
          CheckUnitType(target);
        },
        ::testing::ExitedWithCode(2), std::string("Fatal Error: ") + c.message)
        << c.code;
    EXPECT_NE(ReadWholeFile(job_).find(std::string("\r\nMessage=") + c.message + "\r\n"),
              std::string::npos)
        << c.code;
  }
}

TEST_F(UnitSearchTest, AJigControlDisplayIsPassedOverUnlessItCarriesTheJobsSerialNumber) {
  const UnitRecord display = OnTheLine(unitTypeDisplay, mcuLPC4357, 60, 104411);
  EXPECT_FALSE(IsOtherJigControlDisplay(display, 104411));
  EXPECT_TRUE(IsOtherJigControlDisplay(display, 104412));
  EXPECT_TRUE(IsOtherJigControlDisplay(OnTheLine(unitTypeDisplay, mcuLPC4357, 60, 0), 0));
  EXPECT_FALSE(IsOtherJigControlDisplay(OnTheLine(unitTypeDisplay, mcuLPC4357, 61, 1), 2));
  EXPECT_FALSE(IsOtherJigControlDisplay(OnTheLine(unitTypeTransmitter, mcuLPC1768, 60, 1), 2));
}

TEST_F(UnitSearchTest, ASearchedUnitHasTheTypeAndOneOfTheMcus) {
  EXPECT_TRUE(MatchesProduct(OnTheLine(unitTypeTransmitter, mcuLPC1768), 2, 2, 5));
  EXPECT_FALSE(MatchesProduct(OnTheLine(unitTypeTransmitter, mcuLPC4078), 2, 2, 5));
  EXPECT_FALSE(MatchesProduct(OnTheLine(unitTypeDisplay, mcuLPC1768), 2, 5, 0));
  EXPECT_FALSE(MatchesProduct(OnTheLine(unitTypeTransmitter, mcuNone), 2, 5, 0))
      << "no second MCU is no MCU";
}

}  // namespace
