// Runs quillon-unitsim on a pseudo-terminal and talks to it as the program
// would: through the COM link, with termios rates and CRC-framed requests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packet/Crc16.h"
#include "sim/Scene.h"

// Starts the simulator as a child process and checks what it sends back, mostly byte for byte.
// UnitSim owns the process, its temporary folder and its record file, while Port owns the PC's
// descriptor. A test waits for the simulator's ready line, opens the link at a rate, sends
// requests and compares the bytes collected, where an empty result means that the unit stayed
// silent. The end of a reply is found by a quiet gap, a byte count or a deadline, not by parsing
// it.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// The steady clock keeps deadlines and measured times right when the system time is changed during
// a run.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The CRC goes low byte first. That order makes the CRC over the whole frame come out as 0, which
// CrcChecks relies on.
Bytes WithCrc(Bytes b) {
  uint16_t crc = Crc16Modbus(b.data(), b.size());
  b.push_back(uint8_t(crc));
  b.push_back(uint8_t(crc >> 8));
  return b;
}

// Three bytes are the least that hold any content in front of a CRC, so silence fails the check
// too.
bool CrcChecks(const Bytes& b) { return b.size() >= 3 && Crc16Modbus(b.data(), b.size()) == 0; }

// A rate missing here becomes B0, which termios takes as a hang-up and not as a rate. Add a new
// test rate to this table first.
speed_t SpeedOf(uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

// The simulator as a child process with its own COM folder.
class UnitSim {
 public:
  // Returns true once the child has printed a line with "ready" in it, within about five seconds.
  // Extra arguments follow the fixed ones.
  bool Start(const std::string& scene, const std::vector<std::string>& extra = {}) {
    char tmpl[] = "/tmp/unitsim-test-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    record_ = dir_ + "/record.txt";
    std::vector<std::string> args{UNITSIM_PATH, "--comdir", dir_, "--port", "3",
                                  "--scene", std::string(SCENE_DIR) + "/" + scene,
                                  "--record", record_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete by now and stay
    // unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's write end closed, read returns 0 as soon as the child exits, and a failed
    // start ends the loop below at once instead of at the deadline.
    close(out[1]);
    if (rc != 0) return false;
    stdout_ = out[0];
    // Ready once it says so.
    std::string text;
    int64_t until = NowMs() + 5000;
    while (NowMs() < until && text.find('\n') == std::string::npos) {
      struct pollfd p {stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char c[256];
        ssize_t n = read(stdout_, c, sizeof c);
        if (n <= 0) break;
        text.append(c, size_t(n));
      }
    }
    ready_ = text;
    return text.find("ready") != std::string::npos;
  }

  // Sends the stop signal; returns the exit status.
  int Stop(int sig = SIGTERM) {
    // Also keeps kill from being called with -1, which would signal every process the user may
    // reach. The value returned at the end is the raw wait status, to be taken apart with
    // WIFEXITED and WEXITSTATUS.
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // The child is stopped before its files are removed, and the files go before the folder because
  // rmdir takes only an empty one.
  ~UnitSim() {
    if (pid_ > 0) Stop();
    if (stdout_ >= 0) close(stdout_);
    if (!dir_.empty()) {
      unlink((dir_ + "/COM3").c_str());
      unlink(record_.c_str());
      rmdir(dir_.c_str());
    }
  }

  std::string Link() const { return dir_ + "/COM3"; }
  std::vector<std::string> RecordLines() const {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  const std::string& readyLine() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string dir_, record_, ready_;
};

// The PC's end of the line, as raw as the program's port.
class Port {
 public:
  bool Open(const std::string& path, uint32_t baud) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. O_NONBLOCK
    // means reads must be preceded by poll, as the collecting methods do.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd_ >= 0 && SetRate(baud);
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool SetRate(uint32_t baud, bool twoStopBits = true) {
    struct termios t {};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (twoStopBits) {
      t.c_cflag |= CSTOPB;
    } else {
      t.c_cflag &= ~tcflag_t(CSTOPB);
    }
    cfsetispeed(&t, SpeedOf(baud));
    cfsetospeed(&t, SpeedOf(baud));
    // TCSANOW changes the rate without waiting for pending output, so collect the reply to a
    // request before switching.
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  // A failed ASSERT leaves only this method; the calling test runs on with the failure noted.
  void Send(const Bytes& b) { ASSERT_EQ(write(fd_, b.data(), b.size()), ssize_t(b.size())); }
  // Collects what arrives until quietMs pass without a byte (or waitMs in all).
  Bytes Collect(int waitMs = 400, int quietMs = 60) {
    Bytes got;
    int64_t end = NowMs() + waitMs;
    // -1 means nothing has arrived yet, so the quiet gap counts only from the first byte. A reply
    // complete after 20 ms returns at about 80 ms with the default gap, while silence takes the
    // whole waitMs.
    int64_t last = -1;
    while (NowMs() < end) {
      if (last >= 0 && NowMs() - last >= quietMs) break;
      struct pollfd p {fd_, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        uint8_t buf[512];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
          got.insert(got.end(), buf, buf + n);
          last = NowMs();
        }
      }
    }
    return got;
  }
  // Collects until count bytes are in or waitMs pass.
  Bytes CollectCount(size_t count, int waitMs) {
    // Pauses do not end this one, which suits paced replies. The result can exceed count, since
    // the last read takes whatever is there.
    Bytes got;
    int64_t end = NowMs() + waitMs;
    while (got.size() < count && NowMs() < end) {
      struct pollfd p {fd_, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        uint8_t buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
      }
    }
    return got;
  }
  // Nothing is flushed first: bytes left over from an earlier reply would show up in front of this
  // one.
  Bytes Ask(const Bytes& request, int waitMs = 400) {
    Send(WithCrc(request));
    return Collect(waitMs);
  }

 private:
  int fd_ = -1;
};

class UnitSimTest : public ::testing::Test {
 protected:
  void Begin(const std::string& scene, uint32_t baud, const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(sim_.Start(scene, extra)) << sim_.readyLine();
    ASSERT_TRUE(port_.Open(sim_.Link(), baud));
  }
  // Members are destroyed in reverse order, so the port is closed before the simulator is stopped.
  UnitSim sim_;
  Port port_;
};

TEST_F(UnitSimTest, AnswersPingAndReadUnitInfoByteForByte) {
  Begin("rt5-network.scene", 19200);
  EXPECT_EQ(port_.Ask({0xF0, 0x41}), WithCrc({0xF0, 0x42}));
  // Card 648, circuit 6, software 6.09: the last word carries build increment 7.
  EXPECT_EQ(port_.Ask({0xF0, 0x45, 0x10, 0x10}),
            WithCrc({0xF0, 0x45, 0x10, 0x10, 0x02, 0x88, 0x00, 0x06, 0x02, 0x61, 0x07, 0x00}));
  // Nobody at 0x22: silence.
  EXPECT_TRUE(port_.Ask({0x22, 0x41}, 200).empty());

  // Two lines for three requests: the one to 0x22 leaves none. The length leaves out the CRC, so
  // F0 41 counts 2, and a ping has a dash in place of a code.
  std::vector<std::string> lines = sim_.RecordLines();
  ASSERT_EQ(lines.size(), 2u);
  std::istringstream first(lines[0]), second(lines[1]);
  long ms;
  std::string baud, stop, address, function, code, length;
  first >> ms >> baud >> stop >> address >> function >> code >> length;
  EXPECT_EQ(baud + " " + stop + " " + address + " " + function + " " + code + " " + length,
            "19200 2 F0 41 - 2");
  second >> ms >> baud >> stop >> address >> function >> code >> length;
  EXPECT_EQ(baud + " " + stop + " " + address + " " + function + " " + code + " " + length,
            "19200 2 F0 45 1010 4");
}

TEST_F(UnitSimTest, RefusesBytesAtAnotherRate) {
  Begin("rt5-network.scene", 9600);
  // A pseudo-terminal passes bytes on whatever rate is set, so this silence comes from the
  // simulator comparing rates.
  EXPECT_TRUE(port_.Ask({0xF0, 0x41}, 250).empty());
  ASSERT_TRUE(port_.SetRate(19200));
  EXPECT_EQ(port_.Ask({0xF0, 0x41}), WithCrc({0xF0, 0x42}));
  // Only the request at the unit's rate counts as received.
  EXPECT_EQ(sim_.RecordLines().size(), 1u);
}

TEST_F(UnitSimTest, SwitchesRateAfterSetUnitBaudRateAndReplyComesAtTheOldOne) {
  Begin("rt5-network.scene", 19200);
  // The rate travels as four big-endian bytes: 0x0001C200 is 115200. Ask collects at 19200, which
  // shows that the reply still comes at the old rate.
  EXPECT_EQ(port_.Ask({0xF0, 0x45, 0x10, 0x30, 0x00, 0x01, 0xC2, 0x00}),
            WithCrc({0xF0, 0x45, 0x10, 0x30}));
  EXPECT_TRUE(port_.Ask({0xF0, 0x41}, 250).empty());
  ASSERT_TRUE(port_.SetRate(115200));
  EXPECT_EQ(port_.Ask({0xF0, 0x41}), WithCrc({0xF0, 0x42}));
  // A rate outside the unit's table is not taken.
  EXPECT_TRUE(port_.Ask({0xF0, 0x45, 0x10, 0x30, 0x00, 0x01, 0x86, 0xA0}, 250).empty());
  // The refused rate was 0x000186A0, or 100000; this ping shows that the unit stayed at 115200.
  EXPECT_EQ(port_.Ask({0xF0, 0x41}), WithCrc({0xF0, 0x42}));
}

TEST_F(UnitSimTest, RemoteUnitsAnswerThroughTheUnitOnTheLine) {
  Begin("rt5-network.scene", 19200);
  EXPECT_EQ(port_.Ask({0xF0, 0x45, 0x10, 0x17}), WithCrc({0xF0, 0x45, 0x10, 0x17, 2, 7, 9}));
  EXPECT_EQ(port_.Ask({0x07, 0x45, 0x10, 0x34}),
            WithCrc({0x07, 0x45, 0x10, 0x34, 2, 0x02, 0x00, 0x02, 0x01}));
  Bytes info = port_.Ask({0x09, 0x45, 0x10, 0x10});
  ASSERT_TRUE(CrcChecks(info));
  // The card number is big-endian behind the four echoed bytes: 0x02 and 0x87 give 647.
  EXPECT_EQ(info[4] * 256 + info[5], 647);
}

TEST_F(UnitSimTest, ReadsTheCrashLogThroughTheFileWindow) {
  Begin("rt5-network.scene", 19200);
  EXPECT_EQ(port_.Ask({0xF0, 0x45, 0x10, 0x26, 0x01, 0x01, 0x0F}),
            WithCrc({0xF0, 0x45, 0x10, 0x26, 0x01, 0x01, 0x0F, 0x00}));
  // The window header is 0xF1 and the length of what follows: 11 request bytes and 2 of CRC make
  // 13.
  Bytes read{0xF1, 13};
  Bytes req = WithCrc({0xF0, 0x47, 0x30, 0x01, 0x01, 0x0F, 0, 0, 0, 0, 128});
  read.insert(read.end(), req.begin(), req.end());
  port_.Send(read);
  Bytes got = port_.Collect();
  // 2 header bytes, 11 bytes in front of the text and 2 of CRC are the least a reply can have;
  // with fewer, the iterators below would run out of range.
  ASSERT_GE(got.size(), 15u);
  EXPECT_EQ(got[0], 0xF1);
  Bytes body(got.begin() + 2, got.end());
  ASSERT_TRUE(CrcChecks(body));
  std::string text(body.begin() + 11, body.end() - 2);
  EXPECT_EQ(body[10], text.size());
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("RT5 crash at", 0), 0u);
}

TEST_F(UnitSimTest, ForwardsThroughTheTestJig) {
  Begin("testjig-rd5.scene", 19200);
  // Wraps a request, without a CRC of its own, for the jig to pass on. A 4-byte inner request
  // grows by 5 bytes in front and 2 of CRC, so the header says 11.
  auto proxied = [](Bytes inner) {
    Bytes framed{0xF0, 0x47, 0x3E, 0x02, uint8_t(inner.size())};
    framed.insert(framed.end(), inner.begin(), inner.end());
    framed = WithCrc(framed);
    Bytes wire{0xF1, uint8_t(framed.size())};
    wire.insert(wire.end(), framed.begin(), framed.end());
    return wire;
  };
  // Closed proxy: nothing is forwarded.
  port_.Send(proxied({0xF0, 0x45, 0x10, 0x10}));
  EXPECT_TRUE(port_.Collect(250).empty());

  EXPECT_EQ(port_.Ask({0xF0, 0x45, 0x10, 0x3E}), WithCrc({0xF0, 0x45, 0x10, 0x3E, 0x00}));
  EXPECT_EQ(port_.Ask({0xF0, 0x45, 0x10, 0x3C}),
            WithCrc({0xF0, 0x45, 0x10, 0x3C, 0x00, 0x02, 0x00, 0x00, 0x4B, 0x00, 0xF0, 0x00}));
  port_.Send(proxied({0xF0, 0x45, 0x10, 0x10}));
  Bytes reply = port_.Collect();
  Bytes inner{0xF0, 0x45, 0x10, 0x10, 0x02, 0x87, 0x00, 0x06, 0x02, 0x61, 0x07, 0x00};
  Bytes expected{0xF0, 0x47, 0x3F, 0x02, uint8_t(inner.size())};
  expected.insert(expected.end(), inner.begin(), inner.end());
  expected = WithCrc(expected);
  // The list is built before insert changes the vector, so the length is that of the frame alone:
  // 5 + 12 + 2 = 19.
  expected.insert(expected.begin(), {0xF1, uint8_t(expected.size())});
  EXPECT_EQ(reply, expected);

  // The jig itself still answers plainly at the same address.
  Bytes jig = port_.Ask({0xF0, 0x45, 0x10, 0x10});
  ASSERT_TRUE(CrcChecks(jig));
  // Card 652 is the jig, whereas the forwarded request above brought back 0x0287, card 647. The
  // two differ only by the wrapping of the request.
  EXPECT_EQ(jig[4] * 256 + jig[5], 652);
  EXPECT_NE(sim_.RecordLines().back().find("unit=rj5"), std::string::npos);
}

TEST_F(UnitSimTest, BootLoaderAnswersAtAddressOneAt115200) {
  Begin("bootloader-115200.scene", 115200);
  EXPECT_TRUE(port_.Ask({0xF0, 0x41}, 200).empty());
  EXPECT_EQ(port_.Ask({0x01, 0x45, 0x10, 0x12}), WithCrc({0x01, 0x45, 0x10, 0x12, 0x53}));
  EXPECT_EQ(port_.Ask({0x01, 0x45, 0x10, 0x13, 0x01}),
            WithCrc({0x01, 0x45, 0x10, 0x13, 0x01, 0x05, 0x03, 23, 0x00, 0x12, 0xA4, 0xF0, 0x02}));
  EXPECT_EQ(port_.Ask({0x01, 0x45, 0x10, 0x1F}), WithCrc({0x01, 0x45, 0x10, 0x1F, 0x04, 0x00}));
}

TEST_F(UnitSimTest, BlankChipSynchronisesAt115200Only) {
  Begin("blank-chip.scene", 19200);
  // Sent bare, since this exchange is plain text without a CRC.
  port_.Send({'?'});
  EXPECT_TRUE(port_.Collect(200).empty());
  ASSERT_TRUE(port_.SetRate(115200));
  port_.Send({'?'});
  Bytes sync = port_.Collect();
  EXPECT_EQ(std::string(sync.begin(), sync.end()), "Synchronized\r\n");
  std::string word = "Synchronized\r\n";
  port_.Send(Bytes(word.begin(), word.end()));
  Bytes ok = port_.Collect();
  // Searches instead of comparing, so that other text may stand in front of the OK.
  EXPECT_NE(std::string(ok.begin(), ok.end()).find("OK\r\n"), std::string::npos);
}

TEST_F(UnitSimTest, ReplaysTheSameFaultsForTheSameSeed) {
  // Each run has its own process, so the faults start afresh from the seed. A dropped reply costs
  // the full 150 ms, which bounds a run of 16 pings to roughly 2.4 seconds.
  auto run = [](uint32_t seed) {
    UnitSim sim;
    Port port;
    std::vector<std::string> faults{"--seed", std::to_string(seed),
                                    "--fault", "dropreply 0.3", "--fault", "corruptbyte 0.3",
                                    "--fault", "stale 0.3 2"};
    EXPECT_TRUE(sim.Start("rt5-network.scene", faults));
    EXPECT_TRUE(port.Open(sim.Link(), 19200));
    std::vector<Bytes> replies;
    for (int i = 0; i < 16; ++i) replies.push_back(port.Ask({0xF0, 0x41}, 150));
    return replies;
  };
  std::vector<Bytes> first = run(7);
  std::vector<Bytes> again = run(7);
  std::vector<Bytes> other = run(8);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // Counts missing and altered replies alike. Without at least one, two equal runs would prove
  // nothing about replaying faults.
  int damaged = 0;
  for (const Bytes& r : first) damaged += r != WithCrc({0xF0, 0x42});
  EXPECT_GT(damaged, 0);
}

TEST_F(UnitSimTest, RunFaultSilencesEachUnitAfterItsOwnCount) {
  Begin("rt5-network.scene", 19200, {"--fault", "silentafter 2"});
  EXPECT_EQ(port_.Ask({0xF0, 0x41}), WithCrc({0xF0, 0x42}));
  EXPECT_EQ(port_.Ask({0xF0, 0x41}), WithCrc({0xF0, 0x42}));
  EXPECT_TRUE(port_.Ask({0xF0, 0x41}, 250).empty());
  // Unit 0x07 still answers although 0xF0 has used up its two replies, so the count is kept per
  // unit.
  EXPECT_EQ(port_.Ask({0x07, 0x41}), WithCrc({0x07, 0x42}));
  std::vector<std::string> lines = sim_.RecordLines();
  // An ignored request is still recorded, unlike one to an address where no unit is.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[2].find(" ignored unit=rt5"), std::string::npos) << lines[2];
}

// Under --linetime the replies come no faster than 11 bits a byte at the
// rate the unit has switched to, and every byte of them arrives.
TEST(UnitSimLineTimeTest, PacesRepliesAtTheRateTheUnitSwitchedTo) {
  const std::string tag = "RT5 debug log 0200";
  for (uint32_t rate : {115200u, 921600u}) {
    UnitSim sim;
    Port port;
    ASSERT_TRUE(sim.Start("bench-logs.scene", {"--linetime"})) << sim.readyLine();
    ASSERT_TRUE(port.Open(sim.Link(), 19200));
    Bytes setRate{0xF0, 0x45, 0x10, 0x30, uint8_t(rate >> 24), uint8_t(rate >> 16),
                  uint8_t(rate >> 8), uint8_t(rate)};
    ASSERT_EQ(port.Ask(setRate), WithCrc({0xF0, 0x45, 0x10, 0x30})) << rate;
    ASSERT_TRUE(port.SetRate(rate));
    ASSERT_EQ(port.Ask({0xF0, 0x41}), WithCrc({0xF0, 0x42})) << rate;
    ASSERT_EQ(port.Ask({0x05, 0x45, 0x10, 0x26, 0x01, 0x02, 0x00}),
              WithCrc({0x05, 0x45, 0x10, 0x26, 0x01, 0x02, 0x00, 0x00}));

    // Enough reads at once for about an eighth of a second of replies.
    const size_t kReply = 2 + 11 + 128 + 2;
    // Whole divisions, at 143 bytes a reply: 115200 / 11 = 10472, / 143 = 73, / 8 = 9 reads. At
    // 921600 it comes to 73 reads.
    const size_t reads = rate / 11 / kReply / 8;
    Bytes wire;
    for (size_t i = 0; i < reads; ++i) {
      uint32_t offset = uint32_t(i * 128);
      Bytes req = WithCrc({0x05, 0x47, 0x30, 0x01, 0x02, 0x00, uint8_t(offset >> 24),
                           uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), 128});
      wire.push_back(0xF1);
      wire.push_back(uint8_t(req.size()));
      wire.insert(wire.end(), req.begin(), req.end());
    }
    int64_t start = NowMs();
    // All requests go out in one write, so the time measured is that of the replies and not of
    // round trips.
    port.Send(wire);
    Bytes got = port.CollectCount(reads * kReply, 10000);
    int64_t took = NowMs() - start;
    ASSERT_EQ(got.size(), reads * kReply) << rate;

    std::vector<uint8_t> log = sim::LogLines(reads * 128, tag);
    for (size_t i = 0; i < reads; ++i) {
      // Skips the two header bytes, which the CRC does not cover. Taking off 11 bytes in front and
      // the CRC behind then leaves the 128 bytes of log.
      Bytes frame(got.begin() + long(i * kReply + 2), got.begin() + long((i + 1) * kReply));
      ASSERT_TRUE(CrcChecks(frame)) << rate << " reply " << i;
      EXPECT_EQ(Bytes(frame.begin() + 11, frame.end() - 2),
                Bytes(log.begin() + long(i * 128), log.begin() + long((i + 1) * 128)))
          << rate << " reply " << i;
    }
    const double bytes = double(reads * kReply);
    const double atRate = bytes * 11 * 1000 / rate;
    const double atEntryRate = bytes * 11 * 1000 / 19200;
    // For 9 reads, 1287 bytes take about 123 ms at 115200 and 737 ms at 19200, so the accepted
    // range runs from about 117 to 369 ms. The 5 percent allows for timer rounding.
    EXPECT_GE(double(took), atRate * 0.95) << rate;
    EXPECT_LT(double(took), atEntryRate / 2) << rate << ": paced at the old rate?";
  }
}

TEST(UnitSimProcessTest, StopSignalRemovesTheLinkAndExitsZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    UnitSim sim;
    ASSERT_TRUE(sim.Start("rt5-network.scene"));
    struct stat st {};
    // lstat looks at the link itself. With stat, a link left behind would seem gone once its
    // terminal had closed.
    ASSERT_EQ(lstat(sim.Link().c_str(), &st), 0);
    int status = sim.Stop(sig);
    // False if the signal itself killed the process, so this also shows that the handlers were in
    // place.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The UnitSim destructor, which unlinks the path as well, has not run yet, so the simulator
    // must have removed it.
    EXPECT_NE(lstat(sim.Link().c_str(), &st), 0);
  }
}

}  // namespace
