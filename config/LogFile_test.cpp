/*
 * Tests log names, cleanup and the life of a log on real files in a temporary folder. The name and
 * line tests need no fixture; the others use LogFileTest, which collects console output and closes
 * the log after each test. Most of these pass a fixed DateTime, so file names and the day of the
 * month are known beforehand. Environment variables and program arguments belong to the whole
 * process, so tests that depend on them set them first.
 */
#include "config/LogFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "runtime/Files.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "tests/support/TempFolder.h"

namespace {

std::string Text(const DynamicString& s) {
  return std::string(s.Chars(), s.Length());
}

// The path with this system's separator where it has '/'.
std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = platform::PathSeparator();
  }
  return path;
}

// Shared by the fixture and the writer function, which has no access to a test object. The
// contents last until SetUp clears them.
std::string& ConsoleBytes() {
  static std::string bytes;
  return bytes;
}

void CaptureConsole(const uint8_t* bytes, int count) {
  ConsoleBytes().append(reinterpret_cast<const char*>(bytes), count);
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOutputState();
    ConsoleBytes().clear();
    SetConsoleWriter(CaptureConsole);
  }
  // The log is closed first, while its folder still exists and a message about an incomplete log
  // still goes to the captured console.
  void TearDown() override {
    CloseLog();
    SetConsoleWriter(nullptr);
    ResetOutputState();
  }

  // Lists folders as well as files, without their paths, so a leftover lock file would show up in
  // a comparison.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_.Path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  DynamicString Folder() const {
    return DynamicString(folder_.Path().string().c_str());
  }

  // GoogleTest builds a new fixture object for each test, so each gets its own TempFolder.
  TempFolder folder_;
};

TEST(LogFileName, IsTheMomentOfOpeningWithTwoDigitFields) {
  // The fields run from year to second, and the year counts from 2000.
  const DateTime may{24, 5, 17, 14, 3, 59};
  const DateTime early{9, 1, 2, 3, 4, 5};
  const DynamicString folder("/opt/q/LogFiles");
  EXPECT_EQ(Text(LogFileName(folder, may)),
            "/opt/q/LogFiles" + Native("/2024-05-17 14-03-59.log"));
  EXPECT_EQ(Text(LogFileName(folder, early)),
            "/opt/q/LogFiles" + Native("/2009-01-02 03-04-05.log"));
  EXPECT_EQ(Text(LogFileName(folder, may, 2)),
            "/opt/q/LogFiles" + Native("/2024-05-17 14-03-59 (2).log"));
  EXPECT_EQ(Text(LogFileName(folder, may, 12)),
            "/opt/q/LogFiles" + Native("/2024-05-17 14-03-59 (12).log"));
}

TEST(LogFileName, FolderIsBesideTheProgram) {
  EXPECT_EQ(Text(LogFolderOf(DynamicString("/opt/q/bin/quillon"))),
            Native("/opt/q/bin/LogFiles"));
  // The ".." is resolved before the folder name is added, so "bin" drops out of the result.
  EXPECT_EQ(Text(LogFolderOf(DynamicString("/opt/q/bin/../quillon"))),
            Native("/opt/q/LogFiles"));
  const std::string here = std::filesystem::current_path().string();
  // A program path without a folder is taken as lying in the current one.
  EXPECT_EQ(Text(LogFolderOf(DynamicString("quillon"))), here + Native("/LogFiles"));
}

TEST(LogFileName, OldLogsAreThoseOfEarlierMonths) {
  const DateTime now{24, 5, 22, 10, 0, 0};
  // Covers the same month of an earlier year, a copy number in the name, and two names that fail
  // on their ending or their beginning and so are never old.
  const std::pair<const char*, bool> cases[] = {
      {"2024-04-30 23-59-59.log", true},
      {"2023-05-01 00-00-00.log", true},
      {"2024-05-01 00-00-00.log", false},
      {"2024-05-22 09-00-00 (2).log", false},
      {"2024-04-01 00-00-00 (2).log", true},
      {"2024-04-01.txt", false},
      {"notes.log", false},
  };
  for (const auto& [name, old] : cases) {
    EXPECT_EQ(IsOldLogName(DynamicString(name), now), old) << name;
  }
}

