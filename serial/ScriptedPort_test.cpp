/*
 * Checks the scripted line through the same CommPort calls a program would use. Each test starts
 * from a reset line with the scripted factory installed, sets up exchanges or failure switches,
 * then opens the port and compares what it reads with what the line recorded.
 */
#include "serial/ScriptedPort.h"

#include <gtest/gtest.h>

#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

class ScriptedPortTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetScriptedLine();
    UseScriptedPort();
  }
  void TearDown() override {
    CloseCommPortOverlapped(port_);
    SetCommPortDriverFactory(nullptr);
  }
  bool Open(int32_t rate) { return OpenCommPortOverlapped(port_, 1, rate, 2, false, false, false, 0); }
  // Makes a single read of at most 64 bytes. Failure and silence both come back empty, so the read
  // failure test calls the port directly to see the -1.
  ScriptBytes ReadAll() {
    uint8_t buffer[64];
    const int n = ReadCommPortOverlapped(port_, buffer, sizeof buffer);
    return n > 0 ? ScriptBytes(buffer, buffer + n) : ScriptBytes();
  }
  int Write(const ScriptBytes& bytes) {
    return WriteCommPortOverlapped(port_, bytes.data(), static_cast<int>(bytes.size()));
  }
  CommPort port_;
};

TEST_F(ScriptedPortTest, AnswersTheExpectedRequestsInOrderAndRecordsWrites) {
  Expect({0x01, 0x02}, {0xA1});
  Expect({}, {0xB1, 0xB2});
  ASSERT_TRUE(Open(19200));
  // The write still reports its full length; only the reply is missing, and the first exchange
  // stays in place for the next write.
  EXPECT_EQ(Write({0x09}), 1);  // not the expected request: silence
  EXPECT_TRUE(ReadAll().empty());
  EXPECT_EQ(Write({0x01, 0x02}), 2);
  EXPECT_EQ(ReadAll(), ScriptBytes({0xA1}));
  EXPECT_EQ(Write({0x07}), 1);  // any request
  EXPECT_EQ(ReadAll(), ScriptBytes({0xB1, 0xB2}));
  EXPECT_TRUE(Scripted().script.empty());
  ASSERT_EQ(Scripted().writes.size(), 3u);
  EXPECT_FALSE(Scripted().writes[0].answered);
  EXPECT_TRUE(Scripted().writes[1].answered);
  EXPECT_EQ(AllWritten(), ScriptBytes({0x09, 0x01, 0x02, 0x07}));
}

TEST_F(ScriptedPortTest, AUnitHearsOnlyAtItsRate) {
  Scripted().answerOnlyAtRate = 57600;
  Expect({}, {0x42});
  ASSERT_TRUE(Open(19200));
  Write({0x01});
  EXPECT_TRUE(ReadAll().empty());
  SetCommPortSettings(port_, 57600, 2, false, false, false);
  // The unheard write did not use up the exchange, so the same byte is answered at the new rate.
  Write({0x01});
  EXPECT_EQ(ReadAll(), ScriptBytes({0x42}));
  // One entry comes from the open and one from the rate change.
  ASSERT_EQ(Scripted().settings.size(), 2u);
  EXPECT_EQ(Scripted().settings[1].baudRate, 57600);
  EXPECT_EQ(Scripted().writes[0].baudRate, 19200);
}

TEST_F(ScriptedPortTest, RefusedRatesAndOpenErrorsLeaveTheSystemCode) {
  Scripted().refusedRates = {921600};
  EXPECT_FALSE(Open(921600));
  EXPECT_EQ(platform::LastErrorCode(), 87);
  // The open error is tested before the refused rates, and opens is counted only after both.
  Scripted().openErrorCode = 2;
  EXPECT_FALSE(Open(19200));
  EXPECT_EQ(platform::LastErrorCode(), 2);
  EXPECT_EQ(Scripted().opens, 0);
}

TEST_F(ScriptedPortTest, ReadFailuresAndUnaskedBytes) {
  ASSERT_TRUE(Open(19200));
  Arrive({0x05, 0x06});
  EXPECT_EQ(ReadAll(), ScriptBytes({0x05, 0x06}));
  Scripted().failReads = true;
  uint8_t b = 0;
  EXPECT_EQ(ReadCommPortOverlapped(port_, &b, 1), -1);
}

}  // namespace
