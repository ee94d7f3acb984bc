#include "update/BootTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "tests/support/TempFolder.h"
#include "update/ProgramEntry.h"

namespace {

std::string Text(const DynamicString& s) { return std::string(s.Chars(), s.Length()); }

std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = platform::PathSeparator();
  }
  return path;
}

void ConsoleToStandardError(const uint8_t* bytes, int count) {
  platform::WriteStandardError(bytes, count);
}

class BootToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOutputState();
    ResetSettings();
    Settings().yesToPrompts = true;
    platform::SetEnvironment("VARSELPATH", nullptr);
    platform::SetEnvironment("TEMP", nullptr);
    Settings().parameterFileName = DynamicString(job_.c_str());
    WireFatalCleanup();
  }
  void TearDown() override {
    platform::SetEnvironment("VARSELPATH", nullptr);
    platform::SetEnvironment("TEMP", nullptr);
    ResetSettings();
    ResetOutputState();
  }
  void Job(const std::string& lines) { WriteWholeFile(job_, lines); }

  CaseFolder folder_;
  std::string job_ = folder_ / "job.ini";
};

TEST_F(BootToolTest, HomeFolderFromTheEnvironmentTheJobOrTheSystem) {
  struct Case {
    const char* environment;  // nullptr: VARSELPATH not set
    const char* job;
    std::string home;
  };
  const Case cases[] = {
      {"C:\\V", "VarselHomeDir=D:\\W\r\n", "C:\\V"},
      {nullptr, "VarselHomeDir=D:\\W\r\n", "D:\\W"},
      {nullptr, "VarselHomeDir=\r\n", platform::DefaultProductHome()},
      {nullptr, "", platform::DefaultProductHome()},
  };
  for (const Case& c : cases) {
    platform::SetEnvironment("VARSELPATH", c.environment);
    Job(c.job);
    EXPECT_EQ(Text(ProductHomeFolder()), c.home) << c.job;
  }
}

TEST_F(BootToolTest, AGivenToolPathIsTakenAsItStandsEvenWhenMissing) {
  Job("TessaryEXE=" + (folder_ / "nowhere/tool") + "\r\nVarselHomeDir=" + folder_.Path().string() +
      "\r\n");
  EXPECT_EQ(Text(BootToolPath()), folder_ / "nowhere/tool");
}

TEST_F(BootToolTest, TheToolIsLookedForInTheHomeFoldersBin) {
  const std::string home = folder_ / "home";
  std::filesystem::create_directories(home + "/bin");
  const std::string tool = home + Native("/bin/Tessary") + platform::ProgramFileSuffix();
  WriteWholeFile(tool, "");
  Job("VarselHomeDir=" + home + "\r\n");
  EXPECT_EQ(Text(BootToolPath()), tool);
}

TEST_F(BootToolTest, AMissingToolEndsTheRunNamingTheFolder) {
  const std::string home = folder_ / "empty";
  Job("VarselHomeDir=" + home + "\r\n");
  EXPECT_EXIT(
      {
        SetConsoleWriter(ConsoleToStandardError);
        BootToolPath();
      },
      ::testing::ExitedWithCode(2), "Fatal Error: Cannot find Tessary in ");
  EXPECT_EQ(ReadWholeFile(job_), "VarselHomeDir=" + home + "\r\nMessage=Cannot find Tessary in " +
                                     home + Native("/bin") + "\r\n");
}

TEST_F(BootToolTest, TheOutputFileIsNamedWithTheTickInTheTempFolder) {
  const std::string temp = folder_.Path().string();
  platform::SetEnvironment("TEMP", temp.c_str());
  EXPECT_EQ(Text(ToolOutputFileName(0x00AB12CD)), temp + Native("/") + "Quillon00AB12CD.tmp");
  const std::string ended = temp + platform::PathSeparator();
  platform::SetEnvironment("TEMP", ended.c_str());
  EXPECT_EQ(Text(ToolOutputFileName(7)), ended + "Quillon00000007.tmp");
  platform::SetEnvironment("TEMP", nullptr);
  EXPECT_EQ(Text(ToolTempFolder()), platform::FallbackTempFolder());
}

TEST_F(BootToolTest, TheShownCommandLineQuotesThePathAndComposedWords) {
  const DynamicString words[] = {DynamicString("COM3"), DynamicString("-l"),
                                 DynamicString("-gC:\\T\\Q.tmp;mcu=5,bootflags=82")};
  EXPECT_EQ(Text(ToolCommandLine(DynamicString("C:\\My Tools\\Tessary.exe"), words, 3)),
            "\"C:\\My Tools\\Tessary.exe\" COM3 -l \"-gC:\\T\\Q.tmp;mcu=5,bootflags=82\"");
}

}  // namespace
