// The link on a real serial device: a pseudo-terminal whose far side plays
// the unit.
#include <gtest/gtest.h>

#include "packet/LinkSpeed.h"
#include "packet/LinkTesting.h"
#include "packet/PacketLink.h"
#include "packet/WireEncoding.h"
#include "serial/PseudoTerminalLine.h"

namespace {

TEST(PtyLink, RequestAndReplyCrossARealPort) {
  PseudoTerminalLine line(7);
  ASSERT_TRUE(line.Ready());
  ResetSettings();
  ResetCommLink();
  ResetPacketLinkState();
  ResetLinkSpeed();
  SetCommPortDriverFactory(nullptr);
  Comm().portNumber = 7;
  Comm().baudRate = 19200;
  ASSERT_TRUE(OpenCommLink());
  Comm().recvTimeoutMs = 1000;

  BeginPacket();
  PutU8(RequestSink(), 0x01);
  PutU8(RequestSink(), 0x45);
  PutU16(RequestSink(), 0x1031);
  SendPacket(4);
  ASSERT_TRUE(WaitTransmitDone());
  EXPECT_EQ(line.Receive(6), (std::vector<uint8_t>{0x01, 0x45, 0x10, 0x31, 0xDC, 0x19}));

  // A reply that starts with stale noise still comes through by sliding.
  std::vector<uint8_t> reply = {0x33};
  const std::vector<uint8_t> frame = WithCrc({0x01, 0x45, 0x10, 0x31, 0x06, 0x09});
  reply.insert(reply.end(), frame.begin(), frame.end());
  ASSERT_TRUE(line.Send(reply));
  ASSERT_TRUE(RecvPacket(6));
  uint8_t address = 0;
  uint8_t function = 0;
  uint16_t code = 0;
  uint16_t version = 0;
  GetU8(ReplySource(), address);
  GetU8(ReplySource(), function);
  GetU16(ReplySource(), code);
  GetU16(ReplySource(), version);
  EXPECT_TRUE(CheckRecvPacket());
  EXPECT_EQ(code, 0x1031);
  EXPECT_EQ(version, 0x0609);

  // The rate change re-opens the device at the new rate.
  EXPECT_TRUE(ChangePacketBaudRate(115200, false, 100, false));
  EXPECT_EQ(line.Rate(), 115200);
  ResetCommLink();
}

}  // namespace
