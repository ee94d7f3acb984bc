// Hostile input against the real program and the unit simulator: numbers
// and hex fields of a parameter file that do not fit, a lock file name that
// is a link, two runs on one port, a unit whose log never ends, control
// bytes from a unit or the environment, an argument too long to hold. Each
// case ends with a clear reason or a sound result, never with a wrapped
// value written into the unit or a file of someone else's changed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/LogsSimulator.h"
#include "tests/e2e/ManufacturingScenes.h"
#include "tests/e2e/OutputChecks.h"
#include "tests/e2e/SimulatorBench.h"
#include "tests/support/TempFolder.h"

namespace {

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The good job with one line replaced (or added).
std::string JobWith(const std::string& key, const std::string& value) {
  std::string job = manufacturing::Job(104500, 51);
  const size_t at = job.find(key + "=");
  const std::string line = key + "=" + value + "\r\n";
  if (at == std::string::npos) return job + line;
  return job.replace(at, job.find("\r\n", at) + 2 - at, line);
}

// A unit of software 6.09 on the line at 0xF0, 19200 baud, that -x reads.
constexpr char kLogUnit[] =
    "unit rt5\n"
    "  card 648\n  circuit 6\n  product 61\n  software 609 38 7\n  serial 104233\n"
    "  info \"RT5 line 3\"\n  boot 3 23 0x02\n  modbus 5\n  address 0xF0\n  baud 19200\n"
    "  bootbaud 9600\n";
constexpr char kCrashLogName[] = "CrashLog_05 RX61 RT5 104233.txt";

// No byte of the C0 or C1 control ranges but the line ends.
bool ShowsNoControlBytes(const std::string& text) {
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

struct BadInputCase {
  const char* name;
  std::string scene;
  std::vector<std::string> arguments;  // "JOB" stands for the job file
  std::string job;                     // the job file's text; none when empty
  std::vector<std::pair<std::string, std::string>> environment;
  std::function<void(const SimulatorBench&)> before;
  int exitCode;
  std::string told;     // on the console
  std::string message;  // the job's "Message" line after the run ("" none)
  std::function<void(const SimulatorBench&, const ProcessResult&)> after;
};

std::string Manufacturing() { return manufacturing::Scene(manufacturing::LineRt5(104233)); }

// A job refused before the unit is asked for anything of the update: no
// field request and no boot loader entry reached the unit.
void NothingWritten(const SimulatorBench& bench, const ProcessResult&) {
  const std::string record = bench.Record();
  EXPECT_FALSE(Has(record, " 45 1019 ")) << record;  // CheckManufacturingFields
  EXPECT_FALSE(Has(record, " 45 1052 ")) << record;  // UpdateManufacturingFields
  EXPECT_FALSE(Has(record, " 45 1011 ")) << record;  // GotoBootLoader
}

std::vector<BadInputCase> Cases() {
  const std::vector<std::string> job = {"-y", "JOB", "3"};
  std::vector<BadInputCase> cases = {
      {"serial number past any int32", Manufacturing(), job,
       JobWith("SerialNo", "99999999999999999999"), {}, nullptr, 2,
       "Fatal Error: Missing SerialNo", "Message=Missing SerialNo", NothingWritten},
      {"serial number one past int32", Manufacturing(), job, JobWith("SerialNo", "2147483648"),
       {}, nullptr, 2, "Fatal Error: Missing SerialNo", "Message=Missing SerialNo",
       NothingWritten},
      {"negative serial number", Manufacturing(), job, JobWith("SerialNo", "-5"), {}, nullptr, 2,
       "Fatal Error: Missing SerialNo", "Message=Missing SerialNo", NothingWritten},
      {"product code that wraps into 51", Manufacturing(), job,
       JobWith("BasicProductCode", "4294967347"), {}, nullptr, 2,
       "Fatal Error: Unknown Basic Product code", "Message=Unknown Basic Product code",
       NothingWritten},
      {"serial field of no hex", Manufacturing(), job, JobWith("EncryptedSerialNo", "ZZZZZZZZ"),
       {}, nullptr, 2, "Fatal Error: Field error: EncryptedSerialNo",
       "Message=Field error: EncryptedSerialNo", NothingWritten},
      {"CRC field holding ESC", Manufacturing(), job,
       JobWith("EncryptedSerialNoCRC", "12\x1b" "4"), {}, nullptr, 2,
       "Fatal Error: Field error: EncryptedSerialNoCRC",
       "Message=Field error: EncryptedSerialNoCRC", NothingWritten},
      {"key block of 10000 characters, none hex", Manufacturing(), job,
       JobWith("EncryptedSecretKeys", std::string(10000, 'G')), {}, nullptr, 2,
       "Fatal Error: Field error: EncryptedSecretKeys",
       "Message=Field error: EncryptedSecretKeys", NothingWritten},
      {"lock file name that is a link to data", kLogUnit, {"-y", "-i", "3"}, "", {},
       [](const SimulatorBench& bench) {
         WriteWholeFile(bench.Path("data.txt"), "precious data\n");
         std::filesystem::create_symlink(bench.Path("data.txt"), bench.Path("lockVarselCommPort3"));
       },
       0, "   Unit Type       : RT5 Transmitter\r\n", "",
       [](const SimulatorBench& bench, const ProcessResult&) {
         EXPECT_EQ(ReadWholeFile(bench.Path("data.txt")), "precious data\n");
         EXPECT_TRUE(std::filesystem::is_symlink(bench.Path("lockVarselCommPort3")));
       }},
      {"unit log that goes on past its size", std::string(kLogUnit) +
       "  endlessfiles\n  crashlog lines 1000 \"RT5 crash log\"\n",
       {"-y", "-x", "3"}, "", {}, nullptr, 0,
       "-- unit file 010F goes on past its size of 1000 bytes\r\n"
       "-- upload of file 010F incomplete: 1000 bytes received\r\n",
       "",
       [](const SimulatorBench& bench, const ProcessResult&) {
         EXPECT_EQ(bench.FileNames("VarselLogFiles"),
                   std::vector<std::string>{std::string(kCrashLogName) + ".partial"});
         EXPECT_EQ(bench.File("VarselLogFiles", std::string(kCrashLogName) + ".partial"),
                   GeneratedLogLines(1000, "RT5 crash log"));
       }},
      {"endless unit log of no reported size", std::string(kLogUnit) +
       "  endlessfiles\n  crashlog lines 1000 \"RT5 crash log\"\n  fault ignore 0x102F\n",
       {"-y", "-x", "3"}, "", {}, nullptr, 0,
       "-- unit file 010F goes on past the 4194304 bytes a unit file can hold\r\n"
       "-- upload of file 010F incomplete: 4194304 bytes received\r\n",
       "",
       [](const SimulatorBench& bench, const ProcessResult&) {
         const std::string partial =
             bench.File("VarselLogFiles", std::string(kCrashLogName) + ".partial");
         EXPECT_EQ(partial.size(), 4194304u);
         EXPECT_EQ(partial.substr(0, 1000), GeneratedLogLines(1000, "RT5 crash log"));
       }},
      {"unit information with C1 controls", std::string(kLogUnit) +
       "  info \"RT5 \\x9b" "2J\\x1b[31m\\x7f\\x85 \\xc2\\x9b" "0m end\"\n",
       {"-y", "-i", "3"}, "", {}, nullptr, 0, "RT5 :2J:[31m:: :0m end", "",
       [](const SimulatorBench&, const ProcessResult& r) {
         EXPECT_TRUE(ShowsNoControlBytes(r.output));
       }},
      {"lock folder named with control bytes", kLogUnit, {"-y", "-i", "3"}, "",
       {{"VARSELLOCKDIR", "/nowhere/\x9b" "2J\x1b[31m"}}, nullptr, 0,
       "   VARSELLOCKDIR : /nowhere/:2J:[31m\r\n", "",
       [](const SimulatorBench&, const ProcessResult& r) {
         EXPECT_TRUE(ShowsNoControlBytes(r.output));
       }},
      {"argument of 32767 characters", kLogUnit, {"-y", std::string(32767, 'a'), "3"}, "", {},
       nullptr, 1, "Fatal Error: Incorrect arguments", "",
       [](const SimulatorBench& bench, const ProcessResult& r) {
         EXPECT_TRUE(Has(r.output, "Usage: Quillon [options] [Filename] [[COM]<port>]"));
         EXPECT_EQ(bench.Record(), "");
       }},
  };
  return cases;
}

void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

class BadInputTest : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, EndsWithAClearReasonOrASoundResult) {
  const BadInputCase& c = GetParam();
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, c.scene));
  if (c.before) c.before(bench);
  std::vector<std::string> arguments = c.arguments;
  const std::string job = bench.Path("job.ini");
  if (!c.job.empty()) WriteWholeFile(job, c.job);
  for (std::string& argument : arguments) {
    if (argument == "JOB") argument = job;
  }
  const ProcessResult r = bench.Run(arguments, c.environment, "", 120000);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.output.substr(0, 4000);
  EXPECT_TRUE(Has(r.output, c.told)) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  if (!c.message.empty()) {
    EXPECT_TRUE(Has(ReadWholeFile(job), c.message + "\r\n")) << ReadWholeFile(job).substr(0, 400);
  }
  EXPECT_FALSE(Has(r.output, "string heap"));
  if (c.after) c.after(bench, r);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<BadInputCase>& info) {
                           return TestNameOf(info.param.name);
                         });

