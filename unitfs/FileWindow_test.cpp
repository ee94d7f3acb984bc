#include "unitfs/FileWindow.h"

#include "unit/Connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <string>

#include "unit/UnitRecord.h"
#include "unitfs/FileUnitScript.h"

namespace {

constexpr uint8_t kUnit = 3;
constexpr uint8_t kDrive = 1;
constexpr uint16_t kFile = 0x10F;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::vector<uint8_t> CutOff(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

class FileWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartScriptedLink();
    ResetFileWindow();
    ResetUnitState();
    ResetConnectionState();
    unit.Install();
  }
  void TearDown() override { StopScriptedLink(); }

  // Reads the whole file the way the log upload does.
  std::vector<uint8_t> ReadAll() {
    StartWindowRead(false);
    std::vector<uint8_t> got;
    for (uint32_t offset = 0;;) {
      uint8_t piece[kPieceSize];
      uint8_t count = kPieceSize;
      if (!ReadFileRemoteOverlapped(kUnit, kDrive, kFile, offset, count, piece)) break;
      if (count == 0 || count == kEndOfData) break;
      got.insert(got.end(), piece, piece + count);
      offset += count;
    }
    return got;
  }

  // A fresh line and window for one row of a table: the unit holds a file
  // of `size` bytes, and the first requests for each offset in `lost` (as
  // many as it gives) get no answer.
  void StartCase(int32_t recvTimeoutMs, size_t size, const std::map<uint32_t, int>& lost) {
    StartScriptedLink(recvTimeoutMs);
    ResetFileWindow();
    unit.Install();
    unit.readOffsets.clear();
    unit.contents = Pattern(size);
    detail.Clear();
    message.Clear();
    lost_ = lost;
    unit.override = [this](uint32_t offset, std::vector<uint8_t>&) {
      auto it = lost_.find(offset);
      return it != lost_.end() && it->second-- > 0;
    };
  }

  FileUnit unit;
  std::map<uint32_t, int> lost_;
  ChannelCapture message{Message};
  ChannelCapture detail{Detail};
  ChannelCapture screen{Screen};
};

TEST_F(FileWindowTest, EightRequestsGoOutBeforeTheFirstDelivery) {
  unit.contents = Pattern(2000);
  unit.answerReads = false;  // nothing comes back until the test says so
  StartWindowRead(false);
  // The eighth response arrives first, then the first: the head slot's data
  // is what the caller gets. Replies keep request order, so the eighth
  // shows the seven before it lost, and they are asked for again at once,
  // the head once more last.
  Arrive(unit.ReadAnswer(896));
  Arrive(unit.ReadAnswer(0));
  uint8_t piece[kPieceSize];
  uint8_t count = kPieceSize;
  ASSERT_TRUE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 0, count, piece));
  EXPECT_EQ(unit.readOffsets, (std::vector<uint32_t>{0, 128, 256, 384, 512, 640, 768, 896, 0,
                                                     128, 256, 384, 512, 640, 768, 0}));
  ASSERT_EQ(count, kPieceSize);
  EXPECT_TRUE(std::equal(piece, piece + count, unit.contents.begin()));
  EXPECT_EQ(Window().outstanding, 7u);

  // The next delivery starts one more request; the slot for 896 is
  // already complete and waits its turn.
  Arrive(unit.ReadAnswer(128));
  count = kPieceSize;
  ASSERT_TRUE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 128, count, piece));
  EXPECT_EQ(unit.readOffsets.size(), 17u);
  EXPECT_EQ(unit.readOffsets[16], 1024u);
  EXPECT_TRUE(std::equal(piece, piece + count, unit.contents.begin() + 128));
  EXPECT_TRUE(message.Has("FIFO 8 started\r\n"));
  EXPECT_TRUE(message.Has("FIFO 7 complete\r\n"));
  EXPECT_TRUE(message.Has("FIFO 0 removed\r\n"));
}

TEST_F(FileWindowTest, WholeFileArrivesInOrderAndEndsAtTheEndMark) {
  for (size_t size : {0u, 1u, 128u, 1000u, 5000u}) {
    SCOPED_TRACE(size);
    unit.contents = Pattern(size);
    EXPECT_EQ(ReadAll(), unit.contents);
    ASSERT_TRUE(OverlappedReadFinish(kUnit, kDrive, kFile));
    EXPECT_EQ(Window().head, Window().tail);
    EXPECT_EQ(Window().outstanding, 0u);
    // Every piece past the end was answered with the end mark, so the drain
    // ends on them rather than on a time-out.
    EXPECT_FALSE(message.Has("clearing FIFO"));
    unit.readOffsets.clear();
  }
}

