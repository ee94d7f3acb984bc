// The adapter pulled out in the middle of a run: the simulator ends while
// quillon -x uploads a debug log at 921600, its pseudo-terminal going with
// it. The run must end on its own, say which line was lost, and leave no
// lock file, with or without a parameter file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/ProcessHarness.h"
#include "tests/e2e/SimulatorBench.h"

namespace {

std::string BenchScene() {
  std::ifstream in(std::string(SCENE_DIR) + "/bench-logs.scene");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LineLostTest, UnitUnpluggedDuringUploadEndsTheRunNamingTheLine) {
  struct Case {
    const char* parameterFile;  // "" for none
    int exitCode;
  };
  for (const Case& c : {Case{"", 1}, Case{"job.ini", 2}}) {
    SimulatorBench bench;
    ASSERT_TRUE(bench.StartUnit(3, BenchScene(), {"--linetime"}));
    std::vector<std::string> arguments = {"-y", "-x", "-r", "921600"};
    if (c.parameterFile[0] != '\0') {
      std::ofstream(bench.Path(c.parameterFile)) << "Brakken=0\r\n";
      arguments.push_back(c.parameterFile);
    }
    arguments.push_back("3");
    ProcessRun run = bench.Prepare(arguments, {}, "", 60000);
    bool pulled = false;
    ProcessResult r = RunProcessWatching(run, [&](int, const std::string& output) {
      const size_t saving = output.find("Saving to \"");
      if (saving == std::string::npos || output.find("DebugLog_", saving) == std::string::npos ||
          output.find("FIFO 3 removed", output.find("DebugLog_", saving)) == std::string::npos) {
        return true;
      }
      bench.StopUnits();
      pulled = true;
      return false;
    });
    ASSERT_TRUE(pulled) << r.output;
    EXPECT_FALSE(r.timedOut) << c.parameterFile;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output.substr(r.output.size() - 600);
    const std::string lost = "Fatal Error: The line on COM3 was lost: its device has gone";
    EXPECT_NE(r.output.find(lost), std::string::npos) << r.output.substr(r.output.size() - 600);
    const std::string log = bench.RunLog();
    EXPECT_NE(log.find(lost), std::string::npos);
    // Nothing more is tried on a line that is gone.
    EXPECT_EQ(log.find("-- file not found"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(bench.Path("lockVarselCommPort3")));
    if (c.parameterFile[0] != '\0') {
      std::ifstream in(bench.Path(c.parameterFile));
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find("Message=The line on COM3 was lost"), std::string::npos) << text;
    }
  }
}

}  // namespace
