/*
 * Runs the connection functions against a scripted link and a fake line of units, without a real
 * port. A test sets what the fake unit runs and when it comes up, calls one function, and then
 * checks the codes heard, the rates they were written at, the record and the text caught from the
 * output channels. Long waits are cut down through waitDivisor, so expected request counts follow
 * from that divisor and the time-outs. Cases that end the run use EXPECT_EXIT, whose statement
 * runs in a child process, so what it changes does not reach later tests.
 */
#include "unit/Connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "packet/LinkSpeed.h"
#include "runtime/FatalError.h"
#include "runtime/Input.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "unit/Discovery_testing.h"

namespace {

class ConnectionTest : public testing::Test {
 protected:
  // The state is reset before SaveBaudRate, so the saved rate is the scripted link's starting
  // rate; the update test for software 5 expects 19200 from it.
  void SetUp() override {
    StartScriptedLink();
    ResetUnitState();
    ResetConnectionState();
    SaveBaudRate();
    line_.units.push_back(FakeUnit());
    line_.Install();
  }
  void TearDown() override {
    StopScriptedLink();
    ResetConnectionState();
  }

  // The unit SetUp put first; units added later by OnNetwork go behind it and do not change which
  // one is meant.
  FakeUnit& OnLine() { return line_.units[0]; }
  int Heard(uint16_t code) const {
    return static_cast<int>(std::count(line_.codes.begin(), line_.codes.end(), code));
  }
  // The unit software at 0xF0, as discovery leaves it.
  void FoundSoftware(int16_t version) {
    OnLine().version = version;
    unit_.mode = modeVarselSoftware;
    unit_.unitid = 0xF0;
    unit_.softwareversion = version;
    UnitIds().directUnitId = 0xF0;
  }
  // Picks out the writes longer than 4 bytes whose second byte is 0x45 and whose next two bytes
  // hold the code, high byte first: 0x10, 0x12 match 0x1012. It looks at what was written, so
  // unanswered requests count too, each with the rate of its moment.
  std::vector<int32_t> RatesOf(uint16_t code) const {
    std::vector<int32_t> rates;
    for (const ScriptedWrite& w : Scripted().writes) {
      if (w.bytes.size() > 4 && w.bytes[1] == 0x45 && (w.bytes[2] << 8 | w.bytes[3]) == code) {
        rates.push_back(w.baudRate);
      }
    }
    return rates;
  }