TEST_F(FileWindowTest, EndMarkOfALaterPieceWaitsForTheLostHead) {
  unit.contents = Pattern(200);
  bool lost = false;
  unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
    if (offset != 128 || lost) return false;
    lost = true;  // the end marks for 256 onwards arrive before 128 is asked again
    answer.clear();
    return true;
  };
  EXPECT_EQ(ReadAll(), unit.contents);
  EXPECT_TRUE(lost);
  EXPECT_TRUE(message.Has("RETRY 00000080(128)\r\n"));
  ASSERT_TRUE(OverlappedReadFinish(kUnit, kDrive, kFile));
  EXPECT_EQ(Window().outstanding, 0u);
  EXPECT_FALSE(message.Has("clearing FIFO"));
}

TEST_F(FileWindowTest, EndMarkReturnsAtOnceAndLeavesItsSlot) {
  unit.contents = Pattern(100);
  StartWindowRead(false);
  uint8_t piece[kPieceSize];
  uint8_t count = kPieceSize;
  ASSERT_TRUE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 0, count, piece));
  EXPECT_EQ(count, 100);
  const uint32_t before = Window().outstanding;
  count = kPieceSize;
  ASSERT_TRUE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 100, count, piece));
  EXPECT_EQ(count, kEndOfData);
  EXPECT_EQ(Window().outstanding, before + 1);  // one more started, none removed
  EXPECT_TRUE(detail.Has("RECEIVE READ RESPONSE $00000080 (-1)"));
}

TEST_F(FileWindowTest, SmallerAskLeavesARemainderInTheSlot) {
  unit.contents = Pattern(300);
  StartWindowRead(false);
  uint8_t piece[kPieceSize];
  uint8_t count = 50;
  ASSERT_TRUE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 0, count, piece));
  EXPECT_EQ(count, 50);
  EXPECT_TRUE(message.Has("FIFO 0 remainder $00000032 (78)\r\n"));
  EXPECT_EQ(Window().slots[0].offset, 50u);
  count = kPieceSize;
  ASSERT_TRUE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 50, count, piece));
  EXPECT_EQ(count, 78);
  EXPECT_TRUE(std::equal(piece, piece + 78, unit.contents.begin() + 50));
  count = kPieceSize;
  ASSERT_TRUE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 128, count, piece));
  EXPECT_EQ(count, 128);
  EXPECT_TRUE(std::equal(piece, piece + 128, unit.contents.begin() + 128));
}

TEST_F(FileWindowTest, LostAndSpoiltResponsesAreAskedForAgain) {
  unit.contents = Pattern(1500);
  int lost = 0;
  bool spoilt = false;
  unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
    if (offset == 256 && lost < 2) {
      ++lost;
      return true;  // nothing comes back, twice
    }
    if (offset == 512 && !spoilt) {
      spoilt = true;
      answer = unit.ReadAnswer(offset);
      answer[20] ^= 0x40;  // a damaged byte in the data
      return true;
    }
    return false;
  };
  EXPECT_EQ(ReadAll(), unit.contents);
  EXPECT_EQ(lost, 2);
  EXPECT_TRUE(spoilt);
  EXPECT_TRUE(message.Has("RETRY 00000100(128)\r\n"));
  EXPECT_TRUE(message.Has("RETRY 00000200(128)\r\n"));
  EXPECT_TRUE(detail.Has("RECEIVE READ RESPONSE ERROR"));
  // 256 is asked for again once: its second loss is made good by the
  // second request behind the first retry.
  EXPECT_EQ(std::count(screen.Text().begin(), screen.Text().end(), '!'), 2);
}

// Replies come in request order: the response for 384 shows that the one
// for 256 was lost, and 256 is asked for again at once, long before the
// reply time-out would have passed.
TEST_F(FileWindowTest, LostResponseInTheMiddleIsAskedForAgainAtOnce) {
  unit.contents = Pattern(1500);
  Comm().recvTimeoutMs = 60000;
  bool lost = false;
  unit.override = [&](uint32_t offset, std::vector<uint8_t>&) {
    if (offset != 256 || lost) return false;
    lost = true;
    return true;
  };
  EXPECT_EQ(ReadAll(), unit.contents);
  EXPECT_TRUE(lost);
  const std::string& d = detail.Text();
  const size_t shown = d.find("RECEIVE READ RESPONSE $00000180");
  const size_t again = d.find("TRANSMIT READ REQUEST $00000100", d.find("TRANSMIT READ REQUEST $00000100") + 1);
  ASSERT_NE(shown, std::string::npos);
  ASSERT_NE(again, std::string::npos);
  EXPECT_LT(shown, again);
  EXPECT_LT(again, d.find("RECEIVE READ RESPONSE $00000200"));
  EXPECT_FALSE(detail.Has("[NO DATA]"));
  EXPECT_TRUE(message.Has("RETRY 00000100(128)\r\n"));
}