// Run B starts while run A holds the port and its lock: B neither truncates
// nor removes A's lock, gives up on the busy port, and A's own end removes
// A's lock.
TEST(TwoRunsOnOnePortTest, TheSecondLeavesTheFirstsLockAlone) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, std::string(kLogUnit) +
                                     "  crashlog lines 65536 \"RT5 crash log\"\n",
                              {"--linetime"}));
  const std::string lock = bench.Path("lockVarselCommPort3");
  // At 19200 baud the log takes longer than B waits for the busy port.
  ProcessRun first = bench.Prepare({"-y", "-d", "-x", "-r19200", "3"});
  std::atomic<bool> secondDone{false};
  ProcessResult second;
  std::thread secondRun;
  std::string lockWhileFirstRan;
  std::string lockAfterSecond;
  int firstPid = 0;
  const ProcessResult r = RunProcessWatching(first, [&](int pid, const std::string& output) {
    firstPid = pid;
    if (!secondRun.joinable()) {
      if (!Has(output, "Uploading file: 010F")) return true;
      lockWhileFirstRan = ReadWholeFile(lock);
      secondRun = std::thread([&] {
        second = bench.Run({"-y", "-i", "3"});
        secondDone = true;
      });
      return true;
    }
    if (!secondDone) return true;
    lockAfterSecond = ReadWholeFile(lock);
    kill(pid, SIGTERM);
    return false;
  });
  if (secondRun.joinable()) secondRun.join();
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(secondDone) << r.output.substr(0, 2000);
  EXPECT_EQ(lockWhileFirstRan, std::to_string(firstPid) + "\n");
  EXPECT_EQ(lockAfterSecond, lockWhileFirstRan) << second.output;
  EXPECT_NE(second.exitCode, 0) << second.output;
  // The first run was stopped, and its stop removed its own lock.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
}

}  // namespace
