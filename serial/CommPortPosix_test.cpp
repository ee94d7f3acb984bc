// The port on a real pseudo-terminal: the master side plays the unit.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/FatalError.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "serial/CommLink.h"
#include "serial/CommPort.h"
#include "serial/PseudoTerminalLine.h"

namespace {

constexpr int kPortNumber = 7;

std::vector<std::string>& Traces() {
  static std::vector<std::string> lines;
  return lines;
}

void CaptureTrace(const DynamicString& line) {
  Traces().push_back(line.Chars());
}

// Runs the function in a child process as an ordinary user (root opens
// every device, whatever its mode) and answers what it said; false when no
// ordinary user could be taken on.
bool RunAsOrdinaryUser(std::string (*run)(), std::string* said) {
  constexpr uid_t kNobody = 65534;
  int ends[2];
  if (pipe(ends) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    ::close(ends[0]);
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(2);
    }
    const std::string text = run();
    const ssize_t ignored = ::write(ends[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  ::close(ends[1]);
  said->clear();
  char chunk[256];
  ssize_t got;
  while ((got = ::read(ends[0], chunk, sizeof chunk)) > 0) said->append(chunk, size_t(got));
  ::close(ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string& LinkDebug() {
  static std::string text;
  return text;
}
std::string& LinkMessages() {
  static std::string text;
  return text;
}

// Opens the port, then the link over it, and tells what each answered.
std::string OpenPortAndLink() {
  CommPort port;
  std::string said = OpenCommPortOverlapped(port, kPortNumber, 19200, 2, false,
                                            false, false, 0)
                         ? "port opened\n"
                         : "port refused: " + std::to_string(LastErrorCode()) + "\n";
  CloseCommPortOverlapped(port);
  unsetenv("VARSELLOCKDIR");
  ResetCommLink();
  Comm().portNumber = kPortNumber;
  Debug = FunctionSink([](uint8_t byte) { LinkDebug().push_back(char(byte)); });
  Message = FunctionSink([](uint8_t byte) { LinkMessages().push_back(char(byte)); });
  const uint32_t start = TickCount();
  said += OpenCommLink() ? "link opened\n" : "link refused\n";
  // A port taken for busy is tried for about ten seconds.
  said += TickCount() - start < 5000 ? "at once\n" : "after waiting\n";
  return said + "debug: " + LinkDebug() + "messages: " + LinkMessages();
}

std::vector<uint8_t> Pattern(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(first + i * 7);
  return bytes;
}

class CommPortPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCommPortDriverFactory(nullptr);
    Traces().clear();
    SetTraceHook(CaptureTrace);
    line_ = std::make_unique<PseudoTerminalLine>(kPortNumber);
    ASSERT_TRUE(line_->Ready());
    port_ = std::make_unique<CommPort>();
  }
  void TearDown() override {
    CloseCommPortOverlapped(*port_);
    SetTraceHook(nullptr);
  }

  bool Open(int32_t rate, int stopBits = 2, bool cts = false) {
    return OpenCommPortOverlapped(*port_, kPortNumber, rate, stopBits, true,
                                  true, cts, 0);
  }
  // Reads until count bytes have come or about two seconds have passed.
  std::vector<uint8_t> ReadFromUnit(size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    uint32_t start = TickCount();
    while (got < count && TickCount() - start < 2000) {
      int n = ReadCommPortOverlapped(*port_, bytes.data() + got,
                                     int(count - got));
      if (n < 0) break;
      got += size_t(n);
      if (n == 0) SleepMs(2);
    }
    bytes.resize(got);
    return bytes;
  }
  // Fills the kernel's queue towards the unit, which does not read, until
  // a write stays outstanding; answers the bytes queued.
  size_t FillUntilWritesWait() {
    std::vector<uint8_t> block = Pattern(1024);
    size_t queued = 0;
    for (int i = 0; i < 200; ++i) {
      if (WriteCommPortOverlapped(*port_, block.data(), 1024) != 1024) break;
      queued += 1024;
      int result;
      while ((result = WaitOldestWrite(*port_, 0)) > 0) {
      }
      if (result == 0 && port_->head != port_->tail) break;
    }
    return queued;
  }

  std::unique_ptr<PseudoTerminalLine> line_;
  std::unique_ptr<CommPort> port_;
};

TEST_F(CommPortPosixTest, BytesTravelBothWays) {
  ASSERT_TRUE(Open(19200));
  std::vector<uint8_t> request = {0x01, 0x45, 0x10, 0x31, 0xDC, 0x19};
  ASSERT_EQ(WriteCommPortOverlapped(*port_, request.data(), 6), 6);
  EXPECT_EQ(line_->Receive(6), request);

  std::vector<uint8_t> reply = {0x01, 0x45, 0x00, 0x00, 0x0A, 0x0D, 0xFF};
  ASSERT_TRUE(line_->Send(reply));
  Traces().clear();
  EXPECT_EQ(ReadFromUnit(reply.size()), reply);
  ASSERT_FALSE(Traces().empty());
  EXPECT_EQ(Traces()[0].rfind("[ReadCommPortOverlapped(", 0), 0u);
}

TEST_F(CommPortPosixTest, UnitSeesRateStopBitsAndHandshake) {
  struct Case {
    int32_t rate;
    int stopBits;
    bool cts;
  };
  const Case cases[] = {
      {19200, 2, false}, {128000, 2, true}, {921600, 1, false},
      {9600, 2, true},   {115200, 1, true},
  };
  ASSERT_TRUE(Open(57600));
  EXPECT_EQ(line_->Rate(), 57600);
  EXPECT_TRUE(line_->TwoStopBits());
  EXPECT_FALSE(line_->CtsHandshake());
  for (const Case& c : cases) {
    SetCommPortSettings(*port_, c.rate, c.stopBits, false, false, c.cts);
    EXPECT_EQ(line_->Rate(), c.rate);
    EXPECT_EQ(line_->TwoStopBits(), c.stopBits != 1) << c.rate;
    EXPECT_EQ(line_->CtsHandshake(), c.cts) << c.rate;

    CloseCommPortOverlapped(*port_);
    ASSERT_TRUE(Open(c.rate, c.stopBits, c.cts)) << c.rate;
    EXPECT_EQ(line_->Rate(), c.rate);
    EXPECT_EQ(line_->TwoStopBits(), c.stopBits != 1) << c.rate;
    EXPECT_EQ(line_->CtsHandshake(), c.cts) << c.rate;
  }
  // Standard rates keep their classic speed codes.
  CloseCommPortOverlapped(*port_);
  ASSERT_TRUE(Open(19200));
  struct termios tio {};
  ASSERT_EQ(tcgetattr(line_->Master(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), speed_t(B19200));
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
}

// A rate set as a number (128000) must not linger in the input direction
// once a standard rate follows, whether the port is re-opened or changed in
// place.
TEST_F(CommPortPosixTest, BothDirectionsFollowEveryRateChange) {
  struct Step {
    int32_t rate;
    bool reopen;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{128000, true}, {19200, true}},
      {{128000, true}, {115200, false}},
      {{19200, true}, {128000, false}, {921600, false}},
      {{19200, true}, {128000, true}, {921600, true}},
  };
  for (const std::vector<Step>& sequence : sequences) {
    for (const Step& step : sequence) {
      if (step.reopen) {
        CloseCommPortOverlapped(*port_);
        ASSERT_TRUE(Open(step.rate)) << step.rate;
      } else {
        SetCommPortSettings(*port_, step.rate, 2, false, false, false);
      }
      EXPECT_EQ(line_->Rate(), step.rate);
      EXPECT_EQ(line_->InputRate(), step.rate) << "after " << sequence[0].rate;
    }
    CloseCommPortOverlapped(*port_);
  }
}

TEST_F(CommPortPosixTest, ReadWithNothingWaitingAnswersAtOnceAndQuietly) {
  ASSERT_TRUE(Open(19200));
  Traces().clear();
  uint8_t buffer[16];
  uint32_t start = TickCount();
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 16), 0);
  EXPECT_LT(TickCount() - start, 500u);
  EXPECT_TRUE(Traces().empty());
}

TEST_F(CommPortPosixTest, ReadWithATimeLimitWaitsForWhatItAsksFor) {
  // A limit of 10 ms still gives the unit 25 ms to answer.
  ASSERT_TRUE(OpenCommPortOverlapped(*port_, kPortNumber, 19200, 2, false,
                                     false, false, 10));
  uint8_t buffer[4] = {};
  uint32_t start = TickCount();
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 4), 0);
  uint32_t waited = TickCount() - start;
  EXPECT_GE(waited, 20u);
  EXPECT_LT(waited, 2000u);

  // Part of the bytes: the read waits out its limit and gives what came.
  ASSERT_TRUE(line_->Send({0x11, 0x22}));
  start = TickCount();
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 4), 2);
  EXPECT_GE(TickCount() - start, 20u);
  EXPECT_EQ(buffer[1], 0x22);

  // More than asked: the read takes its count and leaves the rest.
  ASSERT_TRUE(line_->Send({1, 2, 3, 4, 5, 6}));
  SleepMs(20);
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 4), 4);
  EXPECT_EQ(buffer[3], 4);
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 4), 2);
  EXPECT_EQ(buffer[1], 6);
}