// The response for 256 only came late, behind the ones after it: it fills
// its slot, and the answers to the early retry and to the second request
// behind it are duplicates, dropped.
TEST_F(FileWindowTest, LateDuplicateAfterAnEarlyRetryIsDropped) {
  unit.contents = Pattern(1500);
  Comm().recvTimeoutMs = 60000;
  int asked256 = 0;
  unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
    if (offset == 256) return asked256++ == 0;  // held back the first time
    if (offset != 1024) return false;
    answer = unit.ReadAnswer(256);
    const std::vector<uint8_t> own = unit.ReadAnswer(1024);
    answer.insert(answer.end(), own.begin(), own.end());
    return true;
  };
  EXPECT_EQ(ReadAll(), unit.contents);
  EXPECT_EQ(asked256, 3);
  // Every answer for 256 came: the later ones found its slot gone.
  size_t responses = 0;
  for (size_t at = 0; (at = detail.Text().find("RECEIVE READ RESPONSE $00000100", at)) != std::string::npos; ++at) {
    ++responses;
  }
  EXPECT_EQ(responses, 3u) << detail.Text();
  EXPECT_FALSE(detail.Has("[NO DATA]"));
}

// The head's piece at 256 is lost, shown lost by a later response and
// asked for again; nothing new is asked for until it comes, so a second
// request for it goes last on the line: when the retry's answer is lost
// too, the answer to the second one comes instead of the reply time-out.
// Only when both are lost does the line fall silent and the time-out ask
// again.
TEST_F(FileWindowTest, RetryOfTheHeadIsFollowedByASecondRequest) {
  struct Case {
    std::map<uint32_t, int> lost;  // offset: its requests in a row that get no answer
    std::vector<uint32_t> order;   // the first read requests
    bool timedOut;
  };
  const std::vector<uint32_t> start = {0, 128, 256, 384, 512, 640, 768, 896, 1024, 1152};
  auto then = [&](std::vector<uint32_t> rest) {
    std::vector<uint32_t> order = start;
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
  };
  const Case cases[] = {
      {{{256, 1}}, then({256, 256, 1280, 1408}), false},
      {{{256, 2}}, then({256, 256, 1280, 1408}), false},
      // The answer for 384 that comes may be to its first request, so it
      // cannot show the head's retry lost; the second request for 256 can.
      {{{256, 2}, {384, 1}}, then({256, 384, 256, 1280, 1408}), false},
      {{{256, 3}}, then({256, 256, 256, 1280, 1408}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lost));
    StartCase(c.timedOut ? 20 : 60000, 3000, c.lost);
    EXPECT_EQ(ReadAll(), unit.contents);
    ASSERT_GE(unit.readOffsets.size(), c.order.size());
    EXPECT_EQ(std::vector<uint32_t>(unit.readOffsets.begin(),
                                    unit.readOffsets.begin() + static_cast<long>(c.order.size())),
              c.order);
    EXPECT_EQ(detail.Has("[NO DATA]"), c.timedOut);
    ASSERT_TRUE(OverlappedReadFinish(kUnit, kDrive, kFile));
    EXPECT_FALSE(message.Has("clearing FIFO"));
    EXPECT_TRUE(Scripted().incoming.empty());
  }
}

