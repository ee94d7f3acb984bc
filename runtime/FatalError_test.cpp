#include "runtime/FatalError.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"

namespace {

std::string hookFile;

void ToStandardError(const uint8_t* bytes, int count) { platform::WriteStandardError(bytes, count); }
const char* keys = "";
bool KeysWaiting() { return *keys != '\0'; }
int ReadScriptedKey() { return *keys != '\0' ? static_cast<uint8_t>(*keys++) : -1; }
const KeyInput kKeys{KeysWaiting, ReadScriptedKey};

void PrepareChild() {
  SetConsoleWriter(ToStandardError);
  SetKeyInput(&kKeys);
}

void AppendToHookFile() {
  std::ofstream(hookFile, std::ios::app) << "hook\n";
  // A fatal error inside the hook must neither run it again nor hang.
  FatalError(DynamicString("inside the hook"));
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FatalErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hookFile = ::testing::TempDir() + "exit_hook_" + std::to_string(getpid());
    unlink(hookFile.c_str());
  }
  void TearDown() override {
    unlink(hookFile.c_str());
    ResetSettings();
  }
};

TEST_F(FatalErrorTest, WithoutParameterFileExitsWithOneAfterThePause) {
  EXPECT_EXIT(
      {
        PrepareChild();
        keys = "\r";
        FatalError(DynamicString("no unit"));
      },
      ::testing::ExitedWithCode(1), "Fatal Error: no unit\r\nPress Enter key to continue");
}

TEST_F(FatalErrorTest, WithParameterFileWritesTheMessageAndExitsWithTwo) {
  const std::string file = hookFile + ".ini";
  EXPECT_EXIT(
      {
        PrepareChild();
        Settings().parameterFileName = DynamicString(file.c_str());
        Settings().yesToPrompts = true;
        static std::string target;
        target = file;
        FatalCleanupSteps().writeParameterMessage = [](const DynamicString& name,
                                                       const DynamicString& message) {
          std::ofstream(name.Chars()) << "Message=" << message.Chars() << "\n";
        };
        FatalCleanupSteps().closeLog = [] { std::ofstream(target + ".log") << "closed"; };
        FatalError(DynamicString("port busy"));
      },
      ::testing::ExitedWithCode(2), "Fatal Error: port busy");
  EXPECT_EQ(ReadWhole(file), "Message=port busy\n");
  EXPECT_EQ(ReadWhole(file + ".log"), "closed");
  unlink(file.c_str());
  unlink((file + ".log").c_str());
}

TEST_F(FatalErrorTest, TheExitHookRunsOnce) {
  EXPECT_EXIT(
      {
        PrepareChild();
        Settings().yesToPrompts = true;
        SetExitHook(AppendToHookFile);
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(1), "inside the hook\r\n$");
  EXPECT_EQ(ReadWhole(hookFile), "hook\n");
}

TEST_F(FatalErrorTest, TheLastConsoleLineEndsWithTheProcess) {
  // The Screen holds a line end back until more text follows; at exit
  // nothing follows, and the line end must still reach the console, once.
  struct Case {
    const char* what;
    void (*run)();
    int code;
    const char* output;
  };
  const Case cases[] = {
      {"exit after a line",
       [] {
         WriteText(Screen, "-- stopped\r\n");
         ExitProgram(1);
       },
       1, "^-- stopped\r\n$"},
      {"line written by the exit hook",
       [] {
         WriteText(Screen, "run\r\n");
         SetExitHook([] { WriteText(Screen, "-- stopped\r\n"); });
         ExitProgram(1);
       },
       1, "^run\r\n-- stopped\r\n$"},
      {"return through the C run time's exit",
       [] {
         SetExitHook(nullptr);
         WriteText(Screen, "done\r\n\r\n");
         std::exit(0);
       },
       0, "^done\r\n\r\n$"},
      {"no line end held back",
       [] {
         WriteText(Screen, "a\r\nb");
         ExitProgram(0);
       },
       0, "^a\r\nb$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          PrepareChild();
          c.run();
        },
        ::testing::ExitedWithCode(c.code), c.output)
        << c.what;
  }
}

TEST_F(FatalErrorTest, AssertAndStopWaitForAKeyEvenWithYes) {
  EXPECT_EXIT(
      {
        PrepareChild();
        Settings().yesToPrompts = true;
        keys = "k";
        Assert("Files", 620);
      },
      ::testing::ExitedWithCode(1), "\r\nAssert Failed:Files:620");
  EXPECT_EXIT(
      {
        PrepareChild();
        StopWithError("PelluxPC", 12, "OUT OF HEAP SPACE");
      },
      ::testing::ExitedWithCode(1), "OUT OF HEAP SPACE:PelluxPC:12");
}

TEST_F(FatalErrorTest, AStopSignalEndsTheRunAtTheNextWait) {
  EXPECT_EXIT(
      {
        PrepareChild();
        InstallStopSignals();
        raise(SIGTERM);
        platform::WriteStandardError("recorded ", 9);
        SleepMs(1);
        platform::WriteStandardError("still running", 13);
      },
      ::testing::ExitedWithCode(1), "recorded $");
}

TEST(EscapeTest, OnlyAWaitingEscapeCounts) {
  SetConsoleWriter([](const uint8_t*, int) {});
  SetKeyInput(&kKeys);
  keys = "";
  EXPECT_FALSE(EscapePressed());
  keys = "a\x1b";
  EXPECT_FALSE(EscapePressed());
  EXPECT_TRUE(EscapePressed());
  EXPECT_FALSE(EscapePressed());
  SetKeyInput(nullptr);
  ResetOutputState();
}

TEST(SystemErrorTest, TextOfTheLastCode) {
  platform::SetLastErrorCode(2);
  EXPECT_EQ(LastErrorCode(), 2);
  const DynamicString text = SystemErrorText();
  EXPECT_EQ(std::string(text.Chars()).rfind("Error: ", 0), 0u);
  EXPECT_GT(text.Length(), 7);
}

}  // namespace
