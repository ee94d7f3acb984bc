// Files cases that need POSIX facilities in the test itself: a folder opened
// as a file, descriptors swapped under the reader, the full device and the
// shell.
#include "runtime/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "tests/support/TempFolder.h"

namespace {

std::string Text(const DynamicString& s) { return std::string(s.Chars(), s.Length()); }
DynamicString D(const std::string& s) { return StringFromChars(s.data(), static_cast<int>(s.size())); }

class FilesPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    SetConsoleWriter([](const uint8_t*, int) {});
  }
  void TearDown() override { ResetOutputState(); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + name;
    WriteWholeFile(path, bytes);
    return path;
  }
  TempFolder temp_;
  std::string folder_ = temp_.Path().string() + "/";
};

TEST(CommandPosixTest, RunsWithoutAShellAndAnswersTheExitCode) {
  EXPECT_EQ(RunCommand(DynamicString("/bin/sh -c \"exit 3\"")), 3);
  EXPECT_EQ(RunCommand(DynamicString("sh -c \"test $# -eq 2\" x \"a b\" c")), 0);
  EXPECT_EQ(RunCommand(DynamicString("true ; false")), 0) << "no shell reads the line";
}

TEST(CommandPosixTest, WordsReachTheProgramAsTheyStand) {
  // Blanks, quotes and a shell's separators inside a word neither split it
  // nor start anything.
  const DynamicString words[] = {DynamicString("sh"), DynamicString("-c"),
                                 DynamicString("test $# -eq 1 && test \"$1\" = 'a \"b\"; exit 7'"),
                                 DynamicString("x"), DynamicString("a \"b\"; exit 7")};
  EXPECT_EQ(RunWords(words, 5), 0);
  const DynamicString missing[] = {DynamicString("/no/such/program")};
  EXPECT_EQ(RunWords(missing, 1), -1);
  EXPECT_EQ(RunWords(words, 0), -1);
}

TEST_F(FilesPosixTest, AFailedReadStopsTheBytesButIsNoEndOfFile) {
  // The first block already fails: a folder cannot be read as a file.
  BufferedFile* in = nullptr;
  ASSERT_EQ(OpenBufferedRead(in, D(folder_)), 0);
  EXPECT_TRUE(BufferedAtEnd(in));
  EXPECT_TRUE(BufferedReadFailed(in));
  CloseBuffered(in);

  // A later block fails: the descriptor turns into one that cannot be read
  // once the first block is in the buffer.
  const std::string path = Write("data.bin", std::string(kBufferedFileSize + 10, 'd'));
  ASSERT_EQ(OpenBufferedRead(in, D(path)), 0);
  for (int i = 0; i < kBufferedFileSize; ++i) ASSERT_EQ(BufferedReadByte(in), 'd') << i;
  EXPECT_FALSE(BufferedReadFailed(in));
  const int unreadable = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(unreadable, 0);
  ASSERT_GE(dup2(unreadable, in->descriptor), 0);
  close(unreadable);
  LastFileError() = DynamicString();
  EXPECT_EQ(BufferedReadByte(in), 0);
  EXPECT_TRUE(BufferedAtEnd(in));
  EXPECT_TRUE(BufferedReadFailed(in));
  EXPECT_EQ(platform::LastErrorCode(), 5);
  EXPECT_FALSE(Text(LastFileError()).empty());
  // It stays failed; later reads deliver nothing.
  EXPECT_EQ(BufferedReadByte(in), 0);
  EXPECT_TRUE(BufferedReadFailed(in));
  CloseBuffered(in);
  EXPECT_FALSE(BufferedReadFailed(in));  // no file, no failure
}

TEST_F(FilesPosixTest, ACheckedCloseFailsForBytesThatNeverReachedTheFile) {
  BufferedFile* out = nullptr;
  BufferedFile* in = nullptr;
  // The full device fails every write as a full disk does. Bytes left for
  // the close, and a block that failed long before it, both count.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (int written : {1, kBufferedFileSize}) {
    ASSERT_EQ(CreateBufferedWrite(out, DynamicString("/dev/full")), 0);
    for (int i = 0; i < written; ++i) BufferedWriteByte(out, 'x');
    LastFileError() = DynamicString();
    platform::SetLastErrorCode(0);
    EXPECT_FALSE(CloseBufferedChecked(out)) << written;
    EXPECT_EQ(out, nullptr);
    if (written == 1) {
      EXPECT_EQ(platform::LastErrorCode(), 112);
      EXPECT_FALSE(Text(LastFileError()).empty());
    }
  }

  // Pieces given to a taken-over descriptor meet the failure at the first
  // block, and every piece after it does too.
  const int descriptor = CreateRaw(DynamicString("/dev/full"), true);
  ASSERT_GE(descriptor, 0);
  BufferRawWrites(out, descriptor, DynamicString("/dev/full"));
  const std::string piece(128, 'x');
  int accepted = 0;
  while (BufferedWrite(out, piece.data(), 128)) ++accepted;
  EXPECT_EQ(accepted, kBufferedFileSize / 128 - 1);
  EXPECT_TRUE(BufferedWriteFailed(out));
  EXPECT_FALSE(BufferedWrite(out, piece.data(), 1));
  EXPECT_FALSE(CloseBufferedChecked(out));

  // A file whose read failed was not used whole either.
  ASSERT_EQ(OpenBufferedRead(in, D(folder_)), 0);
  EXPECT_FALSE(CloseBufferedChecked(in));
}

}  // namespace