// At the end of a 1000-byte file: the reader stops at the end mark for
// 1024, and the drain takes the end marks up to 1920. A piece lost while
// draining is not asked for again (its answer would only be dropped). A
// retry at the end has a second request behind it whose answer may still
// come after the piece is taken: the drain takes that too, so that nothing
// is left on the line for the next request; when the retry's own answer was
// lost, the drain cannot tell and waits out the reply time-out for it.
TEST_F(FileWindowTest, DrainLeavesNothingOnTheLine) {
  struct Case {
    const char* what;
    std::map<uint32_t, int> lost;  // offset: its requests in a row that get no answer
    std::vector<uint32_t> after;   // the read requests after the one for 1920
    bool timedOut;
  };
  const Case cases[] = {
      {"lost while draining", {{1152, 1}}, {}, false},
      {"first end mark lost", {{1024, 1}}, {1024, 1024}, false},
      {"and its retry's answer", {{1024, 2}}, {1024, 1024}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCase(c.timedOut ? 20 : 60000, 1000, c.lost);
    EXPECT_EQ(ReadAll(), unit.contents);
    ASSERT_TRUE(OverlappedReadFinish(kUnit, kDrive, kFile));
    const auto last = std::find(unit.readOffsets.begin(), unit.readOffsets.end(), 1920u);
    ASSERT_NE(last, unit.readOffsets.end());
    EXPECT_EQ(std::vector<uint32_t>(last + 1, unit.readOffsets.end()), c.after);
    EXPECT_TRUE(Scripted().incoming.empty());
    EXPECT_EQ(detail.Has("[NO DATA]"), c.timedOut);
    EXPECT_FALSE(message.Has("clearing FIFO"));
    EXPECT_EQ(Window().outstanding, 0u);
  }
}

// Bytes that are no frame in front of a response, or a damaged response:
// the responses behind them are read again from the next byte on, not
// thrown away with them, so nothing has to be asked for twice.
TEST_F(FileWindowTest, ResponsesBehindADamagedStretchAreTakenAgain) {
  unit.contents = Pattern(1500);
  struct Case {
    const char* what;
    std::vector<uint8_t> before;  // in front of the response for 128
    bool damage;                  // the response for 128 itself is damaged
  };
  const Case cases[] = {
      {"stale bytes", {0x00, 0x13, 0x7F, 0xFF, 0x20, 0x55, 0xAA, 0x31}, false},
      {"what looks like a frame start", {0x03, 0x47, 0x31, 0x01, 0x01, 0x0F, 0x00, 0x00}, false},
      {"a cut-off response", CutOff(unit.ReadAnswer(0), 60), false},
      {"a damaged response", {}, true},
  };
  for (const Case& c : cases) {
    ResetFileWindow();
    unit.readOffsets.clear();
    message.Clear();
    bool done = false;
    unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
      if (offset != 128 || done) return false;
      done = true;
      answer = c.before;
      std::vector<uint8_t> response = unit.ReadAnswer(128);
      if (c.damage) response[30] ^= 0x10;
      answer.insert(answer.end(), response.begin(), response.end());
      return true;
    };
    EXPECT_EQ(ReadAll(), unit.contents) << c.what;
    ASSERT_TRUE(OverlappedReadFinish(kUnit, kDrive, kFile));
    const size_t retries = std::count(screen.Text().begin(), screen.Text().end(), '!');
    screen.Clear();
    if (c.damage) {
      // Only the damaged piece itself is asked for again, at once.
      EXPECT_EQ(retries, 1u) << c.what;
      EXPECT_TRUE(message.Has("RETRY 00000080(128)\r\n")) << c.what;
    } else {
      EXPECT_EQ(retries, 0u) << c.what;
    }
  }
}

TEST_F(FileWindowTest, ForeignAndOversizedResponsesAreDropped) {
  unit.contents = Pattern(200);
  unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
    if (offset != 0) return false;
    answer = WindowFrame(kReadResponse, kDrive, 0x110, 0, 4, {9, 9, 9, 9});  // other file
    std::vector<uint8_t> big = WindowFrame(kReadResponse, kDrive, kFile, 0, 200);
    answer.insert(answer.end(), big.begin(), big.end());  // count no slot can hold
    std::vector<uint8_t> good = unit.ReadAnswer(0);
    answer.insert(answer.end(), good.begin(), good.end());
    return true;
  };
  EXPECT_EQ(ReadAll(), unit.contents);
}

TEST_F(FileWindowTest, SilentUnitFailsAfterTwentyAttemptsAndFinishClears) {
  unit.answerReads = false;
  StartWindowRead(false);
  uint8_t piece[kPieceSize];
  uint8_t count = kPieceSize;
  EXPECT_FALSE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 0, count, piece));
  EXPECT_EQ(unit.readOffsets.size(), 8u + kWindowAttempts);
  EXPECT_TRUE(OverlappedReadFinish(kUnit, kDrive, kFile));
  EXPECT_TRUE(message.Has("clearing FIFO\r\n"));
  EXPECT_EQ(Window().outstanding, 0u);
  EXPECT_EQ(Window().head, Window().tail);
}

