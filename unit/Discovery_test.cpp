#include "unit/Discovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/UserSetting.h"
#include "packet/LinkSpeed.h"
#include "runtime/FatalError.h"
#include "runtime/Input.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "tests/support/TempFolder.h"
#include "unit/Discovery_testing.h"

namespace {

class DetectUnitTest : public testing::Test {
 protected:
  void SetUp() override {
    StartScriptedLink();
    ResetUnitState();
    line_.units.push_back(FakeUnit());
    line_.Install();
  }
  void TearDown() override { StopScriptedLink(); }

  FakeUnit& OnLine() { return line_.units[0]; }
  bool Sent(uint16_t code) const {
    for (uint16_t c : line_.codes) {
      if (c == code) return true;
    }
    return false;
  }
  bool BootRomAsked() const {
    for (const ScriptedWrite& w : Scripted().writes) {
      if (w.bytes == ScriptBytes{'?'}) return true;
    }
    return false;
  }

  FakeLine line_;
  UnitRecord& unit_ = TargetUnit();
  ChannelCapture debug_{Debug};
  ChannelCapture message_{Message};
};

TEST_F(DetectUnitTest, UnitAtTheSearchAddressIsFoundAtEachSearchRate) {
  for (int32_t rate : {19200, 9600, 115200, 57600, 38400}) {
    ResetUnitState();
    ChangePacketBaudRate(19200, false, mediumTimeoutMs, false);
    OnLine().softwareRate = rate;
    ASSERT_TRUE(DetectUnit(unit_)) << rate;
    EXPECT_EQ(unit_.mode, modeVarselSoftware);
    EXPECT_EQ(unit_.unitid, 0xF0);
    EXPECT_EQ(UnitIds().directUnitId, 0xF0);
    EXPECT_EQ(Speed().savedRate, rate);
    EXPECT_EQ(Comm().baudRate, rate);
  }
  EXPECT_TRUE(debug_.Has("Searching for unit ID...\r\nUnit ID=F0\r\n"));
  EXPECT_TRUE(debug_.Has("-- found unit ($F0)\r\n"));
}

TEST_F(DetectUnitTest, BootLoaderAt115200IsFoundWithoutAPing) {
  OnLine().runs = FakeUnit::Runs::kBootLoader;
  OnLine().bootRate = 115200;
  ASSERT_TRUE(DetectUnit(unit_));
  EXPECT_EQ(unit_.mode, modeVarselBootLoader);
  EXPECT_EQ(unit_.unitid, 1);
  EXPECT_EQ(UnitIds().directUnitId, 1);
  EXPECT_EQ(unit_.bootident, 0x52);
  EXPECT_EQ(Speed().savedRate, 115200);
  EXPECT_FALSE(Sent(0x41));
  EXPECT_TRUE(debug_.Has("-- found unit (varsel boot loader)\r\n"));
}

TEST_F(DetectUnitTest, GivenUnitIdIsTriedAtTheSavedRate) {
  Settings().unitIdGiven = true;
  UnitIds().directUnitId = 0x21;
  OnLine().address = 0x21;
  SaveBaudRate();
  ASSERT_TRUE(DetectUnit(unit_));
  EXPECT_EQ(unit_.unitid, 0x21);
  EXPECT_EQ(unit_.mode, modeVarselSoftware);
  EXPECT_TRUE(debug_.Has("Checking Unit ID...\r\n"));
  EXPECT_TRUE(debug_.Has("RPC: Ping address $21\r\n"));
  EXPECT_TRUE(debug_.Has("-- found unit ID = 21\r\n"));
  EXPECT_FALSE(BootRomAsked());
}

TEST_F(DetectUnitTest, GivenUnitIdThatIsSilentFallsBackToTheSearch) {
  Settings().unitIdGiven = true;
  UnitIds().directUnitId = 0x21;
  SaveBaudRate();
  ASSERT_TRUE(DetectUnit(unit_));
  EXPECT_EQ(unit_.unitid, 0xF0);
  EXPECT_EQ(UnitIds().directUnitId, 0xF0);
  EXPECT_TRUE(BootRomAsked());
}

TEST_F(DetectUnitTest, BlankChipIsFoundEvenWithAGivenUnitId) {
  Settings().unitIdGiven = true;
  UnitIds().directUnitId = 0x21;
  OnLine().runs = FakeUnit::Runs::kBlankChip;
  ASSERT_TRUE(DetectUnit(unit_));
  EXPECT_EQ(unit_.mode, modeBlankChip);
  EXPECT_EQ(Speed().savedRate, 115200);
  EXPECT_TRUE(message_.Has("-- LPC chip firmware found\r\n"));
  EXPECT_TRUE(debug_.Has("-- synchronization succeeded\r\n"));
  EXPECT_FALSE(Settings().ispTrace);
}

TEST_F(DetectUnitTest, GivenRateIsTriedFirstWithoutChangingIt) {
  Settings().initialBaudGiven = true;
  ChangePacketBaudRate(57600, false, mediumTimeoutMs, false);
  SaveBaudRate();
  OnLine().softwareRate = 57600;
  ASSERT_TRUE(DetectUnit(unit_));
  EXPECT_TRUE(debug_.Has("RPC: Ping address $F0 at specified baud rate\r\nCOMPLETE\r\n"));
  EXPECT_FALSE(debug_.Has("Searching for unit ID"));
  EXPECT_EQ(Comm().baudRate, 57600);
}

TEST_F(DetectUnitTest, NothingAnsweringIsReported) {
  OnLine().runs = FakeUnit::Runs::kOff;
  EXPECT_FALSE(DetectUnit(unit_));
  EXPECT_EQ(unit_.mode, modeUnknown);
  EXPECT_TRUE(debug_.Has("[NO DATA]\r\n"));
  EXPECT_TRUE(debug_.Has("-- unable to find unit\r\n"));
}

TEST_F(DetectUnitTest, LineErrorDuringTheBootRomCheckEndsTheProbes) {
  OnLine().runs = FakeUnit::Runs::kOff;
  Scripted().failReads = true;
  EXPECT_FALSE(DetectUnit(unit_));
  EXPECT_TRUE(debug_.Has("[ERROR]"));
  EXPECT_FALSE(debug_.Has("Searching for unit ID"));
}

bool EscWaiting() { return true; }
int EscKey() { return 27; }

// Fatal messages go where a death test sees them.
void FatalMessagesToStandardError() {
  Message = OutputChannel{[](OutputChannel&, uint8_t b) { std::fputc(b, stderr); }, nullptr};
  Settings().yesToPrompts = true;
}

// ESC is waiting at the console.
void PressEscape() {
  static const KeyInput esc{EscWaiting, EscKey};
  SetKeyInput(&esc);
  FatalMessagesToStandardError();
}

TEST_F(DetectUnitTest, EscapeDuringTheSearchAborts) {
  OnLine().runs = FakeUnit::Runs::kOff;
  EXPECT_EXIT(
      {
        PressEscape();
        DetectUnit(unit_);
      },
      testing::ExitedWithCode(1), "Fatal Error: Aborted");
}

TEST_F(DetectUnitTest, CtsIsWaitedForUpToASecond) {
  EXPECT_TRUE(CheckCts());
  EXPECT_EQ(message_.Text(), "-- CTS signal received from unit\r\n");
  message_.Clear();
  Scripted().ctsOn = false;
  const uint32_t start = TickCount();
  EXPECT_FALSE(CheckCts());
  EXPECT_GE(TickCount() - start, 900u);
  EXPECT_EQ(message_.Text(), "-- no CTS signal received from unit, overlapped mode disabled\r\n");
}

// The port typed at the prompt; the open failure in force when it is asked
// for becomes "not present" so that the search ends without a fatal error.
const char* typedPort = "";
bool TypedKeyWaiting() { return *typedPort != 0; }
int TypedKey() {
  Scripted().openErrorCode = 2;
  return *typedPort != 0 ? static_cast<unsigned char>(*typedPort++) : -1;
}

// FindUnit with a closed port, an empty environment and a settings store
// of its own.
class FindUnitTest : public DetectUnitTest {
 protected:
  void SetUp() override {
    DetectUnitTest::SetUp();
    for (const char* name : kVariables) platform::SetEnvironment(name, nullptr);
    const char* config = platform::Environment("XDG_CONFIG_HOME");
    if (config != nullptr) savedConfig_ = config;
    platform::SetEnvironment("XDG_CONFIG_HOME", config_.Path().string().c_str());
    CloseCommLink();
    Comm().portNumber = 0;
  }
  void TearDown() override {
    for (const char* name : kVariables) platform::SetEnvironment(name, nullptr);
    if (savedConfig_.empty()) {
      platform::SetEnvironment("XDG_CONFIG_HOME", nullptr);
    } else {
      platform::SetEnvironment("XDG_CONFIG_HOME", savedConfig_.c_str());
    }
    SetKeyInput(nullptr);
    DetectUnitTest::TearDown();
  }
  void TypeAtThePrompt(const char* keys) {
    static const KeyInput typed{TypedKeyWaiting, TypedKey};
    typedPort = keys;
    SetKeyInput(&typed);
  }

