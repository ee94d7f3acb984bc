// Parameter file cases that need the system's file size limit.
#include "config/ParameterFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"

namespace {

// Files may not grow past a few bytes: writes are cut as on a full disk.
void LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(ParameterFileLimitTest, AFirstWriteThatCannotBeFinishedLeavesNoFile) {
  TempFolder folder;
  const std::string path = folder / "job.ini";
  EXPECT_EXIT(
      {
        LimitFileSize(4096);
        const std::string message(10000, 'm');
        WriteKey(DynamicString(path.c_str()), DynamicString("Message"),
                 DynamicString(message.c_str()));
      },
      ::testing::ExitedWithCode(1), "Fatal error");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
