#include "rpc/UnitControl.h"

#include <vector>

#include "packet/LinkSpeed.h"
#include "rpc/RpcTesting.h"

namespace {

constexpr uint16_t kReset = 0x1032;

using UnitControlTest = RpcTest;

TEST_F(UnitControlTest, IsVComPortAsksOnlySoftware606AndLater) {
  unit_.mode = modeVarselSoftware;
  unit_.softwareversion = 605;
  EXPECT_EQ(IsVComPort(unit_), 0);
  EXPECT_EQ(Writes(), 0u);

  unit_.softwareversion = 606;
  Expect(RpcFrame(5, 0x101C), RpcFrame(5, 0x101C, {0x03}));
  EXPECT_EQ(IsVComPort(unit_), 3);
  EXPECT_TRUE(debug_.Has("COMPLETE: Result=1\r\n"));

  EXPECT_EQ(IsVComPort(unit_), 0);  // unanswered
  EXPECT_EQ(Writes(), 1u + 8u);
}

TEST_F(UnitControlTest, ProgrammerVersionIsNotAskedOfH8S) {
  unit_.mcu = mcuH8S2145;
  EXPECT_TRUE(GetProgrammerVersion(unit_));
  EXPECT_EQ(Writes(), 0u);
  unit_.mcu = mcuLPC4357;
  Expect(RpcFrame(1, 0x1031), RpcFrame(1, 0x1031, {0x01, 0x02}));
  EXPECT_TRUE(GetProgrammerVersion(unit_));
  EXPECT_FALSE(GetProgrammerVersion(unit_));
  EXPECT_EQ(Writes(), 1u + 8u);
}

TEST_F(UnitControlTest, BufferSizeCodeAndWhenItIsAsked) {
  struct Case {
    UnitMode mode;
    uint8_t bootrelease;
    bool asked;
    uint16_t code;
  };
  const Case cases[] = {
      {modeVarselBootLoader, 9, false, 0},
      {modeVarselBootLoader, 10, true, 0x1091},
      {modeVarselBootLoader, 11, true, 0x101F},
      {modeFlashProgrammer, 9, true, 0x1091},
      {modeVarselSoftware, 20, false, 0},
  };
  for (const Case& c : cases) {
    Scripted().writes.clear();
    unit_.mode = c.mode;
    unit_.mcu = mcuLPC1768;
    unit_.bootrelease = c.bootrelease;
    EXPECT_EQ(GetBufferSize(unit_), !c.asked);  // nothing answers here
    EXPECT_EQ(unit_.buffersize, 128);
    if (c.asked) {
      ASSERT_EQ(Writes(), 2u) << int(c.bootrelease);
      EXPECT_EQ(Scripted().writes[0].bytes, RpcFrame(1, c.code));
    } else {
      EXPECT_EQ(Writes(), 0u);
    }
  }
}

TEST_F(UnitControlTest, BufferSizeTakesTheAnsweredSize) {
  unit_.mode = modeFlashProgrammer;
  unit_.mcu = mcuLPC4078;
  unit_.bootrelease = 30;
  Expect(RpcFrame(1, 0x101F), RpcFrame(1, 0x101F, {0x02, 0x00}));
  EXPECT_TRUE(GetBufferSize(unit_));
  EXPECT_EQ(unit_.buffersize, 512);
  EXPECT_TRUE(debug_.Has("COMPLETE: Size=512\r\n"));

  Link().overlappedMode = true;
  EXPECT_TRUE(GetBufferSize(unit_));
  EXPECT_EQ(unit_.buffersize, 128);
}

TEST_F(UnitControlTest, ResetOfSoftwareForgetsTheModeOfTheUnitOnTheLineOnly) {
  unit_.mode = modeVarselSoftware;
  EXPECT_FALSE(Reset(unit_));
  EXPECT_EQ(unit_.mode, modeUnknown);
  EXPECT_EQ(Writes(), 8u);

  unit_.mode = modeVarselSoftware;
  unit_.unitid = 9;  // behind the unit on the line
  Expect(RpcFrame(9, kReset), RpcFrame(9, kReset));
  EXPECT_TRUE(Reset(unit_));
  EXPECT_EQ(unit_.mode, modeVarselSoftware);
}

TEST_F(UnitControlTest, ResetRepeatsTheRequestWhenTheReplyNamesAnotherService) {
  unit_.mode = modeVarselSoftware;
  Expect({}, RpcFrame(5, 0x1018));
  Expect({}, RpcFrame(5, kReset));
  EXPECT_TRUE(Reset(unit_));
  ASSERT_EQ(Writes(), 2u);
  EXPECT_EQ(Scripted().writes[0].bytes, Scripted().writes[1].bytes);
  EXPECT_EQ(debug_.Text(), "RPC: Reset\r\nRPC: Reset\r\nCOMPLETE\r\n");
}

TEST_F(UnitControlTest, ResetFindsAProgrammerThatAnswersOnlyAt57600) {
  unit_.mode = modeFlashProgrammer;
  Comm().parityEven = true;
  Scripted().answerOnlyAtRate = 57600;
  Expect(RpcFrame(1, kReset), RpcFrame(1, kReset));
  EXPECT_TRUE(Reset(unit_));
  EXPECT_EQ(unit_.mode, modeUnknown);
  EXPECT_EQ(Comm().baudRate, 57600);
  EXPECT_FALSE(Comm().parityEven);
  EXPECT_EQ(Comm().recvTimeoutMs, mediumTimeoutMs);
  // 4 at the entry rate, 2 in each of passes 0 to 4, then the unit ID and
  // the boot loader address at 57600.
  ASSERT_EQ(Writes(), 4u + 10u + 2u);
  EXPECT_EQ(Scripted().writes[14].bytes, RpcFrame(5, kReset));
  EXPECT_EQ(Scripted().writes[15].bytes, RpcFrame(1, kReset));
  // The rates in the order the passes moved the link.
  std::vector<int32_t> visited;
  for (const ScriptedWrite& w : Scripted().writes) {
    if (visited.empty() || visited.back() != w.baudRate) visited.push_back(w.baudRate);
  }
  EXPECT_EQ(visited, std::vector<int32_t>({19200, 9600, 115200, 19200, 38400, 57600}));
}

TEST_F(UnitControlTest, ResetOfASilentBootLoaderGivesUpAfterAllPasses) {
  unit_.mode = modeVarselBootLoader;
  EXPECT_FALSE(Reset(unit_));
  EXPECT_EQ(unit_.mode, modeVarselBootLoader);
  EXPECT_EQ(Writes(), 4u + 48u);
  EXPECT_EQ(Comm().baudRate, 57600);  // pass 23
  // One line for each of the first attempts, then one a pass.
  size_t announced = 0;
  for (size_t at = debug_.Text().find("RPC: Reset\r\n"); at != std::string::npos;
       at = debug_.Text().find("RPC: Reset\r\n", at + 1)) {
    ++announced;
  }
  EXPECT_EQ(announced, 4u + 24u);
  EXPECT_FALSE(debug_.Has("COMPLETE"));
}

TEST_F(UnitControlTest, ResetOfAnUnknownModeAsksNothing) {
  unit_.mode = modeBlankChip;
  EXPECT_FALSE(Reset(unit_));
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(debug_.Text(), "Unknown unit mode\r\n");
}

// The restart on the way out of a run: which settings it tries, in what
// order, how long it waits, and that it never ends the run itself.
TEST_F(UnitControlTest, RestartBeforeCloseTriesFewSettingsAndGivesUp) {
  struct Case {
    const char* name;
    bool proxy;
    int32_t answersAt;  // 0: silent
    bool restarted;
    std::vector<int32_t> rates;  // of the requests sent, in order
  };
  const Case cases[] = {
      {"answered at the line's rate", false, 921600, true, {921600}},
      {"programmer back at its first rate", false, 115200, true, {921600, 115200}},
      {"silent", false, 0, false, {921600, 115200, 921600, 115200}},
      {"through a proxy", true, 0, false, {921600, 921600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartScriptedLink();
    Comm().programmingRate = 921600;
    ASSERT_TRUE(ChangePacketBaudRate(921600, false, longTimeoutMs, false));
    Link().proxyOn = c.proxy;
    unit_.mode = modeFlashProgrammer;
    debug_.Clear();
    std::vector<int32_t> rates;
    std::vector<int32_t> waits;
    Scripted().responder = [&](const ScriptBytes& request) {
      rates.push_back(Comm().baudRate);
      waits.push_back(Comm().recvTimeoutMs);
      if (!c.proxy) {
        EXPECT_EQ(request, RpcFrame(1, kReset));
      }
      return Comm().baudRate == c.answersAt ? RpcFrame(1, kReset) : ScriptBytes{};
    };
    EXPECT_EQ(RestartBeforeClose(unit_), c.restarted);
    EXPECT_EQ(unit_.mode, c.restarted ? modeUnknown : modeFlashProgrammer);
    EXPECT_EQ(rates, c.rates);
    ASSERT_FALSE(waits.empty());
    // A write under way may hold the first reply back; the rest are quick.
    EXPECT_EQ(waits[0], longTimeoutMs);
    for (size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], mediumTimeoutMs) << i;
    EXPECT_EQ(debug_.Has("COMPLETE"), c.restarted);
    Link().proxyOn = false;
    Scripted().responder = nullptr;
  }
}

TEST_F(UnitControlTest, RestartBeforeCloseStopsAtARateThePortRefuses) {
  Comm().programmingRate = 921600;
  unit_.mode = modeFlashProgrammer;
  Scripted().refusedRates = {921600};
  EXPECT_FALSE(RestartBeforeClose(unit_));
  EXPECT_EQ(Writes(), 1u);  // at the line's 19200 only
  EXPECT_EQ(unit_.mode, modeFlashProgrammer);
}

TEST_F(UnitControlTest, ResetSystemIsForUnitSoftwareOnly) {
  unit_.mode = modeVarselSoftware;
  Expect(RpcFrame(5, 0x1018), RpcFrame(5, 0x1018));
  EXPECT_TRUE(ResetSystem(unit_));
  EXPECT_EQ(unit_.mode, modeUnknown);
  unit_.mode = modeVarselBootLoader;
  EXPECT_EXIT(
      {
        MessagesToStandardError();
        ResetSystem(unit_);
      },
      testing::ExitedWithCode(1), "^Fatal Error: Unable to restart system\r\n$");
}

// A clock that moves only when slept on (and a millisecond at each look),
// with a unit that says nothing until its erase is done: the answer to the
// first EraseRange it hears arrives busyMs after it.
struct ErasingUnit {
  uint32_t now = 0;
  uint32_t answerAt = 0;
  ScriptBytes answer;
};
ErasingUnit erasing;
uint32_t ErasingTick() { return ++erasing.now; }
void ErasingSleep(int milliseconds) {
  erasing.now += static_cast<uint32_t>(milliseconds);
  if (!erasing.answer.empty() && erasing.now >= erasing.answerAt) {
    Arrive(erasing.answer);
    erasing.answer.clear();
  }
}
const TimeSource kErasingTime{ErasingTick, ErasingSleep};

class EraseRangeTest : public RpcTest {
 protected:
  void SetUp() override {
    RpcTest::SetUp();
    erasing = ErasingUnit{};
    SetTimeSource(&kErasingTime);
  }
  void TearDown() override {
    SetTimeSource(nullptr);
    RpcTest::TearDown();
  }
  // The unit starts erasing at the first request it hears.
  void EraseTakes(uint32_t busyMs) {
    Scripted().responder = [busyMs](const ScriptBytes&) {
      if (erasing.answerAt == 0) {
        erasing.answerAt = erasing.now + busyMs;
        erasing.answer = RpcFrame(1, 0x1035);
      }
      return ScriptBytes{};
    };
  }
};

TEST_F(EraseRangeTest, SendsBothAddressesToLpcOnly) {
  unit_.mcu = mcuH8S2145;
  EXPECT_TRUE(EraseRange(unit_, 0x8000, 0xFFFF));
  EXPECT_EQ(Writes(), 0u);
  unit_.mcu = mcuLPC2478;
  const ScriptBytes request =
      RpcFrame(1, 0x1035, {0x00, 0x00, 0x80, 0x00, 0x00, 0x07, 0xFF, 0xFF});
  Expect(request, RpcFrame(1, 0x1035));
  EXPECT_TRUE(EraseRange(unit_, 0x8000, 0x7FFFF));
  EXPECT_FALSE(EraseRange(unit_, 0x8000, 0x7FFFF));
  EXPECT_EQ(Writes(), 1u + 8u);
  EXPECT_EQ(Comm().recvTimeoutMs, 20);  // the link's own wait again
}

// The reply is waited for as long as the range's sectors can take on the
// MCU (the link's 20 ms here, plus 450 ms a sector on an LPC2478 and 110 ms
// on the others, for up to 16 small sectors and one for every 32 KiB, at
// most 30): an erase inside that is one request; one beyond it is given up
// on at the wait's end and the next attempt takes the late answer.
TEST_F(EraseRangeTest, WaitsAsLongAsTheRangeCanTake) {
  struct Case {
    const char* name;
    uint8_t mcu;
    uint32_t first;
    uint32_t last;
    uint32_t busyMs;
    size_t writes;
  };
  const Case cases[] = {
      // 30 sectors: 13 520 ms.
      {"LPC2478 whole area, 19 sectors of 400 ms", mcuLPC2478, 0x8000, 0x7CFFF, 7600, 1},
      {"LPC2478 just inside the wait", mcuLPC2478, 0x8000, 0x7CFFF, 13400, 1},
      {"LPC2478 beyond it", mcuLPC2478, 0x8000, 0x7CFFF, 13600, 2},
      // 30 sectors: 3320 ms.
      {"LPC4337 software area, 27 sectors of 100 ms", mcuLPC4337, 0x1A004000, 0x1B06B7FF, 2700, 1},
      // 17 sectors: 1890 ms.
      {"LPC1768 one 4 KiB sector", mcuLPC1768, 0x1000, 0x1FFF, 100, 1},
      {"LPC1768 one sector, unit slower than the range allows", mcuLPC1768, 0x1000, 0x1FFF, 2000, 2},
      // 18 sectors: 2000 ms.
      {"LPC4078 64 KiB", mcuLPC4078, 0x10000, 0x1FFFF, 1900, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted().writes.clear();
    erasing = ErasingUnit{};
    unit_.mcu = c.mcu;
    EraseTakes(c.busyMs);
    EXPECT_TRUE(EraseRange(unit_, c.first, c.last));
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_EQ(Comm().recvTimeoutMs, 20);
  }
}

TEST_F(UnitControlTest, EraseFmsWantsTheVolumeEchoedAndAcceptsAnyResult) {
  unit_.mcu = mcuLPC4337;
  const ScriptBytes request = RpcFrame(1, 0x1036, {0x01, 'F', 'M', 'S'});
  Expect(request, RpcFrame(1, 0x1036, {0x02, 0x00}));
  Expect(request, RpcFrame(1, 0x1036, {0x01, 0x3C}));
  EXPECT_TRUE(EraseFMS(unit_, 1));
  EXPECT_EQ(Writes(), 2u);
  EXPECT_TRUE(debug_.Has("COMPLETE: Result=3C\r\n"));

  unit_.mcu = mcuH8S2145;
  EXPECT_EXIT(
      {
        MessagesToStandardError();
        EraseFMS(unit_, 1);
      },
      testing::ExitedWithCode(1), "^Fatal Error: Only supported on LPC chips\r\n\r\n$");
}

TEST(HexToBytes, PairsOfDigits) {
  struct Case {
    const char* text;
    uint32_t count;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"0A1f", 2, true, {0x0A, 0x1F}},
      {"0A1f", 3, false, {}},
      {"0A1fFF", 2, true, {0x0A, 0x1F}},
      {"G1zz", 2, true, {0x00, 0x00}},
      {"0A1", 0, true, {0x0A, 0x01}},
      {"", 0, true, {}},
      {"0102030405", 0, false, {}},  // five bytes do not fit in four
      {"01020304", 5, false, {}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(HexToBytes(c.text, buffer, c.count, 4), c.ok) << c.text;
    for (size_t i = 0; i < 4; ++i) {
      const uint8_t want = i < c.bytes.size() ? c.bytes[i] : 0xEE;
      EXPECT_EQ(buffer[i], want) << c.text << " byte " << i;
    }
  }
}

TEST(IsBootLoaderOld, AgainstTheCarriedReleases) {
  struct Case {
    uint8_t mcu;
    uint8_t bootrelease;
    bool old;
  };
  const Case cases[] = {{mcuLPC4357, 22, true}, {mcuLPC4357, 23, false},
                        {mcuH8S2145, 4, true},  {mcuH8S2145, 5, false},
                        {mcuLPC1768, 5, true}};
  for (const Case& c : cases) {
    UnitRecord unit;
    unit.mcu = c.mcu;
    unit.bootrelease = c.bootrelease;
    EXPECT_EQ(IsBootLoaderOld(unit), c.old) << int(c.mcu) << " r" << int(c.bootrelease);
  }
}

}  // namespace
