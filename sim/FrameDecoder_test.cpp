#include "sim/FrameDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "packet/Crc16.h"

namespace sim {
namespace {

using Status = FrameDecoder::Status;

// Pushes every byte; returns the statuses that were not kNeedMore.
std::vector<Status> PushAll(FrameDecoder& d, const std::vector<uint8_t>& bytes) {
  std::vector<Status> seen;
  for (uint8_t b : bytes) {
    Status s = d.Push(b);
    if (s != Status::kNeedMore) seen.push_back(s);
  }
  return seen;
}

TEST(FrameDecoderTest, PlainRequestCompletesOnItsLastCrcByte) {
  // 01 45 10 31 with its CRC DC 19 (low byte first).
  FrameDecoder d;
  std::vector<uint8_t> wire{0x01, 0x45, 0x10, 0x31, 0xDC, 0x19};
  for (size_t i = 0; i + 1 < wire.size(); ++i) EXPECT_EQ(d.Push(wire[i]), Status::kNeedMore);
  ASSERT_EQ(d.Push(wire.back()), Status::kFrame);
  EXPECT_EQ(d.frame().bytes, (std::vector<uint8_t>{0x01, 0x45, 0x10, 0x31}));
  EXPECT_FALSE(d.frame().lengthHeader);
  EXPECT_TRUE(d.Idle());
}

TEST(FrameDecoderTest, LengthAndProxyHeadersAreRecognised) {
  FrameDecoder d;
  EXPECT_EQ(PushAll(d, {0xF1, 0x06, 0x01, 0x45, 0x10, 0x31, 0xDC, 0x19}),
            std::vector<Status>{Status::kFrame});
  EXPECT_TRUE(d.frame().lengthHeader);
  EXPECT_EQ(d.frame().bytes.size(), 4u);

  // Through a proxy at 02, port 05: the CRC covers the proxy header too.
  std::vector<uint8_t> proxied{0xF1, 0x0B, 0x02, 0x47, 0x3E, 0x05, 0x04,
                               0x01, 0x45, 0x10, 0x31, 0xA4, 0x2D};
  EXPECT_EQ(PushAll(d, proxied), std::vector<Status>{Status::kFrame});
  EXPECT_EQ(d.frame().bytes,
            (std::vector<uint8_t>{0x02, 0x47, 0x3E, 0x05, 0x04, 0x01, 0x45, 0x10, 0x31}));
}

TEST(FrameDecoderTest, DamagedFrameIsReportedAndTheNextOneStillDecodes) {
  FrameDecoder d;
  EXPECT_EQ(PushAll(d, {0x01, 0x45, 0x10, 0x31, 0xDC, 0x18}),
            std::vector<Status>{Status::kBadCrc});
  EXPECT_TRUE(d.Idle());
  EXPECT_EQ(PushAll(d, {0x01, 0x45, 0x10, 0x31, 0xDC, 0x19}),
            std::vector<Status>{Status::kFrame});
}

TEST(FrameDecoderTest, RequestLengthsFollowTheirCodesAndCounts) {
  struct Case {
    std::vector<uint8_t> start;
    int length;
  } cases[] = {
      {{0xF0, 0x41}, 2},                                        // ping
      {{0xF0, 0x45, 0x10}, 0},                                  // code not complete
      {{0xF0, 0x45, 0x10, 0x30}, 8},                            // SetUnitBaudRate
      {{0x01, 0x45, 0x10, 0x13}, 5},                            // ReadBootLoaderRelease
      {{0xF0, 0x45, 0x10, 0x2B, 1, 0, 2}, 0},                   // properties: count not yet
      {{0xF0, 0x45, 0x10, 0x2B, 1, 0, 2, 4}, 12},               // 4 properties bytes
      {{0x01, 0x45, 0x10, 0x24, 0, 0, 0, 0, 0x01, 0x00}, 266},  // 256 large bytes
      {{0xF0, 0x47, 0x32, 1, 1, 0x0F, 0, 0, 0, 0, 100}, 111},   // window write, G form
      {{0xF0, 0x48, 0x04, 0x32, 1, 1, 0x0F, 0, 0, 0, 0, 100}, 112},
      {{0xF0, 0x47, 0x30}, 11},                                 // window read request
      {{0xF0, 0x45, 0x77, 0x77}, -1},                           // unknown code
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestLength(c.start.data(), c.start.size()), c.length)
        << "first bytes " << int(c.start[1]) << " size " << c.start.size();
  }
}

TEST(FrameDecoderTest, UnknownPlainRequestIsTakenWhenItsCrcChecksElseGivenUp) {
  FrameDecoder d;
  // 0x7777 is no known request: taken when the CRC over the bytes checks.
  std::vector<uint8_t> unknown{0xF0, 0x45, 0x77, 0x77, 0x01};
  uint16_t crc = 0xFFFF;
  for (uint8_t b : unknown) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  unknown.push_back(uint8_t(crc));
  unknown.push_back(uint8_t(crc >> 8));
  EXPECT_EQ(PushAll(d, unknown), std::vector<Status>{Status::kFrame});
  EXPECT_EQ(d.frame().bytes.size(), 5u);

  std::vector<uint8_t> junk(FrameDecoder::kMaxUnknownPlain, 0x00);
  junk[1] = 0x45;
  junk[2] = 0x77;
  std::vector<Status> seen = PushAll(d, junk);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), Status::kTooLong);
}