TEST(LogFileLine, LongNamesBreakAfterThe58thCharacter) {
  // Exactly 58 characters still fit on one line; 70 leave 12 for a second line, indented by 21
  // spaces.
  const std::string name58(58, 'a');
  const std::string name70 = std::string(58, 'b') + std::string(12, 'c');
  DynamicString shortOut, longOut;
  OutputChannel shortSink = StringSink(&shortOut);
  OutputChannel longSink = StringSink(&longOut);
  WriteLogFileLine(shortSink, DynamicString(name58.c_str()));
  WriteLogFileLine(longSink, DynamicString(name70.c_str()));
  EXPECT_EQ(Text(shortOut), "   LogFile         : " + name58 + "\r\n");
  EXPECT_EQ(Text(longOut), "   LogFile         : " + std::string(58, 'b') +
                               "\r\n" + std::string(21, ' ') +
                               std::string(12, 'c') + "\r\n");
}

TEST_F(LogFileTest, CleanupStartsAfterThe21stAndKeepsThisMonth) {
  const char* kept[] = {"2024-05-01 08-00-00.log", "2024-05-21 17-30-00.log",
                        "notes.txt", "2024-04-02.txt"};
  for (const char* name : kept) WriteWholeFile(folder_ / name, "x");
  const char* old[] = {"2024-04-30 23-59-59.log", "2023-05-10 10-10-10.log",
                       "2024-01-01 00-00-00 (2).log"};
  for (const char* name : old) WriteWholeFile(folder_ / name, "x");
  // A folder with a log's name is never deleted.
  std::filesystem::create_directory(folder_ / "2024-03-03 03-03-03.log");

  // The 21st is the last day without cleanup. The four kept files, three old logs and one folder
  // are still there, which makes 8 names, and no lock was left.
  CleanupOldLogs(Folder(), DateTime{24, 5, 21, 12, 0, 0});
  EXPECT_EQ(Names().size(), 8u);
  EXPECT_EQ(ConsoleBytes(), "");

  // One day later the three old logs go. The text files stay although one carries an April date,
  // because their names do not end in ".log".
  CleanupOldLogs(Folder(), DateTime{24, 5, 22, 12, 0, 0});
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert("2024-03-03 03-03-03.log");
  EXPECT_EQ(Names(), expected);  // the lock is gone too
  for (const char* name : old) {
    EXPECT_NE(ConsoleBytes().find(std::string("Deleting old log file: ") +
                                  (folder_ / name)),
              std::string::npos)
        << name;
  }
}

TEST_F(LogFileTest, CleanupIsSkippedWhileAnotherRunHoldsTheLock) {
  WriteWholeFile(folder_ / "2024-04-30 23-59-59.log", "x");
  // A lock file that is already there stands for the other run. The day allows a cleanup, so the
  // lock alone keeps the April log, and the lock must survive too.
  WriteWholeFile(folder_ / "Cleanup.lck", "");
  CleanupOldLogs(Folder(), DateTime{24, 5, 30, 12, 0, 0});
  EXPECT_EQ(Names(), (std::set<std::string>{"2024-04-30 23-59-59.log",
                                            "Cleanup.lck"}));
}

TEST_F(LogFileTest, LogBeginsWithArgumentsComputerAndUser) {
  // The runtime keeps the vector for the rest of the process.
  static char arg0[] = "/opt/q/quillon";
  static char arg1[] = "-y";
  static char arg2[] = "job.ini";
  static char* argv[] = {arg0, arg1, arg2, nullptr};
  SetArguments(3, argv);
  platform::SetEnvironment("COMPUTERNAME", "PC12");
  platform::SetEnvironment("USERNAME", "service");
  const DynamicString logs((folder_ / "LogFiles").c_str());
  OpenLogIn(logs, DateTime{24, 5, 17, 14, 3, 59});
  WriteText(Message, "hello\r\n");
  CloseLog();
  // A null value unsets the variable, so these names do not reach tests that run later.
  platform::SetEnvironment("COMPUTERNAME", nullptr);
  platform::SetEnvironment("USERNAME", nullptr);

  const std::string name = Native(folder_ / "LogFiles/2024-05-17 14-03-59.log");
  const std::string log = ReadWholeFile(name);
  // The argument line has a space after its last argument and no prefix. The closing line is a
  // prefix alone: it was written after "hello" and is ended by the line break from CloseLog.
  EXPECT_TRUE(std::regex_match(
      log, std::regex("/opt/q/quillon -y job\\.ini \r\n"
                      "[0-9]{6}: COMPUTERNAME=PC12\r\n"
                      "[0-9]{6}: USERNAME=service\r\n"
                      "[0-9]{6}: hello\r\n"
                      "[0-9]{6}: \r\n")))
      << log;
  // Compares up to 58 characters, since a longer path continues on the next console line.
  EXPECT_NE(ConsoleBytes().find("   LogFile         : " + name.substr(0, 58)),
            std::string::npos);
  EXPECT_EQ(ConsoleBytes().find("incomplete"), std::string::npos);
  EXPECT_FALSE(Log().open);
}

