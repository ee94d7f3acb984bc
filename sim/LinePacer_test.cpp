#include "sim/LinePacer.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(LinePacerTest, ElevenBitTimesAByteAtTheRateGiven) {
  struct Case {
    uint32_t baud;
    int64_t afterUs;  // since the reply started
    size_t sent;
  } cases[] = {
      {115200, 0, 1},         // the first byte starts at once
      {115200, 95, 1},        // one byte takes 95.5 us
      {115200, 96, 2},
      {115200, 9548, 100},    // 100 bytes: 9548.6 us
      {115200, 9549, 101},
      {921600, 1193, 100},    // 100 bytes: 1193.6 us
      {921600, 1194, 101},
      {19200, 57291, 100},    // 100 bytes: 57291.7 us
      {19200, 10000000, 143}, // never more than the reply
  };
  for (const Case& c : cases) {
    LinePacer pacer;
    pacer.Begin(5000, c.baud, 143);
    EXPECT_EQ(pacer.Sent(5000 + c.afterUs), c.sent) << c.baud << " after " << c.afterUs;
    // The moment a count of bytes is reached is the first at which Sent
    // says so: the line's sender sleeps until then.
    const int64_t at = pacer.StartedByUs(c.sent);
    EXPECT_EQ(pacer.Sent(at), c.sent) << c.baud;
    if (c.sent > 1) EXPECT_LT(pacer.Sent(at - 1), c.sent) << c.baud;
  }
}

TEST(LinePacerTest, NextReplyWaitsForTheLineToBeFree) {
  LinePacer pacer;
  pacer.Begin(1000, 921600, 143);
  // 143 bytes at 921600: 1706.8 us, so the line is free at 2707.
  EXPECT_EQ(pacer.FreeAtUs(), 2707);
  // Queued at once behind it: nothing of it goes out before then.
  pacer.Begin(1000, 921600, 143);
  EXPECT_EQ(pacer.Sent(2706), 0u);
  EXPECT_EQ(pacer.Sent(2707), 1u);
  EXPECT_EQ(pacer.FreeAtUs(), 2707 + 1707);
  // A reply after a quiet spell starts when it is given.
  pacer.Begin(100000, 115200, 4);
  EXPECT_EQ(pacer.Sent(100000), 1u);
  EXPECT_EQ(pacer.Sent(100000 + 287), 4u);
}

}  // namespace
}  // namespace sim

#include "sim/LineArrival.h"

namespace sim {
namespace {

TEST(LineArrivalTest, BytesArriveAtTheLineRateOneWriteAfterTheOther) {
  LineArrival arrival;
  const std::vector<uint8_t> frame(143, 0x5A);
  arrival.Add(frame.data(), frame.size(), 921600, 2, 1000);
  arrival.Add(frame.data(), 4, 115200, 1, 1000);
  std::vector<uint8_t> got;
  uint32_t baud = 0;
  int stopBits = 0;
  // 11 bits at 921600 take 11.9 us: the first byte is in at 1012 us.
  EXPECT_FALSE(arrival.Take(1011, got, baud, stopBits));
  ASSERT_TRUE(arrival.Take(1012, got, baud, stopBits));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(baud, 921600u);
  // All 143 after 1707 us; the second write waits for the line.
  ASSERT_TRUE(arrival.Take(2707, got, baud, stopBits));
  EXPECT_EQ(got.size(), 142u);
  EXPECT_FALSE(arrival.Take(2707 + 94, got, baud, stopBits));
  ASSERT_TRUE(arrival.Take(2707 + 96, got, baud, stopBits));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(stopBits, 1);
  ASSERT_TRUE(arrival.Take(2707 + 382, got, baud, stopBits));
  EXPECT_EQ(got.size(), 3u);
  EXPECT_FALSE(arrival.Pending());
}

}  // namespace
}  // namespace sim