// The piece at 896 never comes while every other piece is answered. Each
// answer to a piece started after its latest request shows it lost, and it
// is asked for again at once (the head once more last); once it is the head
// nothing new is started, no answer can show it lost again, and the reply
// time-outs ask for it until their attempts run out: the read fails with
// the bytes before it delivered, and the request for it is the last sent.
TEST_F(FileWindowTest, PieceNeverAnsweredWhileOthersAreEndsTheRead) {
  struct Case {
    const char* what;
    std::map<uint32_t, int> lost;  // offset: its requests in a row that get no answer
    int shown;                     // answers that showed 896 lost
  };
  const Case cases[] = {
      // The answers come in request order: only the one for 1024 comes
      // after 896's first request and while it is open.
      {"only it is lost", {{896, 1000}}, 1},
      // The pieces before it are asked for again too, so 1152 is started
      // after 896's retry and its answer shows it lost once more.
      {"and the pieces before it once", {{128, 1}, {256, 1}, {384, 1}, {512, 1}, {640, 1}, {768, 1}, {896, 1000}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCase(20, 3000, c.lost);
    screen.Clear();
    EXPECT_EQ(ReadAll(), std::vector<uint8_t>(unit.contents.begin(), unit.contents.begin() + 896));
    const long asked = std::count(unit.readOffsets.begin(), unit.readOffsets.end(), 896u);
    // The first request, one for each answer that showed it lost, the
    // second request behind the last of those (it was the head), and one
    // after each silent wait.
    EXPECT_EQ(asked, 1 + c.shown + 1 + kWindowAttempts) << testing::PrintToString(unit.readOffsets);
    EXPECT_EQ(Window().slots[Window().head].retries, c.shown);
    EXPECT_EQ(Occurrences(message.Text(), "RETRY 00000380(128)\r\n"), size_t(c.shown + kWindowAttempts));
    EXPECT_EQ(unit.readOffsets.back(), 896u);
    // Nothing past the eight pieces 896 was among is asked for.
    EXPECT_EQ(*std::max_element(unit.readOffsets.begin(), unit.readOffsets.end()), 896u + 7 * kPieceSize);
    ASSERT_TRUE(OverlappedReadFinish(kUnit, kDrive, kFile));
    EXPECT_TRUE(message.Has("clearing FIFO\r\n"));
    EXPECT_EQ(Window().outstanding, 0u);
  }
}

// Write side.

class FileWindowWriteTest : public FileWindowTest {
 protected:
  bool WriteAll(const std::vector<uint8_t>& data) {
    StartWindowWrite(true);
    uint8_t result = 0;
    for (size_t offset = 0; offset < data.size(); offset += kPieceSize) {
      const uint8_t n = static_cast<uint8_t>(std::min<size_t>(kPieceSize, data.size() - offset));
      if (!WriteFileRemote(kUnit, kDrive, kFile, static_cast<uint32_t>(offset), n,
                           data.data() + offset, result))
        return false;
    }
    return FlushFileRemote(kUnit, kDrive, kFile, result);
  }
};

TEST_F(FileWindowWriteTest, PiecesArriveWhole) {
  const std::vector<uint8_t> data = Pattern(3000);
  EXPECT_TRUE(WriteAll(data));
  EXPECT_EQ(unit.written, data);
  EXPECT_EQ(Window().outstanding, 0u);
  EXPECT_FALSE(detail.Has("RESYNC"));
}

TEST_F(FileWindowWriteTest, ExtendedFormNeedsBothSwitches) {
  struct Case {
    bool hFormAllowed;
    int16_t softwareversion;
    uint8_t function;
    size_t frameSize;
  };
  for (const Case& c : {Case{true, 609, kWindowExtendedFunction, 12u + 10},
                        Case{true, 603, kWindowFunction, 11u + 10},
                        Case{false, 609, kWindowFunction, 11u + 10}}) {
    Connection().softwareAfter603 = c.softwareversion > 603;
    unit.frames.clear();
    StartWindowWrite(c.hFormAllowed);
    uint8_t result = 0;
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, 0, 10, bytes, result));
    ASSERT_EQ(unit.frames.size(), 1u);
    EXPECT_TRUE(unit.frames[0].lengthHeader);
    EXPECT_EQ(unit.frames[0].bytes[1], c.function);
    EXPECT_EQ(unit.frames[0].bytes.size(), c.frameSize);
    ASSERT_TRUE(OverlappedWriteFinish(kUnit, kDrive, kFile, result));
  }
}

TEST_F(FileWindowWriteTest, CumulativeAckReleasesEveryPieceItCovers) {
  unit.answerWrites = false;
  StartWindowWrite(false);
  const std::vector<uint8_t> data = Pattern(9 * kPieceSize);
  uint8_t result = 0;
  for (uint32_t i = 0; i < kWindowDepth; ++i)
    ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, i * kPieceSize, kPieceSize,
                                data.data() + i * kPieceSize, result));
  EXPECT_EQ(Window().outstanding, 8u);
  // One acknowledgement for 256 takes the pieces at 0, 128 and 256; the
  // piece at 384 stays outstanding.
  Arrive(AckFrame(kWriteAck, kDrive, kFile, 256, kPieceSize, 0));
  ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, 8 * kPieceSize, kPieceSize,
                              data.data() + 8 * kPieceSize, result));
  EXPECT_EQ(Window().outstanding, 6u);
  EXPECT_EQ(Window().slots[Window().head].offset, 384u);
  EXPECT_FALSE(detail.Has("RESYNC"));
}