TEST_F(LogFileTest, TwoRunsInOneSecondKeepBothLogs) {
  const DynamicString logs(Folder());
  // Both runs get the same moment, so the second finds the first name taken and moves on to "
  // (2)".
  const DateTime now{24, 5, 17, 14, 3, 59};
  OpenLogIn(logs, now);
  WriteText(Message, "first run\r\n");
  CloseLog();
  OpenLogIn(logs, now);
  WriteText(Message, "second run\r\n");
  CloseLog();
  const std::string first = ReadWholeFile(folder_ / "2024-05-17 14-03-59.log");
  const std::string second =
      ReadWholeFile(folder_ / "2024-05-17 14-03-59 (2).log");
  EXPECT_NE(first.find("first run"), std::string::npos);
  EXPECT_EQ(first.find("second run"), std::string::npos);
  EXPECT_NE(second.find("second run"), std::string::npos);
}

TEST_F(LogFileTest, LogThatCannotBeCreatedEndsTheRun) {
  // A plain file stands where the parent folder should be, so neither the log folder nor anything
  // in it can be created.
  WriteWholeFile(folder_ / "plain", "a file, not a folder");
  const DynamicString logs((folder_ / "plain/LogFiles").c_str());
  for (uint8_t day : {17, 25}) {  // with and without the cleanup
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. On
    // day 25 the cleanup cannot create its lock and returns quietly, and the run then ends at the
    // log file as on day 17.
    EXPECT_EXIT(OpenLogIn(logs, DateTime{24, 5, day, 14, 3, 59}),
                ::testing::ExitedWithCode(1), "Fatal error");
  }
}

TEST_F(LogFileTest, UnsetComputerAndUserNamesAreTheSystems) {
  static char arg0[] = "quillon";
  static char* argv[] = {arg0, nullptr};
  SetArguments(1, argv);
  platform::SetEnvironment("COMPUTERNAME", nullptr);
  platform::SetEnvironment("USERNAME", nullptr);
  ASSERT_TRUE(OpenLogIn(Folder(), DateTime{24, 5, 17, 14, 3, 59}));
  CloseLog();
  char host[256];
  char login[256];
  // The expected names come from the system at run time, so the test does not depend on the
  // machine it runs on.
  ASSERT_GT(platform::HostName(host, sizeof host), 0);
  ASSERT_GT(platform::LoginName(login, sizeof login), 0);
  const std::string log = ReadWholeFile(folder_ / "2024-05-17 14-03-59.log");
  EXPECT_NE(log.find(std::string(": COMPUTERNAME=") + host + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(": USERNAME=") + login + "\r\n"), std::string::npos) << log;
}

TEST_F(LogFileTest, ALogThatCouldNotBeWrittenIsReportedAndTheRunGoesOn) {
  OpenLogIn(Folder(), DateTime{24, 5, 17, 14, 3, 59});
  // The log's descriptor now refuses every write, as a full disk would.
  WriteWholeFile(folder_ / "read-only", "");
  const int readOnly =
      platform::OpenFile((folder_ / "read-only").c_str(), platform::OpenMode::kRead);
  ASSERT_GE(readOnly, 0);
  // dup2 makes the log's descriptor number refer to the file opened for reading. The log code
  // keeps using that number and its writes fail.
  ASSERT_GE(dup2(readOnly, Log().file->descriptor), 0);
  // Closes just the extra number; the log's own descriptor still refers to the read-only file.
  platform::CloseFile(readOnly);
  WriteText(Message, "lost line\r\n");
  CloseLog();
  EXPECT_FALSE(Log().open);
  // The file is given up even when closing reports a failure, so a later CloseLog has nothing left
  // to do.
  EXPECT_EQ(Log().file, nullptr);
  const std::string name = folder_ / "2024-05-17 14-03-59.log";
  // Stops at the opening bracket, because the reason after it is the system's own text.
  EXPECT_NE(ConsoleBytes().find("Log file is incomplete: " + name + " ("),
            std::string::npos)
      << ConsoleBytes();
  // Later output reaches the console only.
  WriteText(Message, "after\r\n");
  EXPECT_NE(ConsoleBytes().find("after"), std::string::npos);
}

// Runs without opening a log first, so both calls leave at the null check.
TEST_F(LogFileTest, CloseLogIsHarmlessWhenClosed) {
  CloseLog();
  CloseLog();
  EXPECT_FALSE(Log().open);
  EXPECT_EQ(Log().file, nullptr);
}

}  // namespace