TEST_F(CommPortPosixTest, LongWriteTraceEndsInDots) {
  ASSERT_TRUE(Open(19200));
  Traces().clear();
  std::vector<uint8_t> bytes(20, 0);
  for (int i = 0; i < 20; ++i) bytes[size_t(i)] = uint8_t(0xA0 + i);
  ASSERT_EQ(WriteCommPortOverlapped(*port_, bytes.data(), 20), 20);
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0],
            "<WriteCommPortOverlapped(20) A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB "
            "AC AD AE AF B0...>");
  EXPECT_EQ(line_->Receive(20), bytes);
}

TEST_F(CommPortPosixTest, WholeRingWriteArrivesIntactInTwoSlots) {
  ASSERT_TRUE(Open(921600));
  std::vector<uint8_t> bytes = Pattern(kRingSize, 3);
  std::vector<uint8_t> received;
  std::thread unit([&] { received = line_->Receive(bytes.size(), 10000); });
  Traces().clear();
  int queued = WriteCommPortOverlapped(*port_, bytes.data(), kRingSize);
  EXPECT_TRUE(FlushCommPortOverlapped(*port_));
  unit.join();
  EXPECT_EQ(queued, kRingSize);
  ASSERT_EQ(Traces().size(), 2u);
  EXPECT_EQ(Traces()[0].rfind("<WriteCommPortOverlapped(65535) ", 0), 0u);
  EXPECT_EQ(Traces()[1].rfind("<WriteCommPortOverlapped(1) ", 0), 0u);
  EXPECT_EQ(port_->writePos, 0u);
  EXPECT_TRUE(received == bytes);
}

