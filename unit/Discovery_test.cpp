#include "unit/Discovery.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "packet/LinkSpeed.h"
#include "runtime/FatalError.h"
#include "runtime/Input.h"
#include "runtime/Settings.h"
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

// ESC is waiting at the console; fatal messages go where a death test
// sees them.
void PressEscape() {
  static const KeyInput esc{EscWaiting, EscKey};
  SetKeyInput(&esc);
  Message = OutputChannel{[](OutputChannel&, uint8_t b) { std::fputc(b, stderr); }, nullptr};
  Settings().yesToPrompts = true;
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

}  // namespace
