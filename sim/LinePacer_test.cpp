#include "sim/LinePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
    if (c.sent > 1) {
      EXPECT_LT(pacer.Sent(at - 1), c.sent) << c.baud;
    }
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

TEST(LinePacerTest, ABytesEndIsWhereItIsCountedAsOut) {
  for (uint32_t baud : {9600u, 115200u, 921600u, 1000000u}) {
    LinePacer pacer;
    pacer.Begin(7000, baud, 50);
    EXPECT_EQ(pacer.Ended(6999), 0u) << baud;
    EXPECT_EQ(pacer.Ended(7000), 0u) << baud;
    for (size_t i = 0; i < 50; ++i) {
      const int64_t end = pacer.EndOfByteUs(i);
      EXPECT_EQ(pacer.Ended(end), i + 1) << baud << " byte " << i;
      EXPECT_EQ(pacer.Ended(end - 1), i) << baud << " byte " << i;
    }
    EXPECT_EQ(pacer.Ended(pacer.FreeAtUs() + 1000000), 50u) << baud;
  }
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
  EXPECT_EQ(arrival.ArrivedByUs(1), -1);
}

// The server sleeps until ArrivedByUs says and then takes what has come:
// at that moment exactly the bytes asked for are in (or the rest of the
// write), one moment sooner not all of them, and every byte written comes
// out once, in order, with the settings of its write.
TEST(LineArrivalTest, BytesAreInWhenTheyAreSaidToBeAndEachIsTakenOnce) {
  struct Write {
    size_t count;
    uint32_t baud;
    int stopBits;
    int64_t atUs;
  } writes[] = {
      {143, 921600, 2, 1000},
      {13, 115200, 1, 1100},    // while the first is still on the line
      {1, 9600, 2, 1100},
      {40, 921600, 2, 900000},  // after a quiet spell
  };
  LineArrival arrival;
  std::vector<uint8_t> sent;
  std::vector<size_t> writeOf;  // per byte
  for (size_t k = 0; k < sizeof writes / sizeof writes[0]; ++k) {
    const Write& w = writes[k];
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < w.count; ++i) bytes.push_back(uint8_t(sent.size() + i));
    arrival.Add(bytes.data(), bytes.size(), w.baud, w.stopBits, w.atUs);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    writeOf.insert(writeOf.end(), w.count, k);
  }
  arrival.Add(sent.data(), 0, 115200, 2, 1200);  // an empty write is nothing

  const size_t asks[] = {1, 4, 0, 9, 1000, 2};
  std::vector<uint8_t> taken;
  for (size_t step = 0; arrival.Pending(); ++step) {
    ASSERT_LT(step, 1000u) << "stuck";
    const size_t from = taken.size();
    ASSERT_LT(from, sent.size());
    const size_t left = size_t(std::count(writeOf.begin() + long(from), writeOf.end(), writeOf[from]));
    const size_t want = std::min(std::max<size_t>(asks[step % 6], 1), left);
    const int64_t atUs = arrival.ArrivedByUs(asks[step % 6]);
    std::vector<uint8_t> got;
    uint32_t baud = 0;
    int stopBits = 0;
    // What is still coming is the rest of this write.
    const uint8_t* coming = nullptr;
    size_t comingCount = 0;
    ASSERT_TRUE(arrival.Coming(coming, comingCount, baud, stopBits));
    EXPECT_EQ(std::vector<uint8_t>(coming, coming + comingCount),
              std::vector<uint8_t>(sent.begin() + long(from), sent.begin() + long(from + left)));
    LineArrival early = arrival;
    if (early.Take(atUs - 1, got, baud, stopBits)) {
      EXPECT_LT(got.size(), want) << "step " << step;
    }
    ASSERT_TRUE(arrival.Take(atUs, got, baud, stopBits)) << "step " << step;
    ASSERT_EQ(got.size(), want) << "step " << step;
    const Write& w = writes[writeOf[from]];
    EXPECT_EQ(baud, w.baud) << "byte " << from;
    EXPECT_EQ(stopBits, w.stopBits) << "byte " << from;
    taken.insert(taken.end(), got.begin(), got.end());
    // Nothing more is in yet, of this write or the next.
    EXPECT_FALSE(arrival.Take(atUs, got, baud, stopBits)) << "step " << step;
  }
  EXPECT_EQ(taken, sent);
  const uint8_t* coming = nullptr;
  size_t comingCount = 0;
  uint32_t baud = 0;
  int stopBits = 0;
  EXPECT_FALSE(arrival.Coming(coming, comingCount, baud, stopBits));
}

}  // namespace
}  // namespace sim