TEST_F(CommPortPosixTest, WriteBeyondFullSlotQueueWaitsForTheUnitToRead) {
  ASSERT_TRUE(line_->TakeFlowControl());
  ASSERT_TRUE(Open(115200));
  size_t filled = FillUntilWritesWait();
  ASSERT_NE(port_->head, port_->tail) << "the line never filled";
  // The kernel may still find room a moment later; held off, the oldest
  // write surely waits for the unit.
  ASSERT_TRUE(line_->StopOutput());
  uint8_t one = 0x5A;
  size_t ones = 0;
  while ((port_->tail + 1) % kWriteSlots != port_->head) {
    ASSERT_EQ(WriteCommPortOverlapped(*port_, &one, 1), 1);
    ++ones;
  }
  size_t expected = filled + ones;

  std::atomic<bool> unitReading{false};
  std::vector<uint8_t> received;
  std::thread unit([&] {
    SleepMs(200);
    unitReading = true;
    line_->StartOutput();
    received = line_->Receive(expected + 1, 10000);
  });
  uint32_t oldest = port_->head;
  EXPECT_EQ(WriteCommPortOverlapped(*port_, &one, 1), 1);
  EXPECT_TRUE(unitReading.load());
  EXPECT_NE(port_->head, oldest);
  EXPECT_TRUE(FlushCommPortOverlapped(*port_));
  unit.join();
  ASSERT_EQ(received.size(), expected + 1);
  EXPECT_EQ(received.back(), 0x5A);
}

