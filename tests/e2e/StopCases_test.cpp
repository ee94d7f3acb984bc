// How a run ends when it is stopped: a stop signal at the points where a
// run spends its time with the port open, and a console closed early. Each
// run must end through the stop handler, release the port and its lock
// file, finish its log and leave no half-written file behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/LogsSimulator.h"
#include "tests/e2e/SimulatorBench.h"

namespace {

struct StopCase {
  const char* name;
  const char* scene;
  std::vector<std::string> simOptions;
  std::vector<std::string> arguments;
  const char* signalAfter;  // console text after which the signal is sent
  const char* cutShort = nullptr;  // the unit log the stop cuts short
  // What the cut-short log holds at least when the stop comes, and the
  // simulator's tag of its lines.
  size_t keptAtLeast = 0;
  const char* keptTag = nullptr;
};

const char* const kUnitOff =
    "unit rt5\n  card 648\n  circuit 6\n  mode off\n";

const char* const kLogsUnit =
    "unit rt5\n  card 648\n  circuit 6\n  product 61\n  software 609 38 7\n"
    "  serial 104233\n  boot 3 23 0x02\n  modbus 5\n  address 0xF0\n  baud 19200\n"
    "  crashlog lines 4096 \"RT5 crash log\"\n"
    "  debuglog 0x200 lines 131072 \"RT5 debug log 0200\"\n";

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

std::string LastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const size_t start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The text of the log's last line that has any (after its time prefix).
std::string LastLogText(const std::string& log) {
  std::string last;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) line = line.substr(colon + 2);
    if (line.find_first_not_of("\r") != std::string::npos) last = line.substr(0, line.find('\r'));
    at = end + 1;
  }
  return last;
}

class StopCases : public ::testing::TestWithParam<StopCase> {};

// The port is free again: a second run opens it on its first attempt.
void ExpectPortOpensAgain(const SimulatorBench& bench) {
  ProcessRun again = bench.Prepare({"-y", "-i", "3"}, {{"VARSELLOCKDIR", bench.Path("locks")}});
  again.closeInput = false;
  bool opened = false;
  ProcessResult r = RunStoppedWhen(again, "COM3 opened", SIGTERM, opened);
  EXPECT_TRUE(opened) << r.output;
  EXPECT_EQ(r.output.find("COM3 is being used"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("\r\n.."), std::string::npos) << r.output;  // no busy wait
}

TEST_P(StopCases, SignalEndsTheRunThroughTheStopHandler) {
  const StopCase& c = GetParam();
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    // A unit of its own each time: a stopped upload leaves it at the fast rate.
    SimulatorBench bench;
    std::filesystem::create_directories(bench.Path("locks"));
    ASSERT_TRUE(bench.StartUnit(3, c.scene, c.simOptions));
    ProcessRun run = bench.Prepare(c.arguments, {{"VARSELLOCKDIR", bench.Path("locks")}});
    run.closeInput = false;
    bool sent = false;
    ProcessResult r = RunStoppedWhen(run, c.signalAfter, signalNumber, sent);
    ASSERT_TRUE(sent) << r.output;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0) << r.errors;
    EXPECT_EQ(r.exitCode, 1) << r.output << r.errors;
    EXPECT_EQ(LastLine(r.output), "-- stopped") << r.output;
    EXPECT_EQ(LastLogText(bench.RunLog()), "-- stopped");
    EXPECT_TRUE(bench.FileNames("locks").empty());
    if (c.cutShort != nullptr) {
      // Kept under a name that says it is partial, never as a finished one.
      EXPECT_FALSE(bench.HasFile("VarselLogFiles", c.cutShort));
      EXPECT_TRUE(bench.HasFile("VarselLogFiles", std::string(c.cutShort) + ".partial"));
      // Every piece received before the stop is in it, as the unit sent it.
      const std::string kept = bench.File("VarselLogFiles", std::string(c.cutShort) + ".partial");
      EXPECT_GE(kept.size(), c.keptAtLeast);
      EXPECT_EQ(kept, GeneratedLogLines(kept.size(), c.keptTag));
    }
    ExpectPortOpensAgain(bench);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plain, StopCases,
    ::testing::Values(
        // The all-ports search has the port open and probes it.
        StopCase{"DiscoveryScan", kUnitOff, {}, {"-y", "-i"}, "COM3 opened"},
        StopCase{"PowerCycleWait", kUnitOff, {}, {"-y", "-i", "3"},
                 "please turn the unit power off and on now"},
        // The stop comes once the piece at 0x3F80 is in (the next one is asked
        // for): less than a block of the file's writes.
        StopCase{"UploadAt921600", kLogsUnit, {"--linetime"}, {"-y", "-x", "-r921600", "3"},
                 "ReadFileRemoteOverlapped $00004000", "DebugLog_05 RX61 RT5 104233.txt",
                 0x4000, "RT5 debug log 0200"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop that meets a fatal error while it rewrites the parameter file
// (the port is not there, so the run ends as soon as the re-opening has
// failed): the fatal error's exit code stands, the file holds its old or
// its new content and no work file is left.
TEST(StopCaseTest, SignalDuringTheParameterFileRewrite) {
  const std::string before = "SerialNo=104233\r\nBrakken=0\r\n";
  const std::string after = before + "Message=Error: No such file or directory\r\n";
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    SimulatorBench bench;
    std::filesystem::create_directories(bench.Path("locks"));
    const std::string job = bench.Path("job.ini");
    WriteWholeFile(job, before);
    ProcessRun run = bench.Prepare({job, "5"}, {{"VARSELLOCKDIR", bench.Path("locks")}});
    run.closeInput = false;  // the pause after the fatal error waits
    bool sent = false;
    ProcessResult r = RunStoppedWhen(run, "Fatal Error: ", signalNumber, sent);
    ASSERT_TRUE(sent) << r.output;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_EQ(LastLine(r.output), "-- stopped") << r.output;
    const std::string content = ReadWholeFile(job);
    EXPECT_TRUE(content == before || content == after) << content;
    EXPECT_FALSE(std::filesystem::exists(job + ".000"));
    EXPECT_TRUE(bench.FileNames("locks").empty());
    // The fatal error closed the log: its message is the last line there.
    EXPECT_EQ(LastLogText(bench.RunLog()), "Fatal Error: Error: No such file or directory");
  }
}

// A console closed early (the program's output piped into a reader that
// stops reading) is no stop: the run goes on to its normal end, its log
// complete and its port released.
TEST(StopCaseTest, ConsoleClosedEarlyIsNoStop) {
  SimulatorBench bench;
  std::filesystem::create_directories(bench.Path("locks"));
  ASSERT_TRUE(bench.StartUnit(3, kLogsUnit));
  ProcessRun run = bench.Prepare({}, {{"VARSELLOCKDIR", bench.Path("locks")}});
  const std::string program = run.program;
  run.program = "/bin/sh";
  run.arguments = {"-c", "{ \"$0\" -y -i 3; echo $? > status; } | head -c 20 > /dev/null",
                   program};
  ProcessResult r = RunProcess(run);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(ReadWholeFile(bench.Path("status")), "0\n");
  EXPECT_TRUE(bench.FileNames("locks").empty());
  const std::string log = bench.RunLog();
  EXPECT_NE(log.find("-- interrogating unit"), std::string::npos) << log;
  EXPECT_EQ(log.find("-- stopped"), std::string::npos) << log;
}

}  // namespace
