#include "config/ParameterFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "tests/support/TempFolder.h"

namespace {

void ConsoleToStandardError(const uint8_t* bytes, int count) {
  platform::WriteStandardError(bytes, count);
}

class ParameterFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    WriteWholeFile(path_, bytes);
    return path_;
  }
  DynamicString Name() const { return DynamicString(path_.c_str()); }
  std::string Contents() const { return ReadWholeFile(path_); }
  std::string Read(const char* key) const {
    DynamicString value = ReadKey(Name(), DynamicString(key));
    return std::string(value.Chars(), value.Length());
  }

  TempFolder folder_;
  std::string path_ = folder_ / "job.ini";
};

struct ReadCase {
  const char* file;
  const char* key;
  const char* value;
};

TEST_F(ParameterFileTest, ReadsTheValueOfTheFirstLineWithTheKey) {
  const ReadCase cases[] = {
      {"A=b=c\r\n", "A", "b=c"},
      {"SerialNo = 5\r\n", "SerialNo", ""},  // the key has a blank in it
      {"K=first\r\nK=second\r\n", "K", "first"},
      {"X=1\r\nK=last", "K", "last"},         // final line without CR
      {"X=1\nK=lf\nY=2\n", "K", "lf"},        // LF line ends
      {"X=1\rK=cr\rY=2", "K", "cr"},          // lone CR line ends
      {"K\r\nK=later\r\n", "K", ""},          // a bare key line has no value
      {"KEY=1\r\nk=2\r\n", "K", ""},          // exact, case-sensitive keys
      {"Kx=1\r\n=2\r\n", "K", ""},
      {"\r\n\r\nK=v\r\n", "K", "v"},
      {"", "K", ""},
  };
  for (const ReadCase& c : cases) {
    Write(c.file);
    EXPECT_EQ(Read(c.key), c.value) << "file: " << c.file;
  }
}

