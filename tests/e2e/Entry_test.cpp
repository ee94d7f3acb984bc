// The quillon binary as an operator starts it: banner, usage, exit codes,
// the log beside the program, the parameter file's message, stop signals
// and the pause before exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/ProcessHarness.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// A copy of the program in a folder of its own, so that its LogFiles folder
// lands there.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(QUILLON_BINARY, program_);
  }

  ProcessRun Run(std::vector<std::string> arguments) const {
    ProcessRun run;
    run.program = program_;
    run.arguments = std::move(arguments);
    run.workingFolder = folder_.Path().string();
    run.environment = {{"COMPUTERNAME", "BENCH7"}, {"USERNAME", "service"},
                       {"XDG_CONFIG_HOME", folder_ / "config"},
                       {"VARSELCOMDIR", folder_ / "ports"},
                       {"VARSELLOCKDIR", folder_.Path().string()}};
    run.timeoutMs = 20000;
    return run;
  }

  std::vector<std::string> Logs() const {
    std::vector<std::string> logs;
    const fs::path folder = folder_.Path() / "LogFiles";
    if (!fs::exists(folder)) return logs;
    for (const auto& e : fs::directory_iterator(folder)) {
      logs.push_back(ReadWholeFile(e.path().string()));
    }
    return logs;
  }

  TempFolder folder_;
  std::string program_ = folder_ / "quillon";
};

TEST_F(EntryTest, UnknownOptionShowsBannerUsageAndExitsWithOne) {
  ProcessResult r = RunProcess(Run({"-q"}));
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output.rfind("Quillon 6.09r38\r\n", 0), 0u) << r.output;
  const size_t usage =
      r.output.find("Usage: Quillon [options] [Filename] [[COM]<port>]\r\n");
  const size_t last = r.output.find(
      "default setting for auto-search are 19200 baud, even parity.\r\n");
  const size_t fatal = r.output.find("Fatal Error: Incorrect arguments");
  EXPECT_NE(usage, std::string::npos);
  EXPECT_LT(usage, last);
  EXPECT_LT(last, fatal);
  EXPECT_NE(fatal, std::string::npos);
  // Before the log: no log, and no stop report.
  EXPECT_TRUE(Logs().empty());
  EXPECT_EQ(r.output.find("-- stopped"), std::string::npos);
}

TEST_F(EntryTest, HelpAndVersionAnswerAndEndWithZeroWithoutPause) {
  struct Case {
    std::vector<std::string> arguments;
    bool usage;
  };
  const Case cases[] = {{{"--help"}, true}, {{"--version"}, false}, {{"-d", "--help"}, true}};
  for (const Case& c : cases) {
    ProcessRun run = Run(c.arguments);
    run.closeInput = false;  // a pause would wait here until the time-out
    run.timeoutMs = 10000;
    ProcessResult r = RunProcess(run);
    EXPECT_FALSE(r.timedOut) << c.arguments.back();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.rfind("Quillon 6.09r38\r\n", 0), 0u) << r.output;
    const bool usage = r.output.find("Usage: Quillon [options] [Filename] [[COM]<port>]\r\n"
                                     "\r\n-i ") != std::string::npos;
    EXPECT_EQ(usage, c.usage) << r.output;
    if (!c.usage) {
      EXPECT_EQ(r.output, "Quillon 6.09r38\r\n");
    }
    EXPECT_EQ(r.output.find("Fatal"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Press Enter"), std::string::npos);
    EXPECT_TRUE(Logs().empty());
  }
}

TEST_F(EntryTest, CopyInAFolderItCannotWriteLogsUnderTheStateFolder) {
  // The program's folder is the super-user's; the run is an ordinary
  // user's (or, for a test run by one, the folder is made read-only).
  const fs::path state = folder_.Path() / "state";
  fs::create_directory(state);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(state.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  fs::permissions(folder_.Path(), fs::perms::owner_write, fs::perm_options::remove);
  ProcessRun run = Run({"-y", "COM9"});
  run.asUser = kOrdinaryUser;
  run.environment.push_back({"XDG_STATE_HOME", state.string()});
  ProcessResult r = RunProcess(run);
  fs::permissions(folder_.Path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.output << r.errors;
  EXPECT_FALSE(fs::exists(folder_.Path() / "LogFiles"));
  const fs::path logs = state / "quillon" / "LogFiles";
  std::vector<fs::path> names;
  if (fs::exists(logs)) {
    for (const auto& e : fs::directory_iterator(logs)) names.push_back(e.path());
  }
  ASSERT_EQ(names.size(), 1u) << r.output;
  EXPECT_NE(r.output.find("   LogFile         : " + names[0].string().substr(0, 58)),
            std::string::npos)
      << r.output;
  const std::string log = ReadWholeFile(names[0].string());
  EXPECT_NE(log.find("COM9 is not present on this computer"), std::string::npos) << log;
}

TEST_F(EntryTest, BuiltProgramItselfShowsTheUsage) {
  ProcessRun run = Run({"-q"});
  run.program = QUILLON_BINARY;
  ProcessResult r = RunProcess(run);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Fatal Error: Incorrect arguments"),
            std::string::npos);
}

TEST_F(EntryTest, RunWithoutUnitLeavesALogBesideTheProgram) {
  ProcessResult r = RunProcess(Run({"-y", "-i"}));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("   LogFile         : "), std::string::npos);
  // No port answers and none is typed in: port 0 is not there.
  EXPECT_NE(r.output.find("Fatal Error: Error: No such file or directory"), std::string::npos)
      << r.output;
  const std::vector<std::string> logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string& log = logs[0];
  const std::string argumentLine = program_ + " -y -i \r\n";
  EXPECT_EQ(log.rfind(argumentLine, 0), 0u) << log;
  EXPECT_NE(log.find(": COMPUTERNAME=BENCH7\r\n"), std::string::npos);
  EXPECT_NE(log.find(": USERNAME=service\r\n"), std::string::npos);
  EXPECT_NE(log.find(": Fatal Error: Error: No such file or directory\r\n"),
            std::string::npos);
}

TEST_F(EntryTest, FatalErrorWithParameterFileExitsWithTwoAndWritesMessage) {
  const std::string job = folder_ / "job.ini";
  WriteWholeFile(job, "SerialNo=104233\r\nBrakken=0\r\n");
  ProcessResult r = RunProcess(Run({"-y", job}));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ReadWholeFile(job),
            "SerialNo=104233\r\nBrakken=0\r\n"
            "Message=Error: No such file or directory\r\n");
  EXPECT_FALSE(fs::exists(job + ".000"));
}

