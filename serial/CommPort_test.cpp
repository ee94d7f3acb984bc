// The ring, the write slots and the trace lines of the port front, driven
// through a scripted driver.
#include "serial/CommPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "serial/FakeCommPortDriver.h"

namespace {

// Checks the port functions of CommPort.h against a fake driver, so ring positions, slot indexes,
// return values and trace lines can be compared exactly without a serial line. A test sets answers
// in FakeScript(), calls a port function, then looks at three places: the CommPort fields, the
// calls the fake recorded, and the lines gathered here through the trace hook. Script and trace
// list are shared by all the tests, so SetUp empties both and opens a new port each time. Many
// tests clear the list again midway, so that only the next call's lines are compared.
std::vector<std::string>& Traces() {
  static std::vector<std::string> lines;
  return lines;
}

// Stores a std::string copy, so a line can still be compared after the DynamicString passed to the
// hook is gone.
void CaptureTrace(const DynamicString& line) {
  Traces().push_back(line.Chars());
}

class CommPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFakeScript();
    Traces().clear();
    SetTraceHook(CaptureTrace);
    // The factory has to be in place before the open below, or the port would not get the fake
    // driver.
    SetCommPortDriverFactory(MakeFakeCommPortDriver);
    port_ = std::make_unique<CommPort>();
    ASSERT_TRUE(OpenCommPortOverlapped(*port_, 3, 19200, 2, true, true, false,
                                       0));
    // Lines traced while opening are dropped; a test sees only what its own calls trace.
    Traces().clear();
  }
  void TearDown() override {
    // The port goes while the fake factory and the hook are still set, so its destruction runs
    // under the same conditions as the test.
    port_.reset();
    SetCommPortDriverFactory(nullptr);
    SetTraceHook(nullptr);
  }

  // Sends count bytes running up from first and wrapping at 256. The vector dies on return even
  // when the write is still held, which works because the port sends from its own ring.
  int Write(int count, uint8_t first = 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) bytes[size_t(i)] = uint8_t(first + i);
    return WriteCommPortOverlapped(*port_, bytes.data(), count);
  }
  // Slots from head up to but not including tail, modulo kWriteSlots: equal indexes mean an empty
  // queue, so at most kWriteSlots - 1 slots can be queued.
  int OutstandingSlots() const {
    return int((port_->tail - port_->head) % kWriteSlots);
  }

  std::unique_ptr<CommPort> port_;
};

TEST_F(CommPortTest, OpenPassesLineSettingsAndFailedOpenLeavesPortZero) {
  ASSERT_EQ(FakeScript().opened.size(), 1u);
  const LineSettings& settings = FakeScript().opened[0];
  EXPECT_EQ(settings.baudRate, 19200);
  EXPECT_EQ(settings.stopBits, 2);
  EXPECT_TRUE(settings.parityEnabled);
  EXPECT_TRUE(settings.parityEven);
  EXPECT_FALSE(settings.ctsHandshake);
  EXPECT_EQ(port_->portNumber, 3);

  ASSERT_EQ(Write(5), 5);
  // Drops the line of the five-byte write, so the empty list at the end shows that a refused open
  // traces nothing itself.
  Traces().clear();
  FakeScript().refuseOpen = [](int32_t) { return 2; };
  EXPECT_FALSE(OpenCommPortOverlapped(*port_, 4, 9600, 2, false, false,
                                      false, 0));
  EXPECT_EQ(LastErrorCode(), 2);
  EXPECT_EQ(port_->handle, nullptr);
  EXPECT_EQ(port_->portNumber, 0);
  // The write had moved writePos to 5 and tail to 1; both are back at 0 although the new open
  // failed, so nothing of the old port's state survives.
  EXPECT_EQ(port_->writePos, 0u);
  EXPECT_EQ(port_->tail, 0u);
  EXPECT_EQ(port_->ring[0], 0);
  EXPECT_TRUE(Traces().empty());
}