TEST_F(FileWindowWriteTest, StaleAckIsPassedOver) {
  unit.answerWrites = false;
  StartWindowWrite(false);
  uint8_t result = 0;
  const uint8_t bytes[kPieceSize] = {};
  for (uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, i * kPieceSize, kPieceSize, bytes, result));
  Arrive(AckFrame(kWriteAck, kDrive, kFile, 0, kPieceSize, 0));
  Arrive(AckFrame(kWriteAck, kDrive, kFile, 0, kPieceSize, 0));    // a duplicate
  Arrive(AckFrame(kWriteAck, kDrive, kFile, 256, kPieceSize, 0));
  EXPECT_TRUE(OverlappedWriteFinish(kUnit, kDrive, kFile, result));
  EXPECT_EQ(Window().outstanding, 0u);
  EXPECT_FALSE(detail.Has("RESYNC"));
}

TEST_F(FileWindowWriteTest, NackStartsResyncAndTheStreamCompletes) {
  bool refused = false;
  unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
    if (offset == 256 && !refused) {
      refused = true;
      answer = AckFrame(kWriteNack, kDrive, kFile, 256, kPieceSize, 0);
      return true;
    }
    return false;
  };
  const std::vector<uint8_t> data = Pattern(12 * kPieceSize);
  const int opensBefore = Scripted().opens;
  EXPECT_TRUE(WriteAll(data));
  EXPECT_EQ(unit.written, data);
  EXPECT_NE(screen.Text().find('!'), std::string::npos);
  EXPECT_TRUE(detail.Has("-- RESYNC STARTED\r\n"));
  EXPECT_TRUE(detail.Has("-- RESYNC FINISHED\r\n"));
  EXPECT_EQ(Scripted().opens, opensBefore);  // the first try took it
}

// How a resync goes when the unit keeps losing the acknowledgement of the
// piece at 128 for a number of tries.
struct ResyncCase {
  const char* name;
  bool proxyOn;
  int lostTries;
  int reopens;
  bool doubleSends;
  bool succeeds;
  bool refused = false;  // refused (NACK) instead of lost
};

class ResyncTest : public FileWindowWriteTest, public ::testing::WithParamInterface<ResyncCase> {};