TEST_F(EntryTest, UsageMistakeWithParameterFileAlsoReachesTheFile) {
  const std::string job = folder_ / "job.ini";
  ProcessResult r = RunProcess(Run({job, "-p2"}));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(ReadWholeFile(job), "Message=Incorrect arguments\r\n");
}

TEST_F(EntryTest, ParameterFileThatCannotBeReadEndsTheRunBeforeTheLog) {
  // Its manufacturing switch cannot be known: the run must not go on as a
  // field run, nor write into it.
  const std::string job = folder_ / "job.ini";
  fs::create_directory(job);
  ProcessResult r = RunProcess(Run({"-y", job}));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors.rfind("Fatal error: ", 0), 0u) << r.errors;
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(fs::is_empty(job));
}

TEST_F(EntryTest, TwoRunsLeaveTwoLogs) {
  EXPECT_EQ(RunProcess(Run({"-y"})).exitCode, 1);
  EXPECT_EQ(RunProcess(Run({"-y"})).exitCode, 1);
  EXPECT_EQ(Logs().size(), 2u);
}

TEST_F(EntryTest, NoPauseUnderYesEvenWithInputOpen) {
  // A port that is not there: the run ends at once without asking for one.
  ProcessRun run = Run({"-y", "COM9"});
  run.closeInput = false;  // a pause would wait here until the time-out
  run.timeoutMs = 10000;
  ProcessResult r = RunProcess(run);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output.find("Press Enter key to continue"), std::string::npos);
}

TEST_F(EntryTest, PauseEndsAtTheEndOfInput) {
  ProcessResult r = RunProcess(Run({}));  // standard input closed
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Press Enter key to continue"), std::string::npos);
}

TEST_F(EntryTest, StopSignalEndsTheRunThroughTheStopHandler) {
  // No unit on any port: the run asks for a port number with its log open,
  // and the signal reaches it while it waits for the answer.
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    ProcessRun run = Run({"-y"});
    run.closeInput = false;
    bool sent = false;
    ProcessResult r = RunStoppedWhen(run, "Please enter COM port number", signalNumber, sent);
    EXPECT_TRUE(sent) << signalNumber;
    EXPECT_FALSE(r.timedOut) << signalNumber;
    EXPECT_EQ(r.exitCode, 1) << signalNumber;
    const size_t prompt = r.output.find("Please enter COM port number");
    EXPECT_NE(r.output.find("-- stopped", prompt), std::string::npos)
        << r.output;
  }
  // Every run's log ends with the stop handler's report.
  const std::vector<std::string> logs = Logs();
  ASSERT_EQ(logs.size(), 3u);
  for (const std::string& log : logs) {
    EXPECT_NE(log.find(": -- stopped"), std::string::npos) << log;
  }
}

}  // namespace