TEST_F(CommPortPosixTest, WriteThatCannotMoveEndsShortInsteadOfHanging) {
  ASSERT_TRUE(line_->TakeFlowControl());
  ASSERT_TRUE(Open(115200));
  FillUntilWritesWait();
  ASSERT_NE(port_->head, port_->tail);
  // A full kernel queue may still drain a little into the unit's side a
  // moment later (and let the write finish); a line held off cannot move.
  ASSERT_TRUE(line_->StopOutput());
  Traces().clear();
  uint32_t start = TickCount();
  EXPECT_FALSE(FlushCommPortOverlapped(*port_));
  EXPECT_LT(TickCount() - start, 20000u);
  ASSERT_FALSE(Traces().empty());
  EXPECT_EQ(Traces()[0], "Write error: TIMEOUT");
}

// While the program waits for the unit's answer, the queued request keeps
// going out beyond what the kernel took at first; the unit answers only
// once it has heard all of it.
TEST_F(CommPortPosixTest, WaitingForBytesKeepsQueuedWritesMoving) {
  ASSERT_TRUE(Open(115200));
  const size_t filled = FillUntilWritesWait();
  ASSERT_NE(port_->head, port_->tail) << "the line never filled";
  std::vector<uint8_t> received;
  std::thread unit([&] {
    received = line_->Receive(filled, 20000);
    line_->Send({0x5A});
  });
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i) answered = WaitCommPortReadable(*port_, 200);
  unit.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(received.size(), filled);
  uint8_t reply = 0;
  EXPECT_EQ(ReadCommPortOverlapped(*port_, &reply, 1), 1);
  EXPECT_EQ(reply, 0x5A);
}

// A stop signal ends a wait on a silent port, whether it comes during the
// wait or just before it; a wait of 0 only looks.
TEST_F(CommPortPosixTest, StopSignalEndsAWaitOnASilentPort) {
  ASSERT_TRUE(Open(19200));
  platform::InstallStopSignalHandler();
  EXPECT_FALSE(WaitCommPortReadable(*port_, 0));
  const pthread_t waiter = pthread_self();
  std::thread stopper([waiter] {
    SleepMs(50);
    pthread_kill(waiter, SIGTERM);
  });
  EXPECT_FALSE(WaitCommPortReadable(*port_, 3600000));
  stopper.join();
  EXPECT_TRUE(platform::StopSignalRecorded());
  EXPECT_FALSE(WaitCommPortReadable(*port_, 3600000));
  platform::ClearStopSignal();
  signal(SIGTERM, SIG_DFL);
  // Bytes waiting answer a wait at once.
  ASSERT_TRUE(line_->Send({1}));
  EXPECT_TRUE(WaitCommPortReadable(*port_, 3600000));
}

// A frame that comes in stretches, as from a USB adapter, is taken whole by
// waiting for what is still missing and reading what came, and a read
// between stretches loses nothing.
TEST_F(CommPortPosixTest, FrameArrivingInStretchesIsTakenWhole) {
  ASSERT_TRUE(Open(115200));
  const std::vector<uint8_t> frame = Pattern(600);
  std::thread unit([&] {
    for (size_t at = 0; at < frame.size(); at += 100) {
      line_->Send(std::vector<uint8_t>(frame.begin() + long(at), frame.begin() + long(at + 100)));
      SleepMs(3);
    }
  });
  std::vector<uint8_t> got(frame.size());
  size_t taken = 0;
  for (int waits = 0; taken < frame.size() && waits < 1000; ++waits) {
    const int n = ReadCommPortOverlapped(*port_, got.data() + taken, int(frame.size() - taken));
    ASSERT_GE(n, 0);
    taken += size_t(n);
    if (taken < frame.size()) WaitCommPortReadable(*port_, 2000, int(frame.size() - taken));
  }
  unit.join();
  EXPECT_EQ(got, frame);
  uint8_t extra = 0;
  EXPECT_EQ(ReadCommPortOverlapped(*port_, &extra, 1), 0);
}