TEST_F(CommPortTest, WriteOfWholeRingIsCutAtItsEnd) {
  ASSERT_EQ(Write(kRingSize, 7), kRingSize);
  // 65535 bytes fill the ring; the last byte waits for them, then goes
  // into a slot of its own at the very end of the ring.
  ASSERT_EQ(FakeScript().starts.size(), 2u);
  // Each start is recorded as slot and byte count. One ring byte stays free, since equal positions
  // mean empty, so 65536 bytes go as 65535 in slot 0 and 1 in slot 1.
  EXPECT_EQ(FakeScript().starts[0], std::make_pair(0, kRingSize - 1));
  EXPECT_EQ(FakeScript().starts[1], std::make_pair(1, 1));
  EXPECT_EQ(port_->slots[1].start, uint32_t(kRingSize - 1));
  // The end is one past the last byte, modulo the ring size: 65535 + 1 wraps to 0.
  EXPECT_EQ(port_->slots[1].end, 0u);
  EXPECT_EQ(port_->writePos, 0u);
  // 7 + 65535 = 65542, which is 6 in a byte, the same 06 that the second trace line shows.
  EXPECT_EQ(port_->ring[kRingSize - 1], uint8_t(7 + kRingSize - 1));
  ASSERT_EQ(Traces().size(), 2u);
  EXPECT_EQ(Traces()[0].rfind("<WriteCommPortOverlapped(65535) 07 08", 0), 0u);
  EXPECT_EQ(Traces()[1], "<WriteCommPortOverlapped(1) 06>");

  ASSERT_EQ(Write(3, 0x40), 3);
  EXPECT_EQ(port_->slots[2].start, 0u);
  EXPECT_EQ(port_->ring[0], 0x40);
  EXPECT_EQ(port_->writePos, 3u);
}

TEST_F(CommPortTest, FullSlotQueueWaitsForTheOldestWrite) {
  FakeScript().holdWrites = true;
  // One slot short of kWriteSlots is the most the queue holds, so the next write must first free
  // one.
  for (int i = 0; i < kWriteSlots - 1; ++i) ASSERT_EQ(Write(1), 1);
  EXPECT_EQ(OutstandingSlots(), kWriteSlots - 1);
  EXPECT_EQ(port_->writePos, uint32_t(kWriteSlots - 1));

  FakeScript().holdWrites = false;
  FakeScript().polls.clear();
  ASSERT_EQ(Write(1), 1);
  ASSERT_FALSE(FakeScript().polls.empty());
  EXPECT_EQ(FakeScript().polls[0].first, 0);
  // A wait above zero tells a real wait for slot 0 from a mere look at its status.
  EXPECT_GT(FakeScript().polls[0].second, 0);
  EXPECT_EQ(port_->head, 1u);
  EXPECT_EQ(FakeScript().starts.back().first, kWriteSlots - 1);
  // The new write took the last slot, so tail wraps to 0 while head has moved on to 1.
  EXPECT_EQ(port_->tail, 0u);
  EXPECT_EQ(port_->donePos, 1u);
}

TEST_F(CommPortTest, FinishedWritesAreReleasedInOrderBeforeTheNextOne) {
  FakeScript().holdWrites = true;
  ASSERT_EQ(Write(2), 2);
  ASSERT_EQ(Write(3), 3);
  FakeScript().status[0] = WriteStatus::kComplete;
  ASSERT_EQ(Write(1), 1);
  // Slot 0 finished and went; slot 1 still holds the line, so the new write
  // queues behind it.
  EXPECT_EQ(port_->head, 1u);
  // donePos moves past the two bytes of slot 0 only; the three bytes of slot 1 still count as
  // unsent.
  EXPECT_EQ(port_->donePos, 2u);
  EXPECT_EQ(OutstandingSlots(), 2);

  FakeScript().status[2] = WriteStatus::kComplete;  // later one done first
  uint8_t buffer[4];
  // A read releases finished slots too, but only from the head on: slot 2 is complete, yet it
  // stays behind the pending slot 1.
  ASSERT_EQ(ReadCommPortOverlapped(*port_, buffer, 4), 0);
  EXPECT_EQ(port_->head, 1u);
}

// Trace lines ending in "*" are compared by their beginning only (the
// system's own texts vary).
void ExpectTraces(const std::vector<std::string>& expected) {
  // Stops the helper before the loop could index past the shorter list.
  ASSERT_EQ(Traces().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& want = expected[i];
    if (!want.empty() && want.back() == '*') {
      // rfind with position 0 can match only at the start, so this is a prefix test; "Error: *"
      // asks for "Error: " and leaves the rest open.
      EXPECT_EQ(Traces()[i].rfind(want.substr(0, want.size() - 1), 0), 0u)
          << Traces()[i];
    } else {
      EXPECT_EQ(Traces()[i], want);
    }
  }
}

