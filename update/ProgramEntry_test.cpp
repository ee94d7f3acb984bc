#include "update/ProgramEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "config/LogFile.h"
#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "tests/support/TempFolder.h"
#include "update/UnitLayers.h"

namespace {

void ConsoleToStandardError(const uint8_t* bytes, int count) {
  platform::WriteStandardError(bytes, count);
}

class ProgramEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOutputState();
    ResetSettings();
    Settings().yesToPrompts = true;
  }
  void TearDown() override {
    CloseLog();
    SetExitHook(nullptr);
    ResetSettings();
    ResetOutputState();
  }
  std::string OnlyLog() const {
    for (const auto& e : std::filesystem::directory_iterator(folder_.Path())) {
      return ReadWholeFile(e.path().string());
    }
    return "";
  }

  CaseFolder folder_;
};

TEST_F(ProgramEntryTest, StopHandlerReportsIntoTheOpenLogAndClosesIt) {
  OpenLogIn(DynamicString(folder_.Path().string().c_str()), DateTime{24, 5, 17, 1, 2, 3});
  WriteText(Message, "working\r\n");
  StopHandler();
  EXPECT_FALSE(Log().open);
  const std::string log = OnlyLog();
  EXPECT_TRUE(std::regex_search(
      log, std::regex("[0-9]{6}: working\r\n[0-9]{6}: \r\n"
                      "[0-9]{6}: -- stopped\r\n[0-9]{6}: \r\n$")))
      << log;
}

TEST_F(ProgramEntryTest, FatalErrorWritesTheMessageIntoTheParameterFile) {
  const std::string job = folder_ / "job.ini";
  WriteWholeFile(job, "SerialNo=5\r\nMessage=old\r\n");
  Settings().parameterFileName = DynamicString(job.c_str());
  WireFatalCleanup();
  EXPECT_EXIT(
      {
        SetConsoleWriter(ConsoleToStandardError);
        SetExitHook(StopHandler);
        FatalError(DynamicString("Unable to connect to Varsel unit"));
      },
      ::testing::ExitedWithCode(2),
      "Fatal Error: Unable to connect to Varsel unit\\s+-- stopped");
  EXPECT_EQ(ReadWholeFile(job),
            "SerialNo=5\r\nMessage=Unable to connect to Varsel unit\r\n");
}

TEST_F(ProgramEntryTest, AManufacturingJobWithoutSerialNumberIsNoSuccess) {
  // The calling tool reads exit code 0 as "programmed".
  const std::string job = folder_ / "job.ini";
  const std::string fields =
      "Brakken=1\r\nProgram=1\r\nEncryptedSerialNo=01020304\r\nEncryptedSerialNoCRC=0506\r\n"
      "EncryptedSecretKeys=" + std::string(64, 'A') + "\r\nEncryptedSecretKeysCRC=0708\r\n";
  WriteWholeFile(job, fields);
  Settings().parameterFileName = DynamicString(job.c_str());
  Settings().manufacturingMode = true;
  WireFatalCleanup();
  EXPECT_EXIT(RunMainAction(MainAction::kManufacturingUpdate),
              ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(ReadWholeFile(job), fields + "Message=Missing SerialNo\r\n");
}

TEST_F(ProgramEntryTest, FatalErrorWithoutParameterFileExitsWithOne) {
  WireFatalCleanup();
  EXPECT_EXIT(FatalError(DynamicString("Incorrect arguments")),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