  static constexpr const char* kVariables[] = {"VARSELLOCKDIR", "VARSELBAUDRATE",
                                               "VARSELPORTLIST", "VARSELPORT"};
  TempFolder config_;
  std::string savedConfig_;
  ChannelCapture screen_{Screen};
};

TEST_F(FindUnitTest, InitialRateFromTheEnvironmentUnlessGiven) {
  struct Case {
    const char* variable;
    bool rateGiven;
    int32_t programmingRate;  // before
    int32_t rate;             // the unit's, and the line's after
    int32_t programmingAfter;
    bool shown;
  };
  const Case cases[] = {
      {"57600", false, 0, 57600, 115200, true},
      {"460800", false, 0, 460800, 460800, true},
      {"57600", false, 230400, 57600, 230400, true},
      {"57600", true, 0, 38400, 0, false},
  };
  for (const Case& c : cases) {
    StartScriptedLink();
    ResetUnitState();
    CloseCommLink();
    line_.Install();
    line_.codes.clear();
    message_.Clear();
    debug_.Clear();
    platform::SetEnvironment("VARSELBAUDRATE", c.variable);
    Settings().initialBaudGiven = c.rateGiven;
    if (c.rateGiven) Comm().baudRate = 38400;
    Comm().programmingRate = c.programmingRate;
    Comm().portNumber = 9;
    OnLine().softwareRate = c.rate;
    FindUnit(unit_);
    EXPECT_EQ(message_.Has(std::string("   VARSELBAUDRATE: ") + c.variable + "\r\n"), c.shown)
        << c.variable;
    EXPECT_TRUE(message_.Has("COM9 opened\r\n"));
    EXPECT_TRUE(Settings().initialBaudGiven);
    EXPECT_EQ(Comm().programmingRate, c.programmingAfter) << c.variable;
    EXPECT_EQ(unit_.mode, modeVarselSoftware) << c.variable;
    EXPECT_TRUE(debug_.Has("RPC: Ping address $F0 at specified baud rate\r\nCOMPLETE\r\n"))
        << c.variable;
    EXPECT_EQ(Comm().baudRate, c.rate);
    EXPECT_EQ(Speed().savedRate, c.rate);
  }
}

TEST_F(FindUnitTest, LockFolderIsShown) {
  platform::SetEnvironment("VARSELLOCKDIR", config_.Path().string().c_str());
  Comm().portNumber = 9;
  FindUnit(unit_);
  EXPECT_EQ(message_.Text().rfind("   VARSELLOCKDIR : " + config_.Path().string() + "\r\n", 0),
            0u)
      << message_.Text();
  EXPECT_EQ(unit_.mode, modeVarselSoftware);
}

// A port of the environment or the scan that cannot be opened is reported
// (the scan only for some causes) and the search goes on to the prompt.
TEST_F(FindUnitTest, PortsThatCannotBeOpenedUntilThePrompt) {
  platform::SetLastErrorCode(13);
  const std::string otherError = std::string(SystemErrorText().Chars());
  struct Case {
    int code;
    std::string listed;  // the message for COM3 of the list
    const char* scanned;  // the message for each port of the scan, or ""
  };
  const Case cases[] = {
      {2, "COM3 is not present on this computer\r\n", ""},
      {87, "COM3 does not support requested baud rate\r\n", " does not support requested baud rate"},
      {13, "COM3 ERROR: " + otherError + "\r\n", ""},
  };
  for (const Case& c : cases) {
    message_.Clear();
    debug_.Clear();
    screen_.Clear();
    Comm().portNumber = 0;
    platform::SetEnvironment("VARSELPORTLIST", "COM3,0,4");
    Scripted().openErrorCode = c.code;
    TypeAtThePrompt("9\r");
    FindUnit(unit_);
    std::string expected = c.listed;
    if (*c.scanned != 0) {
      for (int port = 1; port <= 32; ++port) {
        expected += "COM" + std::to_string(port) + c.scanned + "\r\n";
      }
    }
    expected += "-- cannot find a Varsel unit\r\nCOM9 is not present on this computer\r\n";
    EXPECT_EQ(message_.Text(), expected) << c.code;
    EXPECT_EQ(screen_.Text(), "Please enter COM port number (1,2,3...): \r\n");
    EXPECT_TRUE(debug_.Has("   VARSELPORTLIST: COM3,0,4\r\n   VARSELPORT    : \r\n"));
    EXPECT_TRUE(debug_.Has("-- COM9 entered by user\r\n"));
    EXPECT_TRUE(debug_.Has("Searching all ports\r\n"));
    EXPECT_EQ(unit_.mode, modeUnknown);
    EXPECT_FALSE(IsCommPortOpen());
  }
}

TEST_F(FindUnitTest, GivenPortThatCannotBeOpenedEndsTheRun) {
  struct Case {
    int code;
    const char* fatal;
  };
  const Case cases[] = {
      {87, "Fatal Error: COM9 does not support requested baud rate"},
      {13, "Fatal Error: COM9 ERROR:Error: "},
  };
  for (const Case& c : cases) {
    Comm().portNumber = 9;
    Scripted().openErrorCode = c.code;
    EXPECT_EXIT(
        {
          FatalMessagesToStandardError();
          FindUnit(unit_);
        },
        testing::ExitedWithCode(1), c.fatal);
  }
}

TEST_F(FindUnitTest, FoundByTheScanIsRememberedAndTriedFirstNextTime) {
  FindUnit(unit_);
  EXPECT_EQ(unit_.mode, modeVarselSoftware);
  EXPECT_EQ(Comm().portNumber, 1);
  EXPECT_STREQ(ReadUserSetting(DynamicString(kCommPortSetting)).Chars(), "1");

  CloseCommLink();
  debug_.Clear();
  Comm().portNumber = 0;
  FindUnit(unit_);
  EXPECT_TRUE(debug_.Has("COM1 loaded from registry\r\n"));
  EXPECT_EQ(unit_.mode, modeVarselSoftware);
}

}  // namespace