// Console lines written before a long wait on a silent port reach the
// screen while the program waits, not when the wait ends.
TEST_F(CommPortPosixTest, HeldConsoleOutputGoesOutDuringAWaitOnThePort) {
  ASSERT_TRUE(Open(19200));
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  platform::FlushConsole();
  const int savedOut = dup(STDOUT_FILENO);
  ASSERT_EQ(dup2(screen[1], STDOUT_FILENO), STDOUT_FILENO);
  std::string seen;
  std::thread screenWatcher([&] {
    char buffer[64];
    struct pollfd look = {screen[0], POLLIN, 0};
    if (poll(&look, 1, 10000) > 0) {
      const ssize_t n = read(screen[0], buffer, sizeof buffer);
      if (n > 0) seen.assign(buffer, size_t(n));
    }
    line_->Send({0x42});  // the unit answers only once the line was seen
  });
  platform::WriteConsole("Waiting for unit", 16);
  const bool answered = WaitCommPortReadable(*port_, 20000);
  screenWatcher.join();
  platform::FlushConsole();
  dup2(savedOut, STDOUT_FILENO);
  close(savedOut);
  close(screen[0]);
  close(screen[1]);
  EXPECT_EQ(seen, "Waiting for unit");
  EXPECT_TRUE(answered);
}

TEST_F(CommPortPosixTest, MissingDeviceIsFileNotFound) {
  EXPECT_FALSE(OpenCommPortOverlapped(*port_, kPortNumber + 1, 19200, 2,
                                      false, false, false, 0));
  EXPECT_EQ(LastErrorCode(), 2);
  EXPECT_EQ(port_->handle, nullptr);
  EXPECT_TRUE(Traces().empty());
}

TEST_F(CommPortPosixTest, PortInUseIsRefusedUntilItIsClosed) {
  ASSERT_TRUE(Open(19200));
  CommPort second;
  EXPECT_FALSE(OpenCommPortOverlapped(second, kPortNumber, 19200, 2, false,
                                      false, false, 0));
  EXPECT_EQ(LastErrorCode(), 32);
  CloseCommPortOverlapped(*port_);
  EXPECT_TRUE(OpenCommPortOverlapped(second, kPortNumber, 19200, 2, false,
                                     false, false, 0));
  CloseCommPortOverlapped(second);
}

// A device the user may not open (as one of a group the user is not in) is
// refused for want of the privilege, never as busy: the link names the
// reason at once instead of waiting for the port to come free.
TEST_F(CommPortPosixTest, DeviceTheUserMayNotOpenIsReportedAtOnce) {
  const std::string device = line_->Folder() + "/COM" + std::to_string(kPortNumber);
  ASSERT_EQ(chmod(line_->Folder().c_str(), 0755), 0);
  ASSERT_EQ(chmod(device.c_str(), 0), 0);
  std::string said;
  if (!RunAsOrdinaryUser(OpenPortAndLink, &said)) {
    GTEST_SKIP() << "cannot run as an ordinary user: " << said;
  }
  EXPECT_EQ(said,
            "port refused: 1314\n"
            "link refused\n"
            "at once\n"
            "debug: COM7:1314:Error: A required privilege is not held by the client.\r\n"
            "messages: ");
}

TEST_F(CommPortPosixTest, VanishedDeviceFailsAndStillCloses) {
  ASSERT_TRUE(Open(19200));
  line_->CloseMaster();
  Traces().clear();
  uint8_t buffer[4];
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 4), -1);
  ASSERT_FALSE(Traces().empty());
  EXPECT_EQ(Traces()[0].rfind("Error: ", 0), 0u);
  uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(WriteCommPortOverlapped(*port_, bytes, 3), -1);
  uint32_t start = TickCount();
  CloseCommPortOverlapped(*port_);
  EXPECT_EQ(port_->handle, nullptr);
  EXPECT_LT(TickCount() - start, 5000u);
}

TEST_F(CommPortPosixTest, TerminalWithoutModemLinesCountsAsCtsOff) {
  ASSERT_TRUE(Open(19200, 2, true));
  Traces().clear();
  EXPECT_FALSE(CommPortCtsOn(*port_));
  ASSERT_EQ(Traces().size(), 1u);
  EXPECT_EQ(Traces()[0].rfind("Error: ", 0), 0u);
}

TEST_F(CommPortPosixTest, PurgeDiscardsWhatTheUnitSent) {
  ASSERT_TRUE(Open(19200));
  ASSERT_TRUE(line_->Send({1, 2, 3, 4}));
  SleepMs(20);
  Traces().clear();
  PurgeCommPort(*port_);
  EXPECT_TRUE(Traces().empty());  // a terminal without line counts
  uint8_t buffer[8];
  EXPECT_EQ(ReadCommPortOverlapped(*port_, buffer, 8), 0);
}

}  // namespace
