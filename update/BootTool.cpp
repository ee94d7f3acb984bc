#include "update/BootTool.h"

#include <cctype>

#include "config/ParameterFile.h"
#include "runtime/FatalError.h"
#include "runtime/Files.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "serial/CommLink.h"

namespace {

constexpr int kMaxToolWords = kMaxCommandWords - 4;  // the path and the flags

// The temporary file that exists while the tool's flash programmer is read.
DynamicString& PendingOutput() {
  static DynamicString* name = new DynamicString();
  return *name;
}

DynamicString ParameterValue(const char* key) {
  const DynamicString& file = Settings().parameterFileName;
  if (file.IsEmpty()) return DynamicString();
  return ReadKey(file, DynamicString(key));
}

DynamicString InFolder(const DynamicString& folder, const char* name) {
  DynamicString path = WithFolderSeparator(folder);
  AppendText(path, DynamicString(name));
  return path;
}

bool NeedsQuotes(const DynamicString& word) {
  if (word.IsEmpty()) return true;
  for (int i = 0; i < word.Length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(word.Chars()[i]);
    if (!std::isalnum(c) && c != '-') return true;
  }
  return false;
}

bool ReadWholeFile(const DynamicString& name, uint8_t* buffer, uint32_t size, uint32_t& length) {
  const int file = OpenRaw(name);
  if (file < 0) return false;
  uint32_t got = 0;
  bool failed = false;
  while (got < size) {
    const uint32_t want = size - got < 65536 ? size - got : 65536;
    const int n = ReadRaw(file, buffer + got, static_cast<int>(want));
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  CloseRaw(file);
  if (failed) return false;
  length = got;
  return true;
}

}  // namespace

uint8_t* ToolProgrammerBuffer() {
  static uint8_t* buffer = new uint8_t[kToolProgrammerBufferSize];
  return buffer;
}

DynamicString ProductHomeFolder() {
  const DynamicString fromEnvironment = GetEnv("VARSELPATH");
  if (!fromEnvironment.IsEmpty()) return fromEnvironment;
  const DynamicString fromJob = ParameterValue("VarselHomeDir");
  if (!fromJob.IsEmpty()) return fromJob;
  return DynamicString(platform::DefaultProductHome());
}

DynamicString BootToolPath() {
  const DynamicString given = ParameterValue("TessaryEXE");
  if (!given.IsEmpty()) return given;
  const DynamicString folder = InFolder(ProductHomeFolder(), "bin");
  DynamicString name = DynamicString::Literal("Tessary");
  AppendText(name, DynamicString(platform::ProgramFileSuffix()));
  const DynamicString path = InFolder(folder, name.Chars());
  if (!FileExists(path)) {
    FatalError(
        ConcatStrings(DynamicString::Literal("Cannot find Tessary in "), ShowableText(folder)));
  }
  return path;
}

DynamicString ToolTempFolder() {
  const DynamicString temp = GetEnv("TEMP");
  if (!temp.IsEmpty()) return temp;
  return DynamicString(platform::FallbackTempFolder());
}

DynamicString ToolCommandLine(const DynamicString& path, const DynamicString* words, int count) {
  DynamicString line = DynamicString::Literal("\"");
  AppendText(line, path);
  AppendChar(line, '"');
  for (int i = 0; i < count; ++i) {
    AppendChar(line, ' ');
    const bool quoted = NeedsQuotes(words[i]);
    if (quoted) AppendChar(line, '"');
    AppendText(line, words[i]);
    if (quoted) AppendChar(line, '"');
  }
  return line;
}

void RunTessary(const DynamicString& path, const DynamicString* words, int count) {
  const ProgramSettings& settings = Settings();
  DynamicString all[kMaxCommandWords];
  int n = 0;
  all[n++] = path;
  for (int i = 0; i < count && i < kMaxToolWords; ++i) all[n++] = words[i];
  if (settings.detailMode) {
    all[n++] = DynamicString::Literal("-dd");
  } else if (settings.debugMode) {
    all[n++] = DynamicString::Literal("-d");
  }
  all[n++] = DynamicString::Literal("-y");
  if (settings.silentMode) all[n++] = DynamicString::Literal("-s");

  WriteText(Debug, "-- execute ");
  WriteString(Debug, ToolCommandLine(path, all + 1, n - 1));
  WriteText(Screen, "\r\n");
  ConsoleHandOver();

  const int code = RunWords(all, n);
  // An interrupt reaches the tool too: the run ends as interrupted.
  PollStopRequest();
  if (code < 0) {
    FatalError(ConcatStrings(DynamicString::Literal("FAILURE - cannot run Tessary: "), path));
  }
  if (code > 0) {
    WriteText(Message, "Tessary returned an error: ");
    WriteInt(Message, code);
    WriteText(Message, "\r\n");
    PauseBeforeExit(code);
    ExitProgram(code);
  }
}

bool ProgramBlankChip() {
  const DynamicString path = BootToolPath();
  DynamicString words[3];
  words[0] = DynamicString::Literal("COM");
  AppendText(words[0], IntToText(Comm().portNumber, 0));
  words[1] = DynamicString::Literal("-l");
  words[2] = DynamicString::Literal("-s");
  CloseCommLink();
  RunTessary(path, words, 3);
  return OpenCommLink();
}

DynamicString ToolOutputFileName(uint32_t tick) {
  DynamicString name = InFolder(ToolTempFolder(), "Quillon");
  OutputChannel sink = StringSink(&name);
  WriteHex8(sink, tick);
  AppendText(name, DynamicString::Literal(".tmp"));
  return name;
}

bool LoadTessaryFlashProgrammer(const UnitRecord& unit, uint8_t* buffer, uint32_t size,
                                uint32_t& length) {
  const DynamicString path = BootToolPath();
  const DynamicString output = ToolOutputFileName(TickCount());
  DynamicString argument = DynamicString::Literal("-g");
  AppendText(argument, output);
  OutputChannel sink = StringSink(&argument);
  WriteText(sink, ";mcu=");
  WriteInt(sink, unit.mcu);
  WriteText(sink, ",bootversion=");
  WriteInt(sink, unit.bootversion);
  WriteText(sink, ",bootflags=");
  WriteHex2(sink, unit.bootflags);
  WriteText(sink, ",unitflags=");
  WriteHex2(sink, unit.unitflags);
  WriteText(sink, ",cardnumber=");
  WriteHex4(sink, unit.cardnumber);
  WriteText(sink, ",buffersize=");
  WriteInt(sink, unit.buffersize);

  PendingOutput() = output;
  RunTessary(path, &argument, 1);
  const bool read = ReadWholeFile(output, buffer, size, length);
  RemoveToolOutput();
  return read;
}

void RemoveToolOutput() {
  DynamicString& pending = PendingOutput();
  if (pending.IsEmpty()) return;
  if (FileExists(pending)) RemoveFile(pending);
  pending = DynamicString();
}