// Both cases set an overrun, but only a failed write goes on to report the line error; a short one
// traces the time-out alone.
TEST_F(CommPortTest, FailedWritesAnswerMinusOneOnceAndReportWhy) {
  struct Case {
    WriteStatus startAnswer;
    uint32_t lineErrors;
    std::vector<std::string> traces;
  };
  const Case cases[] = {
      {WriteStatus::kShort, lineOverrun, {"Write error: TIMEOUT"}},
      {WriteStatus::kFailed, lineOverrun, {"Error: *", "Comm port overrun"}},
  };
  for (const Case& c : cases) {
    // Run again by hand so that each case has a new port, with its write in slot 0, and a clean
    // script.
    SetUp();
    FakeScript().startAnswer = c.startAnswer;
    FakeScript().lineErrors = c.lineErrors;
    EXPECT_EQ(Write(4), -1);
    std::vector<std::string> expected = {"<WriteCommPortOverlapped(4) 00 01 02 03>"};
    expected.insert(expected.end(), c.traces.begin(), c.traces.end());
    ExpectTraces(expected);
    // The failed slot stays queued without its write: the next caller
    // that releases slots gets -1 from it, once.
    EXPECT_EQ(OutstandingSlots(), 1);
    EXPECT_FALSE(port_->slots[0].outstanding);
    uint8_t buffer[2];
    EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 2), -1);
    EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 2), 0);
    EXPECT_EQ(OutstandingSlots(), 0);
  }
}

TEST_F(CommPortTest, WaitOldestWriteTellsPendingDoneShortAndFailed) {
  FakeScript().holdWrites = true;
  ASSERT_EQ(Write(6), 6);
  // 0 means still pending and leaves the slot queued; a finished write answers its byte count,
  // here 6, and frees the slot.
  EXPECT_EQ(WaitOldestWrite(*port_, 0), 0);
  EXPECT_EQ(OutstandingSlots(), 1);
  FakeScript().holdWrites = false;
  EXPECT_EQ(WaitOldestWrite(*port_, 5), 6);
  EXPECT_EQ(OutstandingSlots(), 0);
  EXPECT_EQ(FakeScript().releases, std::vector<int>({0}));

  FakeScript().shortBy = 2;
  ASSERT_EQ(Write(6), 6);
  Traces().clear();
  EXPECT_EQ(WaitOldestWrite(*port_, 5), -1);
  EXPECT_EQ(Traces(), std::vector<std::string>({"Write error: TIMEOUT"}));
  EXPECT_EQ(OutstandingSlots(), 0);

  FakeScript().shortBy = 0;
  ASSERT_EQ(Write(6), 6);
  FakeScript().status[2] = WriteStatus::kFailed;
  Traces().clear();
  EXPECT_EQ(WaitOldestWrite(*port_, 0), -1);
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0].rfind("Error: ", 0), 0u);
  // Three writes of 6 bytes make 18: the short and the failed write also give back their whole
  // stretch of the ring.
  EXPECT_EQ(port_->donePos, 18u);
}

TEST_F(CommPortTest, FlushFinishesEveryWriteAndTellsWhetherAllWentWell) {
  FakeScript().holdWrites = true;
  ASSERT_EQ(Write(1), 1);
  ASSERT_EQ(Write(1), 1);
  ASSERT_EQ(Write(1), 1);
  FakeScript().status[1] = WriteStatus::kFailed;
  // The failure in slot 1 makes the answer false but does not stop the flush, which still finishes
  // and releases slot 2.
  EXPECT_FALSE(FlushCommPortOverlapped(*port_));
  EXPECT_EQ(OutstandingSlots(), 0);
  EXPECT_EQ(FakeScript().releases, std::vector<int>({0, 1, 2}));

  ASSERT_EQ(Write(2), 2);
  // An earlier failure is not carried over: the answer covers only the writes queued now.
  EXPECT_TRUE(FlushCommPortOverlapped(*port_));
}

