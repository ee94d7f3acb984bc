#include "runtime/FatalError.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

#include "runtime/Files.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "tests/support/TempFolder.h"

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
  std::ofstream(hookFile, std::ios::app | std::ios::binary) << "hook\n";
  // A fatal error inside the hook must neither run it again nor hang.
  FatalError(DynamicString("inside the hook"));
}

// A death test's console text as a pattern that holds wherever the child's
// output is read back: some systems read it as text, CR LF becoming LF.
std::string ConsolePattern(const std::string& text) {
  std::string pattern;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\r\n") == 0) {
      pattern += "\r?\n";
      ++at;
    } else {
      pattern += text[at];
    }
  }
  return pattern;
}

class FatalErrorTest : public ::testing::Test {
 protected:
  // The folder is the child's too, so files it writes are seen here.
  void SetUp() override { hookFile = folder_ / "exit_hook"; }
  void TearDown() override {
    hookFile.clear();
    ResetSettings();
  }

  CaseFolder folder_;
};

TEST_F(FatalErrorTest, WithoutParameterFileExitsWithOneAfterThePause) {
  EXPECT_EXIT(
      {
        PrepareChild();
        keys = "\r";
        FatalError(DynamicString("no unit"));
      },
      ::testing::ExitedWithCode(1),
      ConsolePattern("Fatal Error: no unit\r\nPress Enter key to continue"));
}

TEST_F(FatalErrorTest, WithParameterFileWritesTheMessageAndExitsWithTwo) {
  const std::string file = folder_ / "job.ini";
  EXPECT_EXIT(
      {
        PrepareChild();
        Settings().parameterFileName = DynamicString(file.c_str());
        Settings().yesToPrompts = true;
        static std::string target;
        target = file;
        FatalCleanupSteps().writeParameterMessage = [](const DynamicString& name,
                                                       const DynamicString& message) {
          std::ofstream(name.Chars(), std::ios::binary) << "Message=" << message.Chars() << "\n";
        };
        FatalCleanupSteps().closeLog = [] {
          std::ofstream(target + ".log", std::ios::binary) << "closed";
        };
        FatalError(DynamicString("port busy"));
      },
      ::testing::ExitedWithCode(2), "Fatal Error: port busy");
  EXPECT_EQ(ReadWholeFile(file), "Message=port busy\n");
  EXPECT_EQ(ReadWholeFile(file + ".log"), "closed");
}

TEST_F(FatalErrorTest, TheExitHookRunsOnce) {
  EXPECT_EXIT(
      {
        PrepareChild();
        Settings().yesToPrompts = true;
        SetExitHook(AppendToHookFile);
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(1), ConsolePattern("inside the hook\r\n$"));
  EXPECT_EQ(ReadWholeFile(hookFile), "hook\n");
}

// An owner built after the hook was installed, as the port's is on its
// first use: the C run time destroys such objects before the functions
// registered earlier, so the hook must have run by then.
struct LateOwner {
  std::string name = "COM3";
  ~LateOwner() { name.clear(); }
};
LateOwner& TheLateOwner() {
  static LateOwner owner;
  return owner;
}
void ReportLateOwner() {
  std::ofstream(hookFile, std::ios::binary) << "owner " << TheLateOwner().name << "\n";
}

TEST_F(FatalErrorTest, TheExitHookRunsBeforeAnythingIsDestroyed) {
  EXPECT_EXIT(
      {
        PrepareChild();
        Settings().yesToPrompts = true;
        SetExitHook(ReportLateOwner);
        TheLateOwner();
        ExitProgram(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadWholeFile(hookFile), "owner COM3\n");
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
        ::testing::ExitedWithCode(c.code), ConsolePattern(c.output))
        << c.what;
  }
}

// A file written in blocks, as an uploaded unit log is, keeps every byte
// given to it however the process ends: a fatal error, a stop signal, or
// the C run time's exit with the file still open.
TEST_F(FatalErrorTest, FilesStillOpenForWritingKeepWhatTheyWereGiven) {
  struct Case {
    const char* what;
    void (*end)();
    int code;
  };
  const Case cases[] = {
      {"fatal error", [] { FatalError(DynamicString("Unable to restart unit")); }, 1},
      {"stop signal",
       [] {
         InstallStopSignals();
         raise(SIGTERM);
         SleepMs(1);
       },
       1},
      {"exit", [] { std::exit(0); }, 0},
  };
  for (const Case& c : cases) {
    const std::string path = folder_ / "kept.txt";
    EXPECT_EXIT(
        {
          PrepareChild();
          Settings().yesToPrompts = true;
          const int descriptor = CreateRaw(DynamicString(path.c_str()), true);
          BufferedFile* file = nullptr;
          BufferRawWrites(file, descriptor, DynamicString(path.c_str()));
          SetExitHook([] { WriteText(Screen, "-- stopped\r\n"); });
          BufferedWrite(file, "piece one;", 10);
          BufferedWrite(file, "piece two", 9);
          c.end();
        },
        ::testing::ExitedWithCode(c.code), "")
        << c.what;
    EXPECT_EQ(ReadWholeFile(path), "piece one;piece two") << c.what;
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
      ::testing::ExitedWithCode(1),
      ConsolePattern("\r\nAssert Failed:Files:620"));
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
