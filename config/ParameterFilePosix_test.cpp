// Parameter file cases that need POSIX facilities: the file size limit and
// symbolic links.
#include "config/ParameterFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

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

TEST(ParameterFileLimitTest, AWorkFileThatCannotBeWrittenWholeIsNeverPutInPlace) {
  // Every write past 4096 bytes fails as on a full disk. A file smaller
  // than the write buffer is written only at the close; a large one fills
  // whole blocks first.
  const std::string small = "A=" + std::string(5000, 'a') + "\r\nK=old\r\n";
  const std::string large = "Blob=" + std::string(100000, 'b') + "\r\nK=old\r\n";
  for (const std::string& before : {small, large}) {
    TempFolder folder;
    const std::string path = folder / "job.ini";
    WriteWholeFile(path, before);
    EXPECT_EXIT(
        {
          LimitFileSize(4096);
          WriteKey(DynamicString(path.c_str()), DynamicString("K"), DynamicString("new"));
        },
        ::testing::ExitedWithCode(1), "Fatal error");
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".000"));
  }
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

TEST(ParameterFileLinkTest, AWorkFileNameTakenByALinkNeverWritesThroughIt) {
  // Someone who may write in the parameter file's folder puts a link where
  // the work file goes: the rewrite must not land in the link's target.
  struct Case {
    const char* what;
    bool targetExists;
  };
  const Case cases[] = {{"a link to a file holding data", true},
                        {"a link to no file yet", false}};
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder / "job.ini";
    const std::string target = folder / "victim.txt";
    WriteWholeFile(path, "Brakken=1\r\nSerialNo=7\r\n");
    if (c.targetExists) WriteWholeFile(target, "precious\n");
    std::filesystem::create_symlink(target, path + ".000");
    WriteKey(DynamicString(path.c_str()), DynamicString("Message"), DynamicString("failed"));
    if (c.targetExists) {
      EXPECT_EQ(ReadWholeFile(target), "precious\n") << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
    }
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << c.what;
    EXPECT_EQ(ReadWholeFile(path), "Brakken=1\r\nSerialNo=7\r\nMessage=failed\r\n") << c.what;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".000")))
        << c.what;
  }
}

TEST(ParameterFileAccessTest, ARewriteGrantsNoOneMoreThanTheFileDid) {
  // The file may hold the unit's secret keys: a rewrite must not open it
  // to the group or to everyone. Its owner may always write it.
  struct Case {
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {{0600, 0600}, {0640, 0640}, {0604, 0604},
                        {0644, 0644}, {0660, 0640}, {0400, 0600}};
  const mode_t kept = umask(022);
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder / "job.ini";
    WriteWholeFile(path, "EncryptedSecretKeys=00112233\r\n");
    chmod(path.c_str(), c.before);
    WriteKey(DynamicString(path.c_str()), DynamicString("Message"), DynamicString("failed"));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, c.after) << std::oct << c.before;
    EXPECT_EQ(ReadWholeFile(path), "EncryptedSecretKeys=00112233\r\nMessage=failed\r\n");
  }
  umask(kept);
}

}  // namespace
