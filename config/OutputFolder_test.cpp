#include "config/OutputFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string Text(const DynamicString& s) { return std::string(s.Chars(), s.Length()); }

// A program folder of the case's own and a state folder that does not exist
// yet (named for both systems: the other one's variable is ignored).
class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder_.Path() / "bin");
    SetState((folder_ / "state").c_str());
  }
  void TearDown() override { SetState(nullptr); }
  static void SetState(const char* folder) {
    platform::SetEnvironment("XDG_STATE_HOME", folder);
    platform::SetEnvironment("LOCALAPPDATA", folder);
  }
  DynamicString Program() const { return DynamicString((folder_ / "bin/quillon").c_str()); }

  TempFolder folder_;
};

TEST_F(OutputFolderTest, FolderBesideAWritableProgramIsMadeThere) {
  EXPECT_EQ(fs::path(Text(OutputFolderOf(Program(), "LogFiles"))), folder_.Path() / "bin/LogFiles");
  EXPECT_TRUE(fs::is_directory(folder_.Path() / "bin/LogFiles"));
  EXPECT_FALSE(fs::exists(folder_.Path() / "state"));
}

TEST_F(OutputFolderTest, FolderThatCannotBeMadeBesideTheProgramGoesToTheStateFolder) {
  // A plain file in the way stands for a folder the user may not write.
  WriteWholeFile(folder_ / "bin/VarselLogFiles", "in the way");
  const fs::path chosen = Text(OutputFolderOf(Program(), "VarselLogFiles"));
  EXPECT_EQ(chosen, folder_.Path() / "state" / "quillon" / "VarselLogFiles");
  EXPECT_TRUE(fs::is_directory(chosen));
}

TEST_F(OutputFolderTest, WithoutAStateFolderTheFolderBesideTheProgramStands) {
  SetState(nullptr);
  const char* home = platform::Environment("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  platform::SetEnvironment("HOME", nullptr);
  WriteWholeFile(folder_ / "bin/LogFiles", "in the way");
  const fs::path chosen = Text(OutputFolderOf(Program(), "LogFiles"));
  if (!savedHome.empty()) platform::SetEnvironment("HOME", savedHome.c_str());
  EXPECT_EQ(chosen, folder_.Path() / "bin/LogFiles");
}

// An installed copy (a system prefix, or ~/.local/bin) keeps its folders
// in the state folder even where its own folder takes files (root in
// /usr/local/bin, a user in ~/.local/bin); nothing is made beside it.
TEST_F(OutputFolderTest, InstalledCopyKeepsNothingBesideItselfEvenWhereItCouldWrite) {
  if (platform::SlashIsOptionPrefix()) GTEST_SKIP() << "Windows has no system prefixes";
  const char* home = platform::Environment("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  platform::SetEnvironment("HOME", (folder_ / "home").c_str());
  fs::create_directories(folder_.Path() / "home/.local/bin");
  const std::string programs[] = {"/usr/bin/quillon", "/usr/local/bin/quillon",
                                  folder_ / "home/.local/bin/quillon"};
  for (const std::string& program : programs) {
    const fs::path beside = fs::path(program).parent_path() / "VarselLogFiles";
    const bool there = fs::exists(beside);
    const fs::path chosen = Text(OutputFolderOf(DynamicString(program.c_str()), "VarselLogFiles"));
    EXPECT_EQ(chosen, folder_.Path() / "state" / "quillon" / "VarselLogFiles") << program;
    if (!there) {
      EXPECT_FALSE(fs::exists(beside)) << program;
    }
  }
  platform::SetEnvironment("HOME", savedHome.empty() ? nullptr : savedHome.c_str());
}

}  // namespace
