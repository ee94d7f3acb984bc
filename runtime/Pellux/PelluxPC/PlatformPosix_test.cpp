#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

class UserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ::testing::TempDir() + "user_store_" + std::to_string(getpid());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  std::string folder_;
  std::string old_;
  bool hadOld_ = false;
};

constexpr const char* kKey = "SOFTWARE\\Tavrin\\Varsel";

TEST_F(UserStoreTest, ValuesKeepTheirBytesAndType) {
  char buffer[32];
  int length = -1;
  platform::UserValueType type = platform::UserValueType::kString;
  EXPECT_FALSE(platform::ReadUserValue(kKey, "CommPort", buffer, sizeof buffer, &length, &type));
  EXPECT_EQ(type, platform::UserValueType::kNone);

  ASSERT_TRUE(platform::WriteUserValue(kKey, "CommPort", platform::UserValueType::kString, "COM3", 5));
  ASSERT_TRUE(platform::ReadUserValue(kKey, "CommPort", buffer, sizeof buffer, &length, &type));
  EXPECT_EQ(type, platform::UserValueType::kString);
  ASSERT_EQ(length, 5);
  EXPECT_EQ(std::memcmp(buffer, "COM3", 5), 0);

  const uint32_t number = 0x01020304;
  ASSERT_TRUE(platform::WriteUserValue(kKey, "Rate", platform::UserValueType::kNumber, &number, 4));
  uint32_t back = 0;
  ASSERT_TRUE(platform::ReadUserValue(kKey, "Rate", reinterpret_cast<char*>(&back), 4, &length, &type));
  EXPECT_EQ(type, platform::UserValueType::kNumber);
  EXPECT_EQ(back, number);

  // Replacing keeps one value; a buffer too small is refused.
  ASSERT_TRUE(platform::WriteUserValue(kKey, "CommPort", platform::UserValueType::kString, "COM12", 6));
  EXPECT_FALSE(platform::ReadUserValue(kKey, "CommPort", buffer, 3, &length, &type));
  ASSERT_TRUE(platform::ReadUserValue(kKey, "CommPort", buffer, sizeof buffer, &length, &type));
  EXPECT_STREQ(buffer, "COM12");

  // Names cannot climb out of the store.
  ASSERT_TRUE(platform::WriteUserValue("..\\..", "../x", platform::UserValueType::kString, "v", 1));
  EXPECT_NE(access((folder_ + "/quillon").c_str(), F_OK), -1);
  EXPECT_EQ(access((folder_ + "/x").c_str(), F_OK), -1);

  EXPECT_TRUE(platform::DeleteUserValue(kKey, "CommPort"));
  EXPECT_FALSE(platform::ReadUserValue(kKey, "CommPort", buffer, sizeof buffer, &length, &type));
  EXPECT_FALSE(platform::DeleteUserValue(kKey, "CommPort"));
}

TEST(ErrorCodeTest, SystemFailuresMapToTheCodesTheProgramTests) {
  EXPECT_LT(platform::OpenFile("/no/such/file", platform::OpenMode::kRead), 0);
  EXPECT_EQ(platform::LastErrorCode(), 2);
  char text[256];
  EXPECT_GT(platform::ErrorText(platform::LastErrorCode(), text, sizeof text), 0);

  const std::string path = ::testing::TempDir() + "error_code_" + std::to_string(getpid());
  const int descriptor = platform::OpenFile(path.c_str(), platform::OpenMode::kReadWriteNew);
  ASSERT_GE(descriptor, 0);
  platform::CloseFile(descriptor);
  EXPECT_LT(platform::OpenFile(path.c_str(), platform::OpenMode::kReadWriteNew), 0);
  EXPECT_EQ(platform::LastErrorCode(), 80);
  unlink(path.c_str());

  platform::SetLastErrorCode(87);
  EXPECT_EQ(platform::LastErrorCode(), 87);
  EXPECT_GT(platform::ErrorText(87, text, sizeof text), 0);
  EXPECT_EQ(platform::ErrorText(123456, text, sizeof text), 0);
}

TEST(ErrorCodeTest, EveryCodeTheProgramSetsHasAText) {
  // Set directly by the port layer (50 a query the device does not support,
  // 995 an aborted write): a trace of "Error: " with nothing after it tells
  // the user nothing.
  const int codes[] = {2, 3, 4, 5, 31, 32, 50, 80, 87, 112, 206, 995};
  char general[256];
  ASSERT_GT(platform::ErrorText(31, general, sizeof general), 0);
  for (int code : codes) {
    platform::SetLastErrorCode(code);
    EXPECT_EQ(platform::LastErrorCode(), code);
    char text[256];
    EXPECT_GT(platform::ErrorText(code, text, sizeof text), 0) << code;
    if (code != 31) {
      EXPECT_STRNE(text, general) << code;
    }
  }
}

