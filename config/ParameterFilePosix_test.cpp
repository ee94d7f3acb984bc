// Parameter file cases that need POSIX facilities: the file size limit and
// symbolic links.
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

TEST(ParameterFileLinkTest, ANameThatCannotBeLookedAtIsNoMissingKey) {
  // A link to itself: neither read nor looked at, and no "no such key"
  // either, or the manufacturing switch would go off unseen.
  TempFolder folder;
  const std::string loop = folder / "loop.ini";
  std::filesystem::create_symlink("loop.ini", loop);
  EXPECT_EXIT(ReadBoolKey(DynamicString(loop.c_str()), DynamicString("Brakken")),
              ::testing::ExitedWithCode(1), "Fatal error");
}

TEST(ParameterFileLinkTest, ADeviceBehindTheNameIsNeverWrittenNorReplaced) {
  TempFolder folder;
  const std::string link = folder / "job.ini";
  std::filesystem::create_symlink("/dev/null", link);
  WriteKey(DynamicString(link.c_str()), DynamicString("Message"), DynamicString("failed"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_character_file(link));
  EXPECT_FALSE(std::filesystem::exists(link + ".000"));
}

}  // namespace