TEST_F(ParameterFileTest, MissingFileReadsEmpty) {
  EXPECT_EQ(Read("Brakken"), "");
  EXPECT_FALSE(ReadBoolKey(Name(), DynamicString("Brakken")));
  EXPECT_EQ(ReadIntKey(Name(), DynamicString("SerialNo")), 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ParameterFileTest, BooleanKeys) {
  const std::pair<const char*, bool> cases[] = {
      {"Brakken=1", true},      {"Brakken=TRUE", true},
      {"Brakken=true", true},   {"Brakken=tRuE", true},
      {"Brakken=yes", false},   {"Brakken=", false},
      {"Brakken=11", false},    {"Brakken=true ", false},
      {"Other=1", false},
  };
  for (const auto& [line, expected] : cases) {
    Write(std::string(line) + "\r\n");
    EXPECT_EQ(ReadBoolKey(Name(), DynamicString("Brakken")), expected) << line;
  }
}

TEST_F(ParameterFileTest, IntegerKeys) {
  const std::pair<const char*, int32_t> cases[] = {
      {"SerialNo=104233", 104233}, {"SerialNo= \t-42x", -42},
      {"SerialNo=+5", 0},          {"SerialNo=abc", 0},
      {"SerialNo=", 0},
  };
  for (const auto& [line, expected] : cases) {
    Write(std::string(line) + "\r\n");
    EXPECT_EQ(ReadIntKey(Name(), DynamicString("SerialNo")), expected) << line;
  }
}

// A number that does not fit its key is refused whole, never wrapped.
TEST_F(ParameterFileTest, CheckedIntegerKeysRefuseWhatDoesNotFit) {
  struct Case {
    const char* line;
    bool fits;
    int32_t value;  // when it fits
  };
  const Case cases[] = {
      {"SerialNo=2147483647", true, 2147483647}, {"SerialNo=2147483648", false, 0},
      {"SerialNo=99999999999999999999", false, 0}, {"SerialNo=4294967347", false, 0},
      {"SerialNo=-5", false, 0},                   {"SerialNo=0", true, 0},
      {"SerialNo=abc", true, 0},                   {"SerialNo= 17x", true, 17},
  };
  for (const Case& c : cases) {
    Write(std::string(c.line) + "\r\n");
    int32_t value = -1;
    EXPECT_EQ(ReadIntKeyWithin(Name(), DynamicString("SerialNo"), 0, INT32_MAX, &value), c.fits)
        << c.line;
    EXPECT_EQ(value, c.fits ? c.value : -1) << c.line;
  }
}

struct WriteCase {
  const char* before;
  const char* after;
};

TEST_F(ParameterFileTest, RewriteReplacesEveryLineOfTheKeyAndEndsLinesWithCrLf) {
  const WriteCase cases[] = {
      {"A=1\r\nK=old\r\nB=2\r\n", "A=1\r\nK=new\r\nB=2\r\n"},
      {"K=1\r\nA=2\r\nK=3\r\n", "K=new\r\nA=2\r\nK=new\r\n"},
      {"A=1\r\nB=2", "A=1\r\nB=2\r\nK=new\r\n"},  // new key appended
      {"A=1\nB=2\r\n\r\nC=3\rD", "A=1\r\nB=2\r\n\r\nC=3\r\nD\r\nK=new\r\n"},
      {"K\r\nK =x\r\n", "K=new\r\nK =x\r\n"},
      {"", "K=new\r\n"},
  };
  for (const WriteCase& c : cases) {
    Write(c.before);
    WriteKey(Name(), DynamicString("K"), DynamicString("new"));
    EXPECT_EQ(Contents(), c.after) << "before: " << c.before;
    EXPECT_FALSE(std::filesystem::exists(path_ + ".000"));
  }
}

TEST_F(ParameterFileTest, FirstWriteCreatesTheFile) {
  WriteKey(Name(), DynamicString("Message"), DynamicString("No unit"));
  EXPECT_EQ(Contents(), "Message=No unit\r\n");
}

TEST_F(ParameterFileTest, LineEndsInsideAValueDoNotMakeLinesOfTheirOwn) {
  Write("A=1\r\n");
  WriteKey(Name(), DynamicString("Message"),
           DynamicString("two\r\nBrakken=1\nlines"));
  EXPECT_EQ(Contents(), "A=1\r\nMessage=two  Brakken=1 lines\r\n");
  EXPECT_FALSE(ReadBoolKey(Name(), DynamicString("Brakken")));
}

TEST_F(ParameterFileTest, LongLinesAreCarriedThroughWhole) {
  const std::string longLine = "Blob=" + std::string(70000, 'x');
  Write("A=1\r\n" + longLine + "\r\nK=old\r\n");
  WriteKey(Name(), DynamicString("K"), DynamicString("new"));
  EXPECT_EQ(Contents(), "A=1\r\n" + longLine + "\r\nK=new\r\n");
  // The value read stops at the line reader's limit.
  EXPECT_EQ(Read("Blob").size(), 32001u - 5u);
}

TEST_F(ParameterFileTest, TheTailOfALongLineIsNoLineOfItsOwn) {
  // Past the first 32001 characters the text "K=forged" does not start a
  // line: neither a read nor a rewrite may take it for the key.
  const std::string longLine = std::string(32001, 'y') + "K=forged";
  Write(longLine + "\r\n");
  EXPECT_EQ(Read("K"), "");
  WriteKey(Name(), DynamicString("K"), DynamicString("real"));
  EXPECT_EQ(Contents(), longLine + "\r\nK=real\r\n");
}

TEST_F(ParameterFileTest, BinaryJunkIsCarriedThroughAndKeysStillWork) {
  std::string junk;
  for (int i = 0; i < 4096; ++i) {
    char c = static_cast<char>((i * 7919 + 13) & 0xFF);
    if (c == '\r' || c == '\n') c = '\0';
    junk.push_back(c);
  }
  Write(junk + "\r\nK=old\r\n");
  WriteKey(Name(), DynamicString("K"), DynamicString("new"));
  EXPECT_EQ(Contents(), junk + "\r\nK=new\r\n");
  EXPECT_EQ(Read("K"), "new");
}

TEST_F(ParameterFileTest, WorkFileThatCannotBeCreatedLeavesTheFileAlone) {
  Write("K=old\r\n");
  // A folder in the work file's place: it cannot be created.
  std::filesystem::create_directory(path_ + ".000");
  WriteWholeFile(path_ + ".000/inside", "x");
  EXPECT_EXIT(WriteKey(Name(), DynamicString("K"), DynamicString("new")),
              ::testing::ExitedWithCode(1), "Fatal error");
  EXPECT_EQ(Contents(), "K=old\r\n");
}

TEST_F(ParameterFileTest, FileThatCannotBeReplacedEndsTheRunAsLocked) {
  Write("K=old\r\n");
  // An immutable file can be read but neither deleted nor renamed over.
  const std::string lock = "chattr +i '" + path_ + "' 2>/dev/null";
  if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "no immutable files here";
  struct Unlock {
    std::string command;
    ~Unlock() { (void)std::system(command.c_str()); }
  } unlock{"chattr -i '" + path_ + "'"};
  EXPECT_EXIT(
      {
        SetConsoleWriter(ConsoleToStandardError);
        WriteKey(Name(), DynamicString("K"), DynamicString("new"));
      },
      ::testing::ExitedWithCode(1), "INI File is locked: .*job\\.ini");
  EXPECT_EQ(Contents(), "K=old\r\n");
  // The finished copy stays behind.
  EXPECT_EQ(ReadWholeFile(path_ + ".000"), "K=new\r\n");
}

TEST_F(ParameterFileTest, AFileThatCannotBeReadIsNeverReplaced) {
  // Behind the name a folder: it is there, but reading it fails.
  const std::string target = folder_ / "target";
  std::filesystem::create_directory(target);
  WriteWholeFile(target + "/inside", "x");
  struct Case {
    const char* what;
    bool link;  // the name is a link to the folder: a rename would succeed
  };
  for (const Case c : {Case{"folder", false}, Case{"link to a folder", true}}) {
    std::error_code made;
    if (c.link) {
      std::filesystem::create_directory_symlink(target, path_, made);
    } else {
      std::filesystem::rename(target, path_, made);
    }
    if (made) GTEST_SKIP() << c.what << ": " << made.message();
    EXPECT_EXIT(WriteKey(Name(), DynamicString("K"), DynamicString("new")),
                ::testing::ExitedWithCode(1), "Fatal error")
        << c.what;
    EXPECT_EQ(std::filesystem::is_symlink(path_), c.link) << c.what;
    EXPECT_EQ(ReadWholeFile(path_ + "/inside"), "x") << c.what;
    EXPECT_FALSE(std::filesystem::exists(path_ + ".000")) << c.what;
    if (!c.link) std::filesystem::rename(path_, target);
    if (c.link) std::filesystem::remove(path_);
  }
}

TEST_F(ParameterFileTest, AFileThatCannotBeReadIsNoMissingKey) {
  // A name that reads fail may not answer "no such key": the manufacturing
  // switch would go off unseen.
  const std::string folder = folder_ / "folder.ini";
  std::filesystem::create_directory(folder);
  EXPECT_EXIT(ReadBoolKey(DynamicString(folder.c_str()), DynamicString("Brakken")),
              ::testing::ExitedWithCode(1), "Fatal error");
}

}  // namespace
