#include "config/ParameterFile.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/FatalError.h"
#include "runtime/Files.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"

namespace {

enum class Step { kByte, kLineEnd, kFileEnd };

using platform::kFileNotFound;
using platform::kPathNotFound;

// The bytes of a parameter file, line by line. A line ends at CR; an LF
// right after a CR belongs to that line end, a lone LF ends a line too, so
// files written with LF ends keep their lines apart when rewritten. Lines
// are never cut: a rewrite carries a long line through whole.
class LineReader {
 public:
  explicit LineReader(BufferedFile*& file) : file_(file) {}

  Step Next(uint8_t& byte) {
    for (;;) {
      uint8_t b = BufferedReadByte(file_);
      if (BufferedAtEnd(file_)) {
        if (inLine_) {  // a final line without CR still counts
          inLine_ = false;
          return Step::kLineEnd;
        }
        return Step::kFileEnd;
      }
      bool afterCr = afterCr_;
      afterCr_ = b == '\r';
      if (b == '\n' && afterCr) continue;
      if (b == '\r' || b == '\n') {
        inLine_ = false;
        return Step::kLineEnd;
      }
      inLine_ = true;
      byte = b;
      return Step::kByte;
    }
  }

  void SkipRestOfLine() {
    uint8_t b;
    while (Next(b) == Step::kByte) {
    }
  }

 private:
  BufferedFile*& file_;
  bool afterCr_ = false;
  bool inLine_ = false;
};

struct LineStart {
  bool present = false;  // false: the file has no more lines
  bool match = false;    // the line's key is the key
  bool ended = false;    // the line end has been read already
};

// Reads the start of a line, as far as needed to tell whether its key (the
// text before its first "=", or the whole line) is `key`. The bytes read are
// left in `start`, except the "=" after a matching key.
LineStart ReadLineStart(LineReader& reader, const DynamicString& key,
                        std::string& start) {
  const char* k = key.Chars();
  const size_t n = static_cast<size_t>(key.Length());
  // A key holding "=" can never be a line's key.
  const bool usable = std::memchr(k, '=', n) == nullptr;
  start.clear();
  for (;;) {
    uint8_t b = 0;
    Step step = reader.Next(b);
    if (step == Step::kFileEnd) return {};
    if (step == Step::kLineEnd) {
      return {true, usable && start.size() == n, true};
    }
    if (usable && start.size() == n && b == '=') return {true, true, false};
    start.push_back(static_cast<char>(b));
    if (!usable || start.size() > n ||
        static_cast<char>(b) != k[start.size() - 1]) {
      return {true, false, false};
    }
  }
}

void WriteBytes(BufferedFile*& file, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    BufferedWriteByte(file, static_cast<uint8_t>(bytes[i]));
  }
}

// key "=" value CR LF. Line ends inside the value would split it into lines
// of their own (and could forge other keys), so they are written as blanks.
void WriteKeyLine(BufferedFile*& file, const DynamicString& key,
                  const DynamicString& value) {
  WriteBytes(file, key.Chars(), static_cast<size_t>(key.Length()));
  BufferedWriteByte(file, '=');
  const char* v = value.Chars();
  for (int i = 0; i < value.Length(); ++i) {
    uint8_t b = static_cast<uint8_t>(v[i]);
    BufferedWriteByte(file, b == '\r' || b == '\n' ? ' ' : b);
  }
  WriteBytes(file, "\r\n", 2);
}

// Copies the rest of a line that is not the key's.
void CopyLine(LineReader& reader, BufferedFile*& out, const std::string& start,
              bool ended) {
  WriteBytes(out, start.data(), start.size());
  if (!ended) {
    uint8_t b = 0;
    while (reader.Next(b) == Step::kByte) BufferedWriteByte(out, b);
  }
  WriteBytes(out, "\r\n", 2);
}

[[noreturn]] void ParameterFileLocked(const DynamicString& fileName) {
  WriteText(Screen, "INI File is locked: ");
  WriteString(Screen, fileName);
  WriteText(Screen, "\r\n");
  ExitProgram(1);
}

// The work file is made afresh: one left behind is removed first, and the
// new one is created exclusively, so a link planted under its name is
// removed, never written through.
bool CreateWorkFile(BufferedFile*& out, const DynamicString& workName) {
  RemoveFile(workName);
  BufferRawWrites(out, CreateRaw(workName, false), workName);
  return out != nullptr;
}

std::filesystem::path PathOf(const DynamicString& name) {
  std::string path(name.Chars(), static_cast<size_t>(name.Length()));
  for (char& c : path) {
    if (c == '\\') c = '/';  // as the file layer names it
  }
  return path;
}

// The file may hold the unit's secret keys: the work file, still empty,
// grants the group and everyone no more than the parameter file did. Its
// owner keeps every right, as the replace needs it.
void GrantNoMoreThan(const DynamicString& fileName, const DynamicString& workName) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::perms before = fs::status(PathOf(fileName), error).permissions();
  if (error || before == fs::perms::unknown) return;
  const fs::path work = PathOf(workName);
  const fs::perms made = fs::status(work, error).permissions();
  if (error || made == fs::perms::unknown) return;
  const fs::perms kept = made & (before | fs::perms::owner_all);
  if (kept != made) fs::permissions(work, kept, fs::perm_options::replace, error);
}

