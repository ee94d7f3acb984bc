// The Windows COM port driver. The echo cases need a peer that sends every
// byte back: QUILLON_ECHO_PORT names the COM port number that reaches one
// (scripts/test-windows.sh sets it up on a pseudo-terminal under Wine).
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "serial/CommPort.h"

namespace {

int EchoPort() {
  const char* number = std::getenv("QUILLON_ECHO_PORT");
  return number != nullptr ? std::atoi(number) : 0;
}

// Reads until count bytes have come or the time is up.
std::vector<uint8_t> ReadBack(CommPort& port, int count, int withinMs) {
  std::vector<uint8_t> got(size_t(count), 0);
  int total = 0;
  const uint32_t start = platform::TickCountMs();
  while (total < count && platform::TickCountMs() - start < uint32_t(withinMs)) {
    const int n = ReadCommPortOverlapped(port, got.data() + total, count - total);
    if (n < 0) break;
    total += n;
    if (n == 0) platform::SleepMs(5);
  }
  got.resize(size_t(total));
  return got;
}

TEST(CommPortWin32Test, MissingPortLeavesFileNotFoundAndAClosedPort) {
  static CommPort port;
  EXPECT_FALSE(OpenCommPortOverlapped(port, 250, 19200, 2, true, true, false, 0));
  EXPECT_EQ(platform::LastErrorCode(), 2);
  EXPECT_FALSE(port.handle);
  EXPECT_EQ(port.portNumber, 0);
}

class EchoPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EchoPort() == 0) GTEST_SKIP() << "QUILLON_ECHO_PORT is not set";
    ASSERT_TRUE(OpenCommPortOverlapped(port, EchoPort(), 115200, 2, false, false, false, 0))
        << "system error " << platform::LastErrorCode();
  }
  void TearDown() override { CloseCommPortOverlapped(port); }

  static inline CommPort port;
};

TEST_F(EchoPortTest, QueuedWritesComeBackInOrder) {
  // Many slots in flight at once, then one read of everything.
  std::vector<uint8_t> sent;
  for (int write = 0; write < 40; ++write) {
    std::vector<uint8_t> chunk(97);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(write * 7 + i);
    ASSERT_EQ(WriteCommPortOverlapped(port, chunk.data(), int(chunk.size())), int(chunk.size()));
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  EXPECT_TRUE(FlushCommPortOverlapped(port));
  EXPECT_EQ(port.head, port.tail);
  EXPECT_EQ(ReadBack(port, int(sent.size()), 5000), sent);
}

TEST_F(EchoPortTest, ReadWithNothingArrivedAnswersZeroAtOnce) {
  uint8_t byte = 0;
  const uint32_t start = platform::TickCountMs();
  EXPECT_EQ(ReadCommPortOverlapped(port, &byte, 1), 0);
  EXPECT_LT(platform::TickCountMs() - start, 1000u);
}

TEST_F(EchoPortTest, NewRateKeepsThePortWorking) {
  SetCommPortSettings(port, 19200, 2, true, true, false);
  const uint8_t ping[] = {0x01, 0x41, 0x12, 0x34};
  ASSERT_EQ(WriteCommPortOverlapped(port, ping, 4), 4);
  EXPECT_TRUE(FlushCommPortOverlapped(port));
  EXPECT_EQ(ReadBack(port, 4, 5000), std::vector<uint8_t>(ping, ping + 4));
}

TEST_F(EchoPortTest, PseudoTerminalHasNoCts) {
  // The modem status cannot be read on a pseudo-terminal: off, as on Linux.
  EXPECT_FALSE(CommPortCtsOn(port));
}

}  // namespace