TEST(EnvironmentTest, SetValuesReachThisProcessAndItsChildren) {
  constexpr const char* kName = "QUILLON_PLATFORM_TEST_VALUE";
  ASSERT_TRUE(platform::SetEnvironment(kName, "first"));
  ASSERT_TRUE(platform::SetEnvironment(kName, "line 3"));
  ASSERT_NE(platform::Environment(kName), nullptr);
  EXPECT_STREQ(platform::Environment(kName), "line 3");
  char sh[] = "sh", c[] = "-c", check[] = "test \"$QUILLON_PLATFORM_TEST_VALUE\" = 'line 3'";
  char* const seen[] = {sh, c, check, nullptr};
  EXPECT_EQ(platform::RunProgram("sh", seen), 0);

  ASSERT_TRUE(platform::SetEnvironment(kName, nullptr));
  EXPECT_EQ(platform::Environment(kName), nullptr);
  char gone[] = "test -z \"${QUILLON_PLATFORM_TEST_VALUE+set}\"";
  char* const unset[] = {sh, c, gone, nullptr};
  EXPECT_EQ(platform::RunProgram("sh", unset), 0);
  // Removing what is not there is no failure.
  EXPECT_TRUE(platform::SetEnvironment(kName, nullptr));
}

TEST(EnvironmentTest, NamesTheSystemCannotHoldAreRefused) {
  for (const char* name : {"", "A=B"}) {
    platform::SetLastErrorCode(0);
    EXPECT_FALSE(platform::SetEnvironment(name, "v")) << name;
    EXPECT_EQ(platform::LastErrorCode(), 87) << name;
  }
  EXPECT_FALSE(platform::SetEnvironment(nullptr, "v"));
  EXPECT_EQ(platform::Environment("A"), nullptr);
}

}  // namespace

namespace {

// Standard output sent into a pipe for the length of a case, so that what
// the console really wrote can be read back.
class HeldConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::FlushConsole();
    ASSERT_EQ(pipe(pipe_), 0);
    saved_ = dup(STDOUT_FILENO);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(dup2(pipe_[1], STDOUT_FILENO), STDOUT_FILENO);
  }
  void TearDown() override {
    platform::FlushConsole();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  // What has reached the pipe so far.
  std::string Written() {
    std::string text;
    char buffer[256];
    for (;;) {
      struct pollfd look = {pipe_[0], POLLIN, 0};
      if (poll(&look, 1, 0) <= 0) return text;
      const ssize_t n = read(pipe_[0], buffer, sizeof buffer);
      if (n <= 0) return text;
      text.append(buffer, size_t(n));
    }
  }
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(HeldConsoleTest, OutputIsHeldUntilTheProgramWaits) {
  platform::WriteConsole("Reading ", 8);
  platform::WriteConsole("file", 4);
  EXPECT_EQ(Written(), "");
  const int dueMs = platform::FlushConsoleWhenDue();
  EXPECT_GE(dueMs, 0);
  EXPECT_LE(dueMs, platform::kConsoleHoldMs);

  // Each way the program waits or hands the screen over writes it first.
  platform::SleepMs(1);
  EXPECT_EQ(Written(), "Reading file");
  platform::WriteConsole("prompt? ", 8);
  platform::ConsoleReadKeyEchoWithin(0);  // whatever standard input holds
  EXPECT_EQ(Written(), "prompt? ");
  platform::WriteConsole("a", 1);
  platform::FlushConsole();
  EXPECT_EQ(Written(), "a");
  EXPECT_EQ(platform::FlushConsoleWhenDue(), -1);  // nothing held
}

TEST_F(HeldConsoleTest, OutputLargerThanTheHoldArrivesWholeAndInOrder) {
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    expected += "\r\nFIFO " + std::to_string(i % 8) + " complete";
    if (i == 1500) expected += std::string(40000, 'x');
  }
  expected += "end";
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while (got.size() < expected.size() && (n = read(pipe_[0], buffer, sizeof buffer)) > 0) {
      got.append(buffer, size_t(n));
    }
  });
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "\r\nFIFO " + std::to_string(i % 8) + " complete";
    platform::WriteConsole(line.data(), int(line.size()));
    if (i == 1500) {
      const std::string big(40000, 'x');
      platform::WriteConsole(big.data(), int(big.size()));
    }
  }
  platform::WriteConsole("end", 3);
  platform::FlushConsole();
  reader.join();
  EXPECT_EQ(got, expected);
}

TEST_F(HeldConsoleTest, ErrorTextComesAfterTheConsoleLinesBeforeIt) {
  // Standard error into the same pipe, as on a terminal.
  const int savedError = dup(STDERR_FILENO);
  ASSERT_EQ(dup2(pipe_[1], STDERR_FILENO), STDERR_FILENO);
  platform::WriteConsole("Searching\r\n", 11);
  platform::WriteStandardError("quillon: failed\n", 16);
  dup2(savedError, STDERR_FILENO);
  close(savedError);
  EXPECT_EQ(Written(), "Searching\r\nquillon: failed\n");
}

TEST_F(HeldConsoleTest, HeldOutputIsWrittenWhenTheProcessExits) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::WriteConsole("-- stopped\r\n", 12);
    std::exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Written(), "-- stopped\r\n");
}

}  // namespace