// Puts the work file in the parameter file's place. A rename over the old
// file replaces it in one step where the system allows it; otherwise the
// old file is deleted first.
bool ReplaceWithWorkFile(const DynamicString& fileName,
                         const DynamicString& workName) {
  if (RenameFile(workName, fileName)) return true;
  if (!RemoveFile(fileName)) return false;
  return RenameFile(workName, fileName);
}

// Whether the name leads to no file at all. A name whose file cannot be
// looked at (a loop of links, a folder that may not be searched) is not a
// missing file: reading it as empty would silently turn its keys off.
bool ParameterFileMissing(const DynamicString& fileName) {
  if (FileExists(fileName)) return false;
  if (fileName.IsEmpty()) return true;
  const int code = LastErrorCode();
  return code == kFileNotFound || code == kPathNotFound;
}

}  // namespace

DynamicString ParameterWorkFileName(const DynamicString& fileName) {
  return ConcatStrings(fileName, DynamicString::Literal(".000"));
}

DynamicString ReadKey(const DynamicString& fileName, const DynamicString& key) {
  if (ParameterFileMissing(fileName)) return DynamicString();
  BufferedFile* file = nullptr;
  if (OpenBufferedRead(file, fileName) != 0) FileErrorExit();
  LineReader reader(file);
  DynamicString value;
  std::string start;
  for (;;) {
    LineStart line = ReadLineStart(reader, key, start);
    if (!line.present) break;
    if (!line.match) {
      if (!line.ended) reader.SkipRestOfLine();
      continue;
    }
    if (!line.ended) {
      // The value as far as the line reader's limit reaches.
      const int room = kMaxLineLength - key.Length() - 1;
      std::string text;
      uint8_t b = 0;
      while (reader.Next(b) == Step::kByte) {
        if (static_cast<int>(text.size()) < room) {
          text.push_back(static_cast<char>(b));
        }
      }
      value = StringFromChars(text.data(), static_cast<int>(text.size()));
    }
    break;
  }
  // A read that failed stopped the lines early: the key may stand further
  // on, and "not there" would be a wrong answer.
  if (BufferedReadFailed(file)) FileErrorExit();
  CloseBuffered(file);
  return value;
}

bool ReadBoolKey(const DynamicString& fileName, const DynamicString& key) {
  DynamicString value = ReadKey(fileName, key);
  if (value.Length() == 1 && value.Chars()[0] == '1') return true;
  DynamicString upper = UpperCase(value);
  return upper.Length() == 4 && std::memcmp(upper.Chars(), "TRUE", 4) == 0;
}

int32_t ReadIntKey(const DynamicString& fileName, const DynamicString& key) {
  DynamicString value = ReadKey(fileName, key);
  InputSource source = StringSource(&value);
  return ReadInt(source);
}

bool ReadIntKeyWithin(const DynamicString& fileName, const DynamicString& key,
                      int32_t low, int32_t high, int32_t* value) {
  DynamicString text = ReadKey(fileName, key);
  InputSource source = StringSource(&text);
  return ReadIntWithin(source, low, high, value) >= 0;
}

void WriteKey(const DynamicString& fileName, const DynamicString& key,
              const DynamicString& value) {
  if (IsSpecialFile(fileName)) {
    // A device or a pipe would be replaced by a plain file: leave it be.
    WriteText(Screen, "Not a parameter file, left as it was: ");
    WriteString(Screen, fileName);
    WriteText(Screen, "\r\n");
    return;
  }
  if (!FileExists(fileName)) {
    BufferedFile* out = nullptr;
    if (CreateBufferedWrite(out, fileName) != 0) FileErrorExit();
    WriteKeyLine(out, key, value);
    if (!CloseBufferedChecked(out)) {
      // A cut line would be taken for the whole value: no file is better.
      RemoveFile(fileName);
      FileErrorExit();
    }
    return;
  }
  BufferedFile* in = nullptr;
  if (OpenBufferedRead(in, fileName) != 0) FileErrorExit();
  const DynamicString workName = ParameterWorkFileName(fileName);
  BufferedFile* out = nullptr;
  if (!CreateWorkFile(out, workName)) {
    CloseBuffered(in);
    FileErrorExit();
  }
  GrantNoMoreThan(fileName, workName);
  LineReader reader(in);
  std::string start;
  bool matched = false;
  for (;;) {
    LineStart line = ReadLineStart(reader, key, start);
    if (!line.present) break;
    if (line.match) {
      if (!line.ended) reader.SkipRestOfLine();
      WriteKeyLine(out, key, value);
      matched = true;
    } else {
      CopyLine(reader, out, start, line.ended);
    }
  }
  if (!matched) WriteKeyLine(out, key, value);
  const bool readWhole = CloseBufferedChecked(in);
  const bool writtenWhole = CloseBufferedChecked(out);
  if (!readWhole || !writtenWhole) {
    // A short copy must never take the file's place: the lines it lacks
    // would be lost for good.
    RemoveFile(workName);
    FileErrorExit();
  }
  if (!ReplaceWithWorkFile(fileName, workName)) ParameterFileLocked(fileName);
}
