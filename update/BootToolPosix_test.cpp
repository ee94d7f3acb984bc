// Runs of the boot tool through a small shell script standing in for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "tests/support/TempFolder.h"
#include "update/BootTool.h"
#include "update/ProgramEntry.h"

namespace {

void ConsoleToStandardError(const uint8_t* bytes, int count) {
  platform::WriteStandardError(bytes, count);
}

// Writes its arguments one a line into args.txt beside it; with -g it
// writes the file named up to the ";"; exits with TOOL_CODE.
constexpr char kScript[] =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$here/args.txt\"\n"
    "case \"$1\" in -g*) f=${1#-g}; f=${f%%;*}; printf 'PROGRAMMER' > \"$f\";; esac\n"
    "exit ${TOOL_CODE:-0}\n";

class BootToolRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOutputState();
    ResetSettings();
    Settings().yesToPrompts = true;
    WriteWholeFile(tool_, kScript);
    chmod(tool_.c_str(), 0755);
    WriteWholeFile(job_, "Brakken=1\r\nTessaryEXE=" + tool_ + "\r\n");
    Settings().parameterFileName = DynamicString(job_.c_str());
    platform::SetEnvironment("TEMP", temp_.c_str());
    platform::SetEnvironment("TOOL_CODE", nullptr);
    std::filesystem::create_directory(temp_);
    WireFatalCleanup();
  }
  void TearDown() override {
    platform::SetEnvironment("TEMP", nullptr);
    platform::SetEnvironment("TOOL_CODE", nullptr);
    SetExitHook(nullptr);
    ResetSettings();
    ResetOutputState();
  }
  std::string Arguments() const { return ReadWholeFile(folder_ / "args.txt"); }
  bool TempIsEmpty() const { return std::filesystem::is_empty(temp_); }

  CaseFolder folder_;
  std::string tool_ = folder_ / "tool.sh";
  std::string job_ = folder_ / "job.ini";
  std::string temp_ = folder_ / "temp";
};

TEST_F(BootToolRunTest, TheRunsSettingsBecomeTheToolsFlags) {
  struct Case {
    bool debug, detail, silent;
    const char* flags;
  };
  const Case cases[] = {
      {false, false, false, "-y\n"},
      {true, false, false, "-d\n-y\n"},
      {true, true, false, "-dd\n-y\n"},
      {false, false, true, "-y\n-s\n"},
  };
  const DynamicString words[] = {DynamicString("COM4"), DynamicString("-l"),
                                 DynamicString("a \"b\"; exit 9")};
  for (const Case& c : cases) {
    Settings().debugMode = c.debug;
    Settings().detailMode = c.detail;
    Settings().silentMode = c.silent;
    RunTessary(DynamicString(tool_.c_str()), words, 3);
    EXPECT_EQ(Arguments(), std::string("COM4\n-l\na \"b\"; exit 9\n") + c.flags);
  }
}

TEST_F(BootToolRunTest, AFailingToolsCodeBecomesTheExitCode) {
  platform::SetEnvironment("TOOL_CODE", "3");
  EXPECT_EXIT(
      {
        SetConsoleWriter(ConsoleToStandardError);
        RunTessary(DynamicString(tool_.c_str()), nullptr, 0);
      },
      ::testing::ExitedWithCode(3), "Tessary returned an error: 3\r\n");
}

TEST_F(BootToolRunTest, AToolThatCannotStartIsFatal) {
  const std::string missing = folder_ / "missing";
  EXPECT_EXIT(
      {
        SetConsoleWriter(ConsoleToStandardError);
        RunTessary(DynamicString(missing.c_str()), nullptr, 0);
      },
      ::testing::ExitedWithCode(2), "Fatal Error: FAILURE - cannot run Tessary: ");
  EXPECT_NE(ReadWholeFile(job_).find("Message=FAILURE - cannot run Tessary: " + missing + "\r\n"),
            std::string::npos);
}

TEST_F(BootToolRunTest, TheToolsFlashProgrammerIsReadAndItsFileRemoved) {
  UnitRecord unit;
  unit.mcu = mcuLPC1768;
  unit.bootversion = 4;
  unit.bootflags = 0x82;
  unit.unitflags = 0x01;
  unit.cardnumber = 648;
  unit.buffersize = 128;
  uint8_t buffer[16] = {};
  uint32_t length = 99;
  ASSERT_TRUE(LoadTessaryFlashProgrammer(unit, buffer, sizeof buffer, length));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "PROGRAMMER");
  const std::string arguments = Arguments();
  const std::string prefix = "-g" + temp_ + "/Quillon";
  ASSERT_EQ(arguments.compare(0, prefix.size(), prefix), 0) << arguments;
  EXPECT_EQ(arguments.substr(prefix.size() + 8),
            ".tmp;mcu=5,bootversion=4,bootflags=82,unitflags=01,cardnumber=0288,buffersize=128\n-y\n");
  EXPECT_TRUE(TempIsEmpty());

  // A file longer than the buffer fills it; one that never came leaves the
  // length as it was.
  uint8_t small[4] = {};
  ASSERT_TRUE(LoadTessaryFlashProgrammer(unit, small, sizeof small, length));
  EXPECT_EQ(length, 4u);
  WriteWholeFile(tool_, "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(LoadTessaryFlashProgrammer(unit, buffer, sizeof buffer, length));
  EXPECT_EQ(length, 4u);
}

TEST_F(BootToolRunTest, AToolFailingAfterWritingItsFileLeavesNoFileBehind) {
  platform::SetEnvironment("TOOL_CODE", "5");
  UnitRecord unit;
  uint8_t buffer[16] = {};
  uint32_t length = 0;
  EXPECT_EXIT(
      {
        SetConsoleWriter(ConsoleToStandardError);
        SetExitHook(StopHandler);
        LoadTessaryFlashProgrammer(unit, buffer, sizeof buffer, length);
      },
      ::testing::ExitedWithCode(5), "-- stopped");
  EXPECT_NE(Arguments().find("-g"), std::string::npos) << "the tool ran";
  EXPECT_TRUE(TempIsEmpty());
}

}  // namespace