TEST_F(CommPortTest, ReadTracesWhatArrivedAndNothingWhenNothingDid) {
  uint8_t buffer[8];
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 8), 0);
  EXPECT_TRUE(Traces().empty());

  FakeScript().incoming = {0x01, 0x45, 0xDC};
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 8), 3);
  EXPECT_EQ(Traces(),
            std::vector<std::string>({"[ReadCommPortOverlapped(3) 01 45 DC]"}));
  EXPECT_EQ(buffer[2], 0xDC);

  FakeScript().incoming = {1, 2, 3, 4};
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 2), 2);
  // The buffer size limits the read; the other two bytes stay for the next one.
  EXPECT_EQ(FakeScript().incoming.size(), 2u);

  Traces().clear();
  FakeScript().readError = 31;
  FakeScript().lineErrors = lineFraming;
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 2), -1);
  // A failed read traces the system error first, then the line error.
  ASSERT_EQ(Traces().size(), 2u);
  EXPECT_EQ(Traces()[0].rfind("Error: ", 0), 0u);
  EXPECT_EQ(Traces()[1], "Comm port framing error");
}

TEST_F(CommPortTest, PurgeReportsTheMostTellingLineError) {
  struct Case {
    uint32_t bits;
    const char* message;  // nullptr: nothing
  };
  // Where two bits are set, one message comes out: framing goes before break, overrun before
  // parity, and parity before break.
  const Case cases[] = {
      {lineFraming | lineBreak, "Comm port framing error"},
      {lineOverrun | lineParity, "Comm port overrun"},
      {lineParity | lineBreak, "Comm port parity error"},
      {lineBreak, "Comm port break"},
      {lineOther, "Comm port error"},
      {0, nullptr},
  };
  for (const Case& c : cases) {
    Traces().clear();
    FakeScript().lineErrors = c.bits;
    PurgeCommPort(*port_);
    if (c.message == nullptr) {
      EXPECT_TRUE(Traces().empty());
    } else {
      EXPECT_EQ(Traces(), std::vector<std::string>({c.message})) << c.bits;
    }
  }
  Traces().clear();
  FakeScript().purgeFails = true;
  FakeScript().lineErrors = lineBreak;
  PurgeCommPort(*port_);
  // When the purge itself fails, only the system error is traced; the pending break is not
  // reported.
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0].rfind("Error: ", 0), 0u);
}

TEST_F(CommPortTest, SettingsChangePurgesThenApplies) {
  SetCommPortSettings(*port_, 128000, 1, false, false, true);
  EXPECT_EQ(FakeScript().purges, 1);
  ASSERT_EQ(FakeScript().applied.size(), 1u);
  EXPECT_EQ(FakeScript().applied[0].baudRate, 128000);
  EXPECT_EQ(FakeScript().applied[0].stopBits, 1);
  EXPECT_FALSE(FakeScript().applied[0].parityEnabled);
  EXPECT_TRUE(FakeScript().applied[0].ctsHandshake);
  EXPECT_TRUE(Traces().empty());

  // A refused change shows up only as a trace line, as the call hands back no result.
  FakeScript().applyError = 87;
  SetCommPortSettings(*port_, 921600, 2, false, false, false);
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0].rfind("Error: ", 0), 0u);
}

TEST_F(CommPortTest, CtsIsOffWhenTheModemStatusCannotBeRead) {
  FakeScript().ctsOn = true;
  EXPECT_TRUE(CommPortCtsOn(*port_));
  // ctsOn is still true here, so the false answer comes from the failed query and not from the
  // line.
  FakeScript().ctsQueryFails = true;
  EXPECT_FALSE(CommPortCtsOn(*port_));
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0].rfind("Error: ", 0), 0u);
}

TEST_F(CommPortTest, CloseWaitsForWritesAndZeroesThePort) {
  FakeScript().holdWrites = true;
  ASSERT_EQ(Write(4), 4);
  // The write is still held, so closing has to finish it before the slot is released.
  CloseCommPortOverlapped(*port_);
  EXPECT_EQ(FakeScript().releases, std::vector<int>({0}));
  EXPECT_EQ(FakeScript().purges, 1);
  EXPECT_EQ(port_->handle, nullptr);
  EXPECT_EQ(port_->writePos, 0u);
  EXPECT_EQ(port_->tail, 0u);
  // A write on the closed port is refused with -1.
  EXPECT_EQ(Write(1), -1);
}

}  // namespace
