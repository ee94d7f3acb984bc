#include "packet/PacketLink.h"

#include <gtest/gtest.h>

#include <cstring>

#include "packet/LinkTesting.h"
#include "packet/WireEncoding.h"

namespace {

using ScriptBytesList = std::vector<ScriptBytes>;

class PacketLinkTest : public testing::Test {
 protected:
  void SetUp() override { StartScriptedLink(); }
  void TearDown() override { StopScriptedLink(); }

  static void Compose(std::initializer_list<uint8_t> bytes) {
    BeginPacket();
    for (uint8_t b : bytes) PutU8(RequestSink(), b);
  }
  // Reads n reply bytes.
  static ScriptBytes Take(int n) {
    ScriptBytes got;
    for (int i = 0; i < n; ++i) {
      uint8_t b = 0;
      GetU8(ReplySource(), b);
      got.push_back(b);
    }
    return got;
  }

  ChannelCapture detail_{Detail};
  ChannelCapture debug_{Debug};
  ChannelCapture message_{Message};
};

TEST_F(PacketLinkTest, CrcOfTheCheckStringAndOfAFrameWithItsCrc) {
  const char* check = "123456789";
  const uint16_t crc = CrcOfBuffer(reinterpret_cast<const uint8_t*>(check), 9);
  EXPECT_EQ(crc, 0x374B);  // 4B37 with its bytes swapped: low byte first on the wire
  const ScriptBytes frame = WithCrc({0x01, 0x45, 0x10, 0x31});
  EXPECT_EQ(CrcOfBuffer(frame.data(), static_cast<uint32_t>(frame.size())), 0);
}

TEST_F(PacketLinkTest, FramesGoOutByteForByte) {
  struct Case {
    bool proxy;
    bool lengthFrame;
    ScriptBytes expected;
  };
  const Case cases[] = {
      {false, false, {0x01, 0x45, 0x10, 0x31, 0xDC, 0x19}},
      {false, true, {0xF1, 0x06, 0x01, 0x45, 0x10, 0x31, 0xDC, 0x19}},
      {true, false, {0xF1, 0x0B, 0x02, 0x47, 0x3E, 0x05, 0x04, 0x01, 0x45, 0x10, 0x31, 0xA4, 0x2D}},
      {true, true, {0xF1, 0x0B, 0x02, 0x47, 0x3E, 0x05, 0x04, 0x01, 0x45, 0x10, 0x31, 0xA4, 0x2D}},
  };
  for (const Case& c : cases) {
    Scripted().writes.clear();
    Link().proxyOn = c.proxy;
    Link().proxyAddress = 2;
    Link().proxyTarget = 5;
    Compose({0x01, 0x45, 0x10, 0x31});
    if (c.lengthFrame) {
      SendLengthFramePacket(4);
    } else {
      SendPacket(4);
    }
    ASSERT_EQ(Scripted().writes.size(), 1u);
    EXPECT_EQ(Scripted().writes[0].bytes, c.expected)
        << "proxy " << c.proxy << " length frame " << c.lengthFrame;
    ResetPacketLink();
  }
  EXPECT_EQ(Link().bytesSent, 6u + 8u + 13u + 13u);
  EXPECT_TRUE(detail_.Has("<SEND (4) 01 45 10 31> <CRC DC 19>"));
}

TEST_F(PacketLinkTest, WrongRequestLengthSendsNothing) {
  Compose({0x01, 0x45, 0x10, 0x31});
  SendPacket(5);
  EXPECT_TRUE(Scripted().writes.empty());
  EXPECT_EQ(message_.Text(), "ERROR: SendPacket(5): Write size error:4\r\n");
}

TEST_F(PacketLinkTest, AReplyReadExactlyPassesAndOneByteOffFails) {
  struct Case {
    int reads;
    bool passes;
  };
  const Case cases[] = {{6, true}, {5, false}, {7, false}};
  for (const Case& c : cases) {
    debug_.Clear();
    Arrive(WithCrc({0x01, 0x45, 0x10, 0x31, 0x02, 0x00}));
    Compose({0x01, 0x45, 0x10, 0x31});
    SendPacket(4);
    ASSERT_TRUE(RecvPacket(6));
    Take(c.reads);
    EXPECT_EQ(CheckRecvPacket(), c.passes) << c.reads << " reads";
    EXPECT_EQ(debug_.Has("READ ERROR: final position="), !c.passes);
    EXPECT_EQ(Link().RecvPacketSize, 0u);
  }
  EXPECT_TRUE(debug_.Has("READ ERROR: final position=7, should be at=6\r\n"));
}

TEST_F(PacketLinkTest, ReadingPastTheReplyGivesZerosWithoutMoving) {
  Arrive(WithCrc({0x01, 0x45}));
  Compose({0x01});
  SendPacket(1);
  ASSERT_TRUE(RecvPacket(2));
  // Two reply bytes, its two CRC bytes, then zeros.
  const ScriptBytes frame = WithCrc({0x01, 0x45});
  EXPECT_EQ(Take(6), (ScriptBytes{0x01, 0x45, frame[2], frame[3], 0x00, 0x00}));
  EXPECT_EQ(Link().RecvPacketPos, 4u);
  EXPECT_EQ(GetPacketByte(), 0);
  EXPECT_EQ(Link().RecvPacketPos, 4u);
}

TEST_F(PacketLinkTest, ALengthHeaderOnAReplyIsDroppedWhateverItsCount) {
  ScriptBytes reply = WithCrc({0x01, 0x45, 0x10, 0x31});
  reply.insert(reply.begin(), {0xF1, 0x77});
  Arrive(reply);
  Compose({0x01, 0x45, 0x10, 0x31});
  SendPacket(4);
  ASSERT_TRUE(RecvPacket(4));
  EXPECT_EQ(Take(4), (ScriptBytes{0x01, 0x45, 0x10, 0x31}));
  EXPECT_TRUE(CheckRecvPacket());
  EXPECT_TRUE(detail_.Has("[LENGTH HEADER F1 77] "));
}

TEST_F(PacketLinkTest, ProxyHeaderOfAReplyIsAcceptedOrReportedMissing) {
  Link().proxyOn = true;
  Link().proxyAddress = 2;
  Link().proxyTarget = 5;

  // With the header: the CRC covers it and reading starts behind it.
  ScriptBytes withHeader = WithCrc({0x02, 0x47, 0x3F, 0x05, 0x04, 0x01, 0x45, 0x10, 0x31});
  withHeader.insert(withHeader.begin(), {0xF1, 0x0B});
  Arrive(withHeader);
  Compose({0x01, 0x45, 0x10, 0x31});
  SendPacket(4);
  ASSERT_TRUE(RecvPacket(4));
  EXPECT_TRUE(Link().replyProxy);
  EXPECT_EQ(Take(4), (ScriptBytes{0x01, 0x45, 0x10, 0x31}));
  EXPECT_TRUE(CheckRecvPacket());
  EXPECT_TRUE(detail_.Has("[PROXY HEADER 02 47 3F 05 04] "));

  // Without it the same 13 bytes are asked for and read from the start.
  Arrive(WithCrc({0x01, 0x45, 0x10, 0x31, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
  Compose({0x01, 0x45, 0x10, 0x32});
  SendPacket(4);
  ASSERT_TRUE(RecvPacket(4));
  EXPECT_FALSE(Link().replyProxy);
  EXPECT_EQ(Take(4), (ScriptBytes{0x01, 0x45, 0x10, 0x31}));
  EXPECT_FALSE(CheckRecvPacket());
  EXPECT_TRUE(detail_.Has("[PROXY HEADER MISSING] "));
}

TEST_F(PacketLinkTest, NothingOrTooLittleFailsTheReceiveAndResetsTheLink) {
  Compose({0x01, 0x45, 0x10, 0x31});
  SendPacket(4);
  EXPECT_FALSE(RecvPacket(6));
  EXPECT_TRUE(detail_.Has("[NO DATA]\r\n"));
  EXPECT_FALSE(CheckRecvPacket());

  Arrive({0x01, 0x45, 0x10});
  Compose({0x01, 0x45, 0x10, 0x31});
  SendPacket(4);
  EXPECT_FALSE(RecvPacket(6));
  EXPECT_TRUE(detail_.Has("[PARTIAL RECV 01 45 10] {_E_} - missing 5 bytes\r\n"));
  EXPECT_EQ(Link().RecvPacketSize, 0u);
  EXPECT_EQ(Link().rxStaged, 0u);
}

TEST_F(PacketLinkTest, PartialReceivesTakeTheCrcWithTheFirstPart) {
  // A count byte, then that many bytes.
  Arrive(WithCrc({0x01, 0x45, 0x10, 0x40, 0x03, 0xA0, 0xA1, 0xA2}));
  Compose({0x01, 0x45, 0x10, 0x40});
  SendPacket(4);
  ASSERT_TRUE(RecvPartialPacket(5));
  EXPECT_EQ(Link().RecvPacketSize, 7u);
  const ScriptBytes head = Take(5);
  ASSERT_TRUE(RecvPartialPacket(head[4]));
  EXPECT_EQ(Take(3), (ScriptBytes{0xA0, 0xA1, 0xA2}));
  EXPECT_TRUE(CheckRecvPacket());
}

// The receive waits on the port only while it has time left: with a
// time-out of 0 it looks once and answers with what is there.
TEST_F(PacketLinkTest, ReceiveWaitsOnThePortOnlyWithinItsTimeOut) {
  uint8_t got[4] = {};
  Comm().recvTimeoutMs = 0;
  Arrive({1, 2, 3});
  EXPECT_EQ(ReceiveBlock(got, 3), 3u);
  EXPECT_EQ(got[2], 3);
  EXPECT_EQ(ReceiveBlock(got, 2), 0u);
  EXPECT_TRUE(Scripted().waits.empty());

  Comm().recvTimeoutMs = 30;
  EXPECT_EQ(ReceiveBlock(got, 2), 0u);
  ASSERT_FALSE(Scripted().waits.empty());
  for (int waited : Scripted().waits) {
    EXPECT_GT(waited, 0);
    EXPECT_LE(waited, 30);
  }
}

TEST_F(PacketLinkTest, SlideFindsAGoodFrameBehindACorruptedOne) {
  ScriptBytes bad = WithCrc({0x01, 0x45, 0x10, 0x31, 0x00, 0x07});
  bad[3] ^= 0x40;
  const ScriptBytes good = WithCrc({0x01, 0x45, 0x10, 0x31, 0x00, 0x08});
  ScriptBytes line = bad;
  line.insert(line.end(), good.begin(), good.end());
  Arrive(line);
  Compose({0x01, 0x45, 0x10, 0x31});
  SendPacket(4);
  ASSERT_TRUE(RecvPacket(6));
  EXPECT_EQ(Take(6), (ScriptBytes{0x01, 0x45, 0x10, 0x31, 0x00, 0x08}));
  EXPECT_TRUE(CheckRecvPacket());
  EXPECT_TRUE(detail_.Has("[BAD CRC (8) "));
  EXPECT_TRUE(detail_.Has("[SLIDE PACKET GOOD CRC (8) "));
}

TEST_F(PacketLinkTest, SlideWithNothingFollowingGivesUp) {
  ScriptBytes bad = WithCrc({0x01, 0x45, 0x10, 0x31});
  bad[5] ^= 0x01;
  Arrive(bad);
  Compose({0x01, 0x45, 0x10, 0x31});
  SendPacket(4);
  EXPECT_TRUE(RecvPacket(4));  // the receive itself completed
  EXPECT_EQ(Link().RecvPacketSize, 0u);
  EXPECT_EQ(Take(2), (ScriptBytes{0, 0}));
  EXPECT_FALSE(CheckRecvPacket());
  EXPECT_TRUE(detail_.Has("[NO MORE DATA FOR SLIDE PACKET (5) "));
}

// A frame found by the slide of the final check is kept for the identical
// retry; any other request throws it away.
class HeldReplyTest : public PacketLinkTest {
 protected:
  // The frame arrives twice, the first copy damaged at one byte; the
  // final check's slide finds the second and keeps heldSize bytes of it.
  void HoldAGoodFrame(const ScriptBytes& good, size_t damagedByte,
                      uint32_t heldSize) {
    ScriptBytes line = good;
    line[damagedByte] ^= 0x10;
    line.insert(line.end(), good.begin(), good.end());
    Arrive(line);
    Compose({0x01, 0x45, 0x10, 0x32});
    SendPacket(4);
    ASSERT_TRUE(RecvPartialPacket(4));
    Take(4);
    ASSERT_FALSE(CheckRecvPacket());
    ASSERT_EQ(Link().RecvPacketSize, heldSize);
    Scripted().writes.clear();
  }
  void HoldAGoodFrame() { HoldAGoodFrame(WithCrc({0x01, 0x45, 0x10, 0x32}), 2, 6); }
};

TEST_F(HeldReplyTest, IdenticalRequestIsSuppressedAndGetsTheHeldFrame) {
  HoldAGoodFrame();
  Compose({0x01, 0x45, 0x10, 0x32});
  SendPacket(4);
  EXPECT_TRUE(AllWritten().empty());
  EXPECT_TRUE(detail_.Has("<SUPPRESS (4) 01 45 10 32>\r\n"));
  ASSERT_TRUE(RecvPacket(4));
  EXPECT_EQ(Take(4), (ScriptBytes{0x01, 0x45, 0x10, 0x32}));
  EXPECT_TRUE(CheckRecvPacket());
}

TEST_F(HeldReplyTest, AHeldProxiedFrameIsReadAgainPastItsProxyHeader) {
  Link().proxyOn = true;
  Link().proxyAddress = 2;
  Link().proxyTarget = 5;
  HoldAGoodFrame(WithCrc({0x02, 0x47, 0x3F, 0x05, 0x04, 0x01, 0x45, 0x10, 0x32}),
                 7, 11);
  Compose({0x01, 0x45, 0x10, 0x32});
  SendPacket(4);
  EXPECT_TRUE(AllWritten().empty());
  ASSERT_TRUE(RecvPacket(4));
  EXPECT_EQ(Take(4), (ScriptBytes{0x01, 0x45, 0x10, 0x32}));
  EXPECT_TRUE(CheckRecvPacket());
}

TEST_F(HeldReplyTest, DifferentOrShorterRequestDiscardsTheHeldFrame) {
  const std::initializer_list<uint8_t> requests[] = {{0x01, 0x45, 0x10, 0x33},
                                                     {0x01, 0x45, 0x10}};
  for (const auto& request : requests) {
    detail_.Clear();
    HoldAGoodFrame();
    Compose(request);
    SendPacket(static_cast<uint32_t>(request.size()));
    EXPECT_TRUE(detail_.Has("[DISCARD (6) "));
    EXPECT_FALSE(detail_.Has("<SUPPRESS"));
    ASSERT_EQ(Scripted().writes.size(), 1u);
    EXPECT_EQ(Scripted().writes[0].bytes, WithCrc(ScriptBytes(request)));
    EXPECT_EQ(Link().RecvPacketSize, 0u);
  }
}

TEST_F(PacketLinkTest, TooShortAReplyNeverPasses) {
  Arrive(WithCrc({0x01}));
  Compose({0x01});
  SendPacket(1);
  ASSERT_TRUE(RecvPacket(1));
  Take(1);
  EXPECT_FALSE(CheckRecvPacket());
}

TEST_F(PacketLinkTest, AReceiveThatWouldNotFitIsRefused) {
  Arrive(ScriptBytes(30000, 0x55));
  Compose({0x01});
  SendPacket(1);
  EXPECT_FALSE(RecvPacket(kReplySize - 1));
  EXPECT_TRUE(detail_.Has("[RECEIVE TOO LONG ("));

  // The same limit holds across partial receives.
  Compose({0x02});
  SendPacket(1);
  ASSERT_TRUE(RecvPartialPacket(10000));
  ASSERT_TRUE(RecvPartialPacket(9000));
  EXPECT_FALSE(RecvPartialPacket(1003));
  EXPECT_EQ(Link().RecvPacketSize, 0u);
  EXPECT_FALSE(CheckRecvPacket());
}

TEST_F(PacketLinkTest, AFailedWriteIsSentAgainInFrontOfTheNextFrame) {
  Scripted().shortWrites = true;
  Compose({0x01, 0x45, 0x10, 0x31});
  SendPacket(4);
  EXPECT_TRUE(debug_.Has("<TRANSMIT FAIL>"));
  EXPECT_EQ(Link().txStaged, 6u);
  EXPECT_EQ(Link().bytesSent, 0u);

  // The port may report the failed write once more; whatever it takes, the
  // first whole write carries every frame still staged, oldest first.
  Scripted().shortWrites = false;
  ScriptBytes staged = WithCrc({0x01, 0x45, 0x10, 0x31});
  for (uint8_t code = 0x32; code < 0x35 && Link().txStaged != 0; ++code) {
    Scripted().writes.clear();
    Compose({0x01, 0x45, 0x10, code});
    SendPacket(4);
    const ScriptBytes frame = WithCrc({0x01, 0x45, 0x10, code});
    staged.insert(staged.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(Link().txStaged, 0u);
  ASSERT_FALSE(Scripted().writes.empty());
  EXPECT_EQ(Scripted().writes.back().bytes, staged);
  EXPECT_EQ(Link().bytesSent, staged.size());
}

TEST_F(PacketLinkTest, TraceSwitchesDecideWhatIsWritten) {
  Link().frameTrace = false;
  Compose({0x01});
  SendPacket(1);
  EXPECT_FALSE(detail_.Has("<SEND"));
  EXPECT_FALSE(debug_.Has("SendPacket(1)"));

  Settings().packetTrace = true;
  Link().frameTrace = true;
  Compose({0x01});
  SendPacket(1);
  EXPECT_TRUE(detail_.Has("<SEND (1) 01> <CRC "));
  EXPECT_TRUE(debug_.Has("SendPacket(1)\r\n"));
  EXPECT_TRUE(debug_.Has("TransmitBlock(1)\r\n"));
  EXPECT_TRUE(debug_.Has("WriteCommPortOverlapped(3) - sent 3 bytes T="));
}

TEST_F(PacketLinkTest, DumpsStopAtSeventeenBytes) {
  std::vector<uint8_t> request(20, 0xAB);
  BeginPacket();
  for (uint8_t b : request) PutU8(RequestSink(), b);
  SendPacket(20);
  const std::string dump =
      "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB...>";
  EXPECT_TRUE(detail_.Has("<SEND (20) " + dump));
}

}  // namespace