TEST_P(ResyncTest, RecoversOrGivesUp) {
  const ResyncCase& c = GetParam();
  // The first send of the piece is lost, and so are the resync's sends
  // until the try numbered lostTries.
  int tries = -1;
  unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
    if (offset != 128) return false;
    answer.clear();
    if (c.refused) answer = AckFrame(kWriteNack, kDrive, kFile, 128, kPieceSize, 0);
    if (detail.Text().find("-- RESYNC STARTED") == std::string::npos) return true;  // first send
    ++tries;
    return tries < c.lostTries;
  };
  Link().proxyOn = c.proxyOn;
  const int opensBefore = Scripted().opens;
  StartWindowWrite(false);
  uint8_t result = 0;
  const uint8_t bytes[kPieceSize] = {};
  ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, 0, kPieceSize, bytes, result));
  ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, 128, kPieceSize, bytes, result));
  EXPECT_EQ(OverlappedWriteFinish(kUnit, kDrive, kFile, result), c.succeeds);
  Link().proxyOn = false;
  EXPECT_EQ(Scripted().opens - opensBefore, c.reopens);
  EXPECT_EQ(detail.Has("-- attempting recovery by sending second write"), c.doubleSends);
  EXPECT_EQ(detail.Has("-- RESYNC FINISHED"), c.succeeds);
  // A refusal is an answer: no try waits for an acknowledgement after it.
  EXPECT_EQ(detail.Has("RECEIVE WRITE ACK MISSING"), !c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Tries, ResyncTest,
    ::testing::Values(ResyncCase{"FirstTryDirect", false, 0, 0, false, true},
                      ResyncCase{"SecondTryReopensDirectPort", false, 1, 1, false, true},
                      ResyncCase{"SecondTryThroughProxy", true, 1, 0, false, true},
                      ResyncCase{"ThirdTrySendsTwice", false, 2, 1, true, true},
                      ResyncCase{"NeverAnswered", false, 1000, 1, true, false},
                      ResyncCase{"RefusedAgainTriesAgainAtOnce", false, 1, 1, false, true, true},
                      ResyncCase{"RefusedThreeTimesSendsTwice", false, 3, 1, true, true, true},
                      ResyncCase{"AlwaysRefused", false, 1000, 1, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A piece the unit fails to store ends the write with the report. What the
// unit still sends for the seven pieces behind it is taken off the line,
// so that the next request (on a network, to the next unit) does not read
// it as its reply; a silence ends that at once.
TEST_F(FileWindowWriteTest, HardwareFailureEndsTheWriteAndTakesTheRestOffTheLine) {
  struct Case {
    const char* what;
    // The unit's answer to the piece at offset (behind the failed one at 0).
    std::vector<uint8_t> (*rest)(uint32_t offset);
    bool silence;  // the wait ends at the reply time-out
  } cases[] = {
      {"each refused", [](uint32_t offset) { return AckFrame(kWriteNack, kDrive, kFile, offset, kPieceSize, 0); },
       false},
      {"each failed too",
       [](uint32_t offset) { return AckFrame(kWriteAck, kDrive, kFile, offset, kPieceSize, 0x05); }, false},
      {"one answer for all",
       [](uint32_t offset) {
         return offset == 7 * kPieceSize ? AckFrame(kWriteAck, kDrive, kFile, offset, kPieceSize, 0)
                                         : std::vector<uint8_t>{};
       },
       false},
      {"none", [](uint32_t) { return std::vector<uint8_t>{}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCase(20, 0, {});
    unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
      answer = offset == 0 ? AckFrame(kWriteAck, kDrive, kFile, 0, kPieceSize, 0x05) : c.rest(offset);
      return true;
    };
    StartWindowWrite(false);
    uint8_t result = 0;
    const uint8_t bytes[kPieceSize] = {};
    for (uint32_t i = 0; i < kWindowDepth; ++i)
      ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, i * kPieceSize, kPieceSize, bytes, result));
    // The ninth piece waits for room and finds the failure.
    EXPECT_FALSE(WriteFileRemote(kUnit, kDrive, kFile, 8 * kPieceSize, kPieceSize, bytes, result));
    EXPECT_EQ(result, 0x05);
    EXPECT_EQ(Occurrences(message.Text(), "hardware failure"), 1u);
    EXPECT_TRUE(message.Has(
        "\r\nUnit reported hardware failure, cannot write to flash drive. Address=$00000000, "
        "Result=05\r\n"));
    EXPECT_EQ(unit.writeOffsets.size(), size_t{kWindowDepth});  // nothing sent again
    EXPECT_EQ(Window().outstanding, 0u);
    EXPECT_EQ(Window().head, Window().tail);
    EXPECT_TRUE(Scripted().incoming.empty());
    EXPECT_EQ(detail.Has("RECEIVE WRITE ACK MISSING"), c.silence);
    EXPECT_FALSE(detail.Has("RESYNC"));
    unit.writeOffsets.clear();
  }
}

TEST_F(FileWindowWriteTest, AcksForOtherFilesAreBadResponses) {
  unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
    answer = AckFrame(kWriteAck, kDrive, 0x222, offset, kPieceSize, 0);
    std::vector<uint8_t> good = AckFrame(kWriteAck, kDrive, kFile, offset, kPieceSize, 0);
    answer.insert(answer.end(), good.begin(), good.end());
    return true;
  };
  EXPECT_TRUE(WriteAll(Pattern(300)));
  EXPECT_TRUE(detail.Has(" BAD RESPONSE\r\n"));
  EXPECT_FALSE(detail.Has("RESYNC"));
}

TEST_F(FileWindowWriteTest, FlushWithoutWriteOpenFails) {
  ChannelCapture debug{Debug};
  StartWindowRead(false);
  uint8_t result = 0;
  EXPECT_FALSE(FlushFileRemote(kUnit, kDrive, kFile, result));
  EXPECT_TRUE(debug.Has("FlushFileRemote failed\r\n"));
  EXPECT_FALSE(Settings().packetTrace);
}

// A read response cut short, in its header or in its data, with the line
// quiet behind it: taken as silence, the head is asked for again and the
// file still arrives whole.
struct CutCase {
  const char* name;
  size_t keep;  // bytes of the response for 0 that arrive
};

class CutResponseTest : public FileWindowTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutResponseTest, PieceIsAskedForAgain) {
  // The first requests get no answer but the cut one.
  StartCase(20, 1500, {{0, 1}, {128, 1}, {256, 1}, {384, 1}, {512, 1}, {640, 1}, {768, 1}, {896, 1}});
  unit.answerReads = true;
  bool cutSent = false;
  const auto lose = unit.override;
  unit.override = [&](uint32_t offset, std::vector<uint8_t>& answer) {
    if (!lose(offset, answer)) return false;
    if (offset == 896 && !cutSent) {
      cutSent = true;
      answer = CutOff(unit.ReadAnswer(0), GetParam().keep);
    }
    return true;
  };
  EXPECT_EQ(ReadAll(), unit.contents);
  EXPECT_TRUE(cutSent);
  EXPECT_TRUE(message.Has("RETRY 00000000(128)\r\n")) << message.Text();
  EXPECT_FALSE(detail.Has("RECEIVE READ RESPONSE ERROR")) << detail.Text();
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutResponseTest,
                         ::testing::Values(CutCase{"InTheHeader", 6}, CutCase{"InTheData", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line falls silent while the caller asks for an offset no slot holds:
// that offset is asked for on each attempt, then the read gives up.
TEST_F(FileWindowTest, SilentRetryAsksForTheCallersOffset) {
  StartCase(5, 2000, {});
  unit.answerReads = false;
  StartWindowRead(false);
  uint8_t piece[kPieceSize];
  uint8_t count = kPieceSize;
  EXPECT_FALSE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 600, count, piece));
  EXPECT_EQ(count, 0);
  ASSERT_EQ(unit.readOffsets.size(), 8u + kWindowAttempts);
  EXPECT_EQ(std::count(unit.readOffsets.begin() + 8, unit.readOffsets.end(), 600u), kWindowAttempts);
  EXPECT_TRUE(message.Has("RETRY 00000258(128)\r\n"));
}

// What the unit sends back for the pieces at 0 and 128, and how the wait
// for their acknowledgements ends.
struct AckCase {
  const char* name;
  int32_t recvTimeoutMs;
  std::function<std::vector<std::vector<uint8_t>>()> acks;
  bool finished;       // OverlappedWriteFinish answers true
  const char* shown;   // on the detail channel
  bool resync;         // the stream was sent again
};

class AckWaitTest : public FileWindowWriteTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckWaitTest, EndsAsTheAcknowledgementsSay) {
  const AckCase& c = GetParam();
  StartCase(c.recvTimeoutMs, 0, {});
  unit.answerWrites = false;
  StartWindowWrite(false);
  uint8_t result = 0;
  const uint8_t bytes[kPieceSize] = {};
  ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, 0, kPieceSize, bytes, result));
  ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, 128, kPieceSize, bytes, result));
  for (const std::vector<uint8_t>& ack : c.acks()) Arrive(ack);
  EXPECT_EQ(OverlappedWriteFinish(kUnit, kDrive, kFile, result), c.finished) << detail.Text();
  EXPECT_TRUE(detail.Has(c.shown)) << detail.Text();
  EXPECT_EQ(detail.Has("-- RESYNC STARTED"), c.resync);
}