// The simulator hands a unit the bytes coming from the PC in groups that
// end where the decoder says the next outcome is. Whatever comes, that is
// exactly the byte that brings it, and asking changes nothing.
TEST(FrameDecoderTest, BytesBeforeOutcomeFindsTheByteThatBringsTheNextOutcome) {
  auto withCrc = [](std::vector<uint8_t> b) {
    uint16_t crc = Crc16Modbus(b.data(), b.size());
    b.push_back(uint8_t(crc));
    b.push_back(uint8_t(crc >> 8));
    return b;
  };
  std::vector<std::vector<uint8_t>> frames = {
      withCrc({0xF0, 0x41}),
      withCrc({0xF0, 0x47, 0x30, 1, 2, 0, 0, 0, 1, 0, 128}),
      withCrc({0xF0, 0x45, 0x10, 0x30, 0, 14, 16, 0}),
      withCrc({0xF0, 0x45, 0x77, 0x77, 0x01}),                 // unknown plain
      withCrc({0x02, 0x47, 0x3E, 0x05, 0x04, 0x01, 0x45, 0x10, 0x31}),  // proxied
      {0x01, 0x45, 0x10, 0x24, 0, 0, 0, 0, 0xFF, 0xFF},         // too long to be
  };
  std::vector<uint8_t> lengthFramed = withCrc({0xF0, 0x47, 0x30, 1, 2, 0, 0, 0, 1, 0, 128});
  lengthFramed.insert(lengthFramed.begin(), {0xF1, uint8_t(lengthFramed.size())});
  frames.push_back(lengthFramed);
  frames.push_back({0xF1, 0x02, 0xF0, 0x77});  // a count too short for any frame

  // Frames, damaged frames and noise, mixed by a fixed generator; the noise
  // leans on the bytes that steer the decoder.
  const uint8_t steering[] = {0xF1, 0xF0, 0x41, 0x45, 0x47, 0x48, 0x30, 0x32, 0x10, 0x3E, 0x00};
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::vector<uint8_t> stream;
  for (int i = 0; i < 5000; ++i) {
    const uint32_t pick = next() % 100;
    if (pick < 97) {
      std::vector<uint8_t> f = frames[next() % frames.size()];
      if (pick >= 94) f[next() % f.size()] ^= 0x5A;
      stream.insert(stream.end(), f.begin(), f.end());
    } else {
      stream.push_back(pick < 99 ? steering[next() % sizeof steering] : uint8_t(next()));
    }
  }

  FrameDecoder d;
  std::map<Status, int> outcomes;
  for (size_t at = 0; at < stream.size();) {
    const size_t rest = stream.size() - at;
    const size_t before = d.BytesBeforeOutcome(stream.data() + at, rest);
    ASSERT_TRUE(before == SIZE_MAX || (before >= 1 && before <= rest)) << before;
    const size_t pushes = std::min(before, rest);
    for (size_t k = 1; k < pushes; ++k, ++at) {
      ASSERT_EQ(d.Push(stream[at]), Status::kNeedMore)
          << "byte " << at << ": outcome " << k << " bytes in, " << before << " said";
    }
    const Status last = d.Push(stream[at++]);
    if (before == SIZE_MAX) {
      EXPECT_EQ(last, Status::kNeedMore) << "byte " << at - 1;
    } else {
      ASSERT_NE(last, Status::kNeedMore) << "byte " << at - 1 << ": " << before << " said";
      ++outcomes[last];
    }
  }
  // The stream went through every kind of outcome.
  EXPECT_GT(outcomes[Status::kFrame], 200);
  EXPECT_GT(outcomes[Status::kBadCrc], 20);
  EXPECT_GT(outcomes[Status::kTooLong], 20);

  // Bytes that end nothing yet: none of them brings an outcome.
  const std::vector<uint8_t> half(frames[1].begin(), frames[1].end() - 1);
  FrameDecoder fresh;
  EXPECT_EQ(fresh.BytesBeforeOutcome(half.data(), half.size()), SIZE_MAX);
  EXPECT_EQ(fresh.BytesBeforeOutcome(half.data(), 0), SIZE_MAX);
  EXPECT_TRUE(fresh.Idle());
}

}  // namespace
}  // namespace sim