  FakeLine line_;
  UnitRecord& unit_ = TargetUnit();
  ChannelCapture debug_{Debug};
  ChannelCapture message_{Message};
  ChannelCapture screen_{Screen};
};

bool EscWaiting() { return true; }
int EscKey() { return 27; }

// The KeyInput is static because its address is handed over and the keys are asked for after this
// function has returned. ESC is reported as waiting at every question, so the first check finds
// it.
void PressEscape() {
  static const KeyInput esc{EscWaiting, EscKey};
  SetKeyInput(&esc);
}

// EXPECT_EXIT compares its pattern with standard error, so the Message channel has to be sent
// there. Called inside the child, it leaves the fixture's capture in the parent as it was.
void FatalMessagesToStandardError() {
  Message = OutputChannel{[](OutputChannel&, uint8_t b) { std::fputc(b, stderr); }, nullptr};
  Settings().yesToPrompts = true;
}

TEST_F(ConnectionTest, PowerCycleCatchesTheBootLoaderComingUp) {
  OnLine().runs = FakeUnit::Runs::kOff;
  OnLine().onAfterRequests = 6;
  ASSERT_TRUE(ConnectToBootLoader(unit_));
  EXPECT_EQ(unit_.mode, modeVarselBootLoader);
  EXPECT_EQ(unit_.unitid, 1);
  EXPECT_EQ(UnitIds().directUnitId, 1);
  EXPECT_EQ(Speed().savedRate, 9600);
  EXPECT_EQ(message_.Text(),
            "Attempting to connect to boot loader, please turn the unit power off and on now\r\n"
            "\r\n-- Found Unit (varsel boot loader)\r\n");
  // Six requests go by while the unit is off and the seventh is answered.
  EXPECT_EQ(RatesOf(0x1012).size(), 7u);
}

TEST_F(ConnectionTest, PowerCycleWaitsAt9600ThenAt115200) {
  OnLine().runs = FakeUnit::Runs::kOff;
  Connection().waitDivisor = 300;  // 4 and 2 attempts of 50 ms
  EXPECT_FALSE(ConnectToBootLoader(unit_));
  // 60000 / 300 leaves 200 ms, or 4 requests, and 30000 / 300 leaves 100 ms, or 2.
  EXPECT_EQ(RatesOf(0x1012), (std::vector<int32_t>{9600, 9600, 9600, 9600, 115200, 115200}));
  EXPECT_TRUE(message_.Has(
      "Attempting to connect to boot loader at 115200 baud, please turn the unit power off and "
      "on now\r\n"));
  EXPECT_EQ(unit_.mode, modeUnknown);
}

// ESC is looked at before the first request, so the prompt stands directly before the fatal error
// in the expected text.
TEST_F(ConnectionTest, EscapeDuringThePowerCycleAborts) {
  OnLine().runs = FakeUnit::Runs::kOff;
  EXPECT_EXIT(
      {
        PressEscape();
        FatalMessagesToStandardError();
        ConnectToBootLoader(unit_);
      },
      testing::ExitedWithCode(1), "please turn the unit power off and on now\r\nFatal Error: Aborted");
}

TEST_F(ConnectionTest, TimeScaleComesFromTheEnvironment) {
  platform::SetEnvironment("QUILLON_TIME_SCALE", "600");
  ResetConnectionState();
  OnLine().runs = FakeUnit::Runs::kOff;
  EXPECT_FALSE(ConnectToBootLoader(unit_));
  EXPECT_EQ(Connection().waitDivisor, 600);
  // 60000 / 600 is 100 ms and gives 2 requests, 30000 / 600 is 50 ms and gives 1.
  EXPECT_EQ(RatesOf(0x1012).size(), 3u);
  for (const char* notAScale : {"fast", "0", "-4"}) {
    platform::SetEnvironment("QUILLON_TIME_SCALE", notAScale);
    // The divisor is kept once it has been read, so without this reset the new text would not be
    // looked at.
    ResetConnectionState();
    EXPECT_EQ(WaitDivisor(), 1) << notAScale;
  }
  // The environment belongs to the whole process, so the variable must not stay behind for the
  // tests that follow.
  platform::SetEnvironment("QUILLON_TIME_SCALE", nullptr);
}

TEST_F(ConnectionTest, ConnectPingsUnitSoftwareFirst) {
  FoundSoftware(609);
  ASSERT_TRUE(Connect(unit_));
  EXPECT_EQ(line_.codes, (std::vector<uint16_t>{0x41, 0x1010}));
  EXPECT_EQ(unit_.cardnumber, 648);
  EXPECT_EQ(unit_.unittype, unitTypeTransmitter);
  EXPECT_TRUE(Connection().softwareAfter603);
  EXPECT_EQ(Comm().recvTimeoutMs, longTimeoutMs);
}

// In boot loader mode no ping goes ahead of the identity request, and the release is read after
// it. Version 603 is the last one that leaves softwareAfter603 false.
TEST_F(ConnectionTest, ConnectReadsTheBootLoaderReleaseInBootLoaderMode) {
  OnLine().runs = FakeUnit::Runs::kBootLoader;
  OnLine().bootRate = 19200;
  OnLine().version = 603;
  unit_.mode = modeVarselBootLoader;
  unit_.unitid = 1;
  UnitIds().directUnitId = 1;
  ASSERT_TRUE(Connect(unit_));
  EXPECT_EQ(line_.codes, (std::vector<uint16_t>{0x1010, 0x1013}));
  EXPECT_EQ(unit_.bootrelease, 23);
  EXPECT_FALSE(Connection().softwareAfter603);
  EXPECT_FALSE(debug_.Has("RPC: ReadBootLoaderRelease"));
}

// The ten requests that go unanswered are shared between the first identity read and the
// power-cycle wait. One release read shows that a single catch was enough.
TEST_F(ConnectionTest, ConnectFallsBackOnThePowerCycle) {
  OnLine().runs = FakeUnit::Runs::kOff;
  OnLine().onAfterRequests = 10;
  OnLine().bootRate = 9600;
  ASSERT_TRUE(Connect(unit_));
  EXPECT_EQ(unit_.mode, modeVarselBootLoader);
  EXPECT_EQ(Heard(0x1013), 1);
  EXPECT_EQ(Comm().baudRate, 9600);
}

// What the child of the test below reports as it exits: the power-cycle
// prompt and how often the port was re-opened before the fatal error.
const ChannelCapture* childDebug = nullptr;
const ChannelCapture* childMessage = nullptr;
void ReportReopens() {
  const std::string& debug = childDebug->Text();
  int reopens = 0;
  // Each search begins one character after the last hit, so no message is counted twice.
  for (size_t at = debug.find("Error re-opening port: ");
       at != std::string::npos; at = debug.find("Error re-opening port: ", at + 1)) {
    ++reopens;
  }
  std::fprintf(stderr, "[prompt=%d reopens=%d fatal=%d]",
               childMessage->Has("please turn the unit power off and on now") ? 1 : 0, reopens,
               childMessage->Has("Fatal Error: Error: ") ? 1 : 0);
}

// A port that is not there: the unit cannot be read, the boot loader is
// waited for at 9600, and the re-opening at that rate fails 20 times; the
// last failure's system text ends the run.
TEST_F(ConnectionTest, ConnectOnAMissingPortEndsWithTheReopeningFailure) {
  CloseCommLink();
  Scripted().openErrorCode = 2;
  // The pattern is anchored at both ends, so the report must be all that the child writes to
  // standard error. The channels stay captured and the exit hook reads them.
  EXPECT_EXIT(
      {
        childDebug = &debug_;
        childMessage = &message_;
        Settings().yesToPrompts = true;
        SetExitHook(ReportReopens);
        Connect(unit_);
      },
      testing::ExitedWithCode(1), "^\\[prompt=1 reopens=20 fatal=1\\]$");
}

TEST_F(ConnectionTest, UpdateOfSoftware6NegotiatesBeforeGotoBootLoader) {
  FoundSoftware(609);
  ASSERT_TRUE(InitialiseForUpdate(unit_));
  // The order matters: the rate is negotiated and checked with a ping before the unit is sent to
  // its boot loader, and release and buffer size are asked for only after the boot loader has
  // answered 0x1012.
  EXPECT_EQ(line_.codes, (std::vector<uint16_t>{0x1030, 0x41, 0x1011, 0x1012, 0x1013, 0x101F}));
  EXPECT_EQ(unit_.mode, modeVarselBootLoader);
  EXPECT_EQ(unit_.buffersize, 512);
  EXPECT_EQ(Comm().recvTimeoutMs, mediumTimeoutMs);
  EXPECT_TRUE(debug_.Has("RPC: GotoBootLoader\r\nCOMPLETE\r\n"));
  EXPECT_TRUE(debug_.Has("RPC: ReadBootLoaderRelease\r\n"));
}

// 510 lies below 600, the first version that negotiates, so no 0x1030 is sent and the request goes
// out at the rate saved in SetUp.
TEST_F(ConnectionTest, UpdateOfSoftware5GoesToTheBootLoaderAtTheSavedRate) {
  FoundSoftware(510);
  Comm().ctsHandshake = true;
  ASSERT_TRUE(InitialiseForUpdate(unit_));
  EXPECT_EQ(Heard(0x1030), 0);
  EXPECT_EQ(RatesOf(0x1011), (std::vector<int32_t>{19200}));
  EXPECT_FALSE(Comm().ctsHandshake);
  EXPECT_TRUE(debug_.Has("-- hardware handshaking disabled\r\n"));
}

TEST_F(ConnectionTest, UnansweredGotoBootLoaderGoesStraightToThePowerCycle) {
  FoundSoftware(609);
  OnLine().answersGotoBootLoader = false;
  Connection().waitDivisor = 600;
  EXPECT_FALSE(InitialiseForUpdate(unit_));
  EXPECT_EQ(Heard(0x1030), 1);
  // All 8 belong to the tries of one call; the single 0x1030 shows that no second attempt was
  // begun.
  EXPECT_EQ(Heard(0x1011), 8);
  EXPECT_TRUE(message_.Has("please turn the unit power off and on now"));
}

TEST_F(ConnectionTest, SecondAttemptLooksFor115200AfterTheSoftwareKeptRunning) {
  FoundSoftware(609);
  // The software survives the first request and the boot loader answers at 115200, so the first
  // attempt's 9600 finds nothing and the second attempt has to succeed.
  OnLine().gotoBootLoaderIgnoredRestarts = 1;
  OnLine().bootRate = 115200;
  const int opens = Scripted().opens;
  ASSERT_TRUE(InitialiseForUpdate(unit_));
  const std::vector<int32_t> rates = RatesOf(0x1012);
  ASSERT_FALSE(rates.empty());
  EXPECT_EQ(rates.front(), 9600);
  EXPECT_EQ(rates.back(), 115200);
  EXPECT_EQ(Heard(0x1011), 2);
  EXPECT_EQ(unit_.mode, modeVarselBootLoader);
  // The boot loader at 115200 was reached by changing the open port in place.
  const std::vector<LineSettings>& settings = Scripted().settings;
  ASSERT_GE(settings.size(), 2u);
  EXPECT_EQ(settings.back().baudRate, 115200);
  EXPECT_GT(Scripted().opens, opens);  // discovery re-opened it on the way
}

TEST_F(ConnectionTest, RestartedDirectUnitIsFoundAgain) {
  FoundSoftware(609);
  // Cleared so that the serial number expected below can only come from the reads after the
  // restart.
  unit_.serialnumber = 0;
  ASSERT_TRUE(Reconnect(unit_));
  EXPECT_EQ(message_.Text(), "Reconnecting to unit 240\r\n");
  EXPECT_EQ(unit_.mode, modeVarselSoftware);
  EXPECT_EQ(unit_.serialnumber, 104233);
  EXPECT_EQ(unit_.modbusaddress, 0xF0);
  EXPECT_TRUE(debug_.Has("RPC: Ping and ReadBasicInfo\r\nCOMPLETE\r\n"));
  EXPECT_TRUE(screen_.Text().empty());
  EXPECT_EQ(Comm().recvTimeoutMs, longTimeoutMs);
}

// The unit on the line with a network of remote units.
class RemoteReconnectTest : public ConnectionTest {
 protected:
  // Describes the lost unit: a display at address 11, reached through the unit at 0xF0. A divisor
  // of 20 makes the quick phase 500 ms and the limit 3000 ms.
  void SetUp() override {
    ConnectionTest::SetUp();
    UnitIds().directUnitId = 0xF0;
    Connection().waitDivisor = 20;
    unit_.mode = modeVarselSoftware;
    unit_.unitid = 11;
    unit_.cardnumber = 647;
    unit_.unittype = unitTypeDisplay;
    unit_.mcu = mcuLPC4357;
    unit_.serialnumber = 104411;
  }
  // The unit is entered twice: among the units of the line so that it can answer, and in the first
  // unit's network so that it is listed.
  void OnNetwork(uint8_t address, uint16_t card, int32_t serial) {
    FakeUnit u;
    u.address = address;
    u.card = card;
    u.serial = serial;
    u.bootident = card == 647 ? 0x72 : 0x52;
    line_.units.push_back(u);
    OnLine().network.push_back(address);
  }
};

// Address 11 is not listed, so the quick phase runs out. Of the three others, 60 is passed over
// for its foreign serial number and 12 is of another kind.
TEST_F(RemoteReconnectTest, UnitBackAtAnotherAddressAmongLookAlikes) {
  OnNetwork(60, 647, 900002);  // the jig's control display
  OnNetwork(9, 647, 104411);
  OnNetwork(12, 649, 104300);
  ASSERT_TRUE(Reconnect(unit_));
  EXPECT_EQ(unit_.unitid, 9);
  EXPECT_EQ(unit_.serialnumber, 104411);
  EXPECT_TRUE(debug_.Has("Checking Varsel Unit: 60\r\n"));
  EXPECT_TRUE(debug_.Has("-- TestJig control display\r\n"));
  EXPECT_TRUE(debug_.Has("-- found matching unit: 9\r\n"));
  EXPECT_FALSE(message_.Has("serial number does not match"));
}

TEST_F(RemoteReconnectTest, UnitBackAtItsOwnAddressIsTakenInTheQuickPhase) {
  OnNetwork(12, 649, 104300);
  OnNetwork(11, 647, 104999);
  ASSERT_TRUE(Reconnect(unit_));
  EXPECT_EQ(unit_.unitid, 11);
  // The serial number differs from the 104411 sought, yet the quick phase takes the unit because
  // address and kind match.
  EXPECT_EQ(unit_.serialnumber, 104999);
  EXPECT_FALSE(debug_.Has("Checking Varsel Unit"));
}

TEST_F(RemoteReconnectTest, AnotherSerialNumberIsWarnedAbout) {
  OnNetwork(9, 647, 55);
  ASSERT_TRUE(Reconnect(unit_));
  EXPECT_TRUE(message_.Has("\r\nWarning: serial number does not match!\r\n"));
}

TEST_F(RemoteReconnectTest, TwoMatchingUnitsEndTheRun) {
  // This one has the very serial number that is sought, and the second match still ends the run.
  OnNetwork(9, 647, 104411);
  OnNetwork(13, 647, 104412);
  EXPECT_EXIT(
      {
        FatalMessagesToStandardError();
        Reconnect(unit_);
      },
      testing::ExitedWithCode(1),
      "Fatal Error: Found more than one unit that matches the product type, unable to complete "
      "update");
}

TEST_F(RemoteReconnectTest, NoMatchWithinTheLimitGivesUpAfterOneLineOfDots) {
  OnNetwork(12, 649, 104300);
  Connection().waitDivisor = 60;
  EXPECT_FALSE(Reconnect(unit_));
  const std::string& dots = screen_.Text();
  ASSERT_GE(dots.size(), 3u);
  EXPECT_EQ(dots.substr(dots.size() - 2), "\r\n");
  // The first character that is no dot is the closing line end, so the dots were not broken over
  // several lines. The limit is 60000 / 60, one second.
  EXPECT_EQ(dots.find_first_not_of('.'), dots.size() - 2);
}

}  // namespace