std::vector<std::vector<uint8_t>> Acks(std::initializer_list<std::pair<uint8_t, uint32_t>> list) {
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& [code, offset] : list) frames.push_back(AckFrame(code, kDrive, kFile, offset, kPieceSize, 0));
  return frames;
}

std::vector<std::vector<uint8_t>> StaleAcks(int stale, bool thenLast) {
  std::vector<std::vector<uint8_t>> frames = Acks({{kWriteAck, 0}});
  for (int i = 0; i < stale; ++i) frames.push_back(AckFrame(kWriteAck, kDrive, kFile, 0, kPieceSize, 0));
  if (thenLast) frames.push_back(AckFrame(kWriteAck, kDrive, kFile, 128, kPieceSize, 0));
  return frames;
}

INSTANTIATE_TEST_SUITE_P(
    Acks, AckWaitTest,
    ::testing::Values(
        AckCase{"UnknownCodeIsPassedOver", 20, [] { return Acks({{0x35, 0}, {kWriteAck, 128}}); }, true,
                " unknown code=35\r\n", false},
        // Frames that are no acknowledgement keep coming past the reply
        // time-out: the wait ends and the stream is sent again, in vain.
        AckCase{"UnknownCodesPastTheTimeOut", 0, [] { return Acks({{0x35, 0}, {0x35, 0}}); }, false,
                "RECEIVE WRITE ACK TIMEOUT\r\n", true},
        // Acknowledgements older than the head use up an attempt each.
        AckCase{"StaleAcksUseUpEveryAttempt", 20, [] { return StaleAcks(kWindowAttempts, false); }, false,
                "RECEIVE WRITE $00000000 (128) Result=00 ACK\r\n", false},
        AckCase{"StaleAcksShortOfTheAttempts", 20, [] { return StaleAcks(kWindowAttempts - 1, true); }, true,
                "RECEIVE WRITE $00000080 (128) Result=00 ACK\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
