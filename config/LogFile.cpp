/*
 * Creates, heads and closes the log of a run, and clears away logs of other months. OpenLogIn
 * makes the folder, runs the cleanup, reserves a name by creating the file, then opens that file
 * for buffered writing and writes the heading lines. The open file is held in the shared state
 * behind Log(), which CloseLog finishes. Two kinds of file keep runs apart: Cleanup.lck guards the
 * cleanup, and the empty reserved log guards its name.
 */
#include "config/LogFile.h"

#include <cstring>

#include "config/OutputFolder.h"
#include "runtime/FatalError.h"
#include "runtime/Input.h"

namespace {

constexpr int kCleanupDayLimit = 21;
// The prefix and the indent are 21 characters each, so a full line takes 21 + 58 = 79 columns.
constexpr int kNameLineLength = 58;
constexpr int kMostCopiesPerSecond = 100;
const char kNameLinePrefix[] = "   LogFile         : ";
const char kNameLineIndent[] = "                     ";

// Puts in a separator in any case, so the folder is expected without one at its end.
DynamicString InFolder(const DynamicString& folder, const char* name) {
  DynamicString path = folder;
  AppendChar(path, static_cast<uint8_t>(PathSeparator()));
  AppendText(path, DynamicString(name));
  return path;
}

DynamicString InFolder(const DynamicString& folder, const DynamicString& name) {
  return InFolder(folder, name.Chars());
}

void AppendTwoDigits(DynamicString& text, int value, const char* after) {
  AppendText(text, IntToText(value, 2));
  AppendText(text, DynamicString(after));
}

bool StartsWith(const DynamicString& s, const DynamicString& prefix) {
  // The length is compared first, so that memcmp does not read beyond a short string.
  return s.Length() >= prefix.Length() &&
         std::memcmp(s.Chars(), prefix.Chars(), prefix.Length()) == 0;
}

bool EndsWith(const DynamicString& s, const char* suffix) {
  const int n = static_cast<int>(std::strlen(suffix));
  return s.Length() >= n &&
         std::memcmp(s.Chars() + s.Length() - n, suffix, n) == 0;
}

// Ends the cleanup: the lock goes, so that later runs can clean up again.
void ReleaseCleanupLock(int lock, const DynamicString& lockName) {
  CloseRaw(lock);
  RemoveFile(lockName);
}

}  // namespace

DynamicString LogFolderOf(const DynamicString& programPath) {
  return BesideProgram(programPath, "LogFiles");
}

DynamicString LogFolder() { return OutputFolder("LogFiles"); }

// Year 24 is written as "2024", and single digits get a leading zero. IsOldLogName compares the
// start of this name, so the two must keep the same layout.
DynamicString LogFileName(const DynamicString& folder, const DateTime& at,
                          int copy) {
  DynamicString name("20");
  AppendTwoDigits(name, at.year, "-");
  AppendTwoDigits(name, at.month, "-");
  AppendTwoDigits(name, at.day, " ");
  AppendTwoDigits(name, at.hour, "-");
  AppendTwoDigits(name, at.minute, "-");
  AppendTwoDigits(name, at.second, "");
  if (copy > 1) {
    AppendText(name, DynamicString(" ("));
    AppendText(name, IntToText(copy, 0));
    AppendText(name, DynamicString(")"));
  }
  AppendText(name, DynamicString(".log"));
  return InFolder(folder, name);
}

bool ReserveLogFileName(const DynamicString& folder, const DateTime& at,
                        DynamicString& name) {
  for (int copy = 1; copy <= kMostCopiesPerSecond; ++copy) {
    name = LogFileName(folder, at, copy);
    const int descriptor = CreateRaw(name, false);
    if (descriptor >= 0) {
      CloseRaw(descriptor);
      return true;
    }
    // A failure with no such file there has another cause, such as a missing folder, and further
    // copy numbers would not help.
    if (!FileExists(name)) return false;
  }
  // The empty name tells the caller that the names ran out, since both failures return false.
  name = DynamicString();
  return false;
}

// Compares text, not dates: in May 2024 a log name that does not start with "2024-05" counts as
// old, whatever the day.
bool IsOldLogName(const DynamicString& name, const DateTime& now) {
  if (!StartsWith(name, DynamicString("20")) || !EndsWith(name, ".log")) {
    return false;
  }
  DynamicString month("20");
  AppendTwoDigits(month, now.year, "-");
  AppendTwoDigits(month, now.month, "");
  return !StartsWith(name, month);
}

void CleanupOldLogs(const DynamicString& folder, const DateTime& now) {
  if (now.day <= kCleanupDayLimit) return;
  const DynamicString lockName = InFolder(folder, "Cleanup.lck");
  // Creating the file takes the lock. It has to be removed on each way out below, or later runs
  // would skip their cleanup.
  const int lock = CreateRaw(lockName, false);
  if (lock < 0) return;  // another run is cleaning up
  const DynamicString pattern = InFolder(folder, "20*.log");
  // Each round opens a new search, picks one old log and closes the search before deleting, so the
  // folder does not change under an open search.
  for (;;) {
    DirSearch* search = OpenDirSearch(pattern);
    if (search == nullptr) {
      // Comes before FatalError, which ends the program and would leave the lock file behind.
      ReleaseCleanupLock(lock, lockName);
      FatalError(ConcatStrings(DynamicString("Cannot open directory: "), folder));
    }
    DynamicString old;
    DirEntry entry;
    while (NextDirEntry(search, entry)) {
      // Folders, hidden files and system files stay, even when their name looks like an old log.
      if ((entry.attributes & (attrDirectory | attrHidden | attrSystem)) == 0 &&
          IsOldLogName(entry.name, now)) {
        old = entry.name;
        break;
      }
    }
    CloseDirSearch(search);
    if (old.IsEmpty()) break;
    const DynamicString path = InFolder(folder, old);
    WriteText(Screen, "Deleting old log file: ");
    WriteString(Screen, path);
    WriteText(Screen, "\r\n");
    // A log that cannot be deleted would be found first again and again.
    if (!RemoveFile(path)) break;
  }
  ReleaseCleanupLock(lock, lockName);
}

void WriteLogFileLine(OutputChannel& channel, const DynamicString& name) {
  WriteText(channel, kNameLinePrefix);
  WriteString(channel, LeftPart(name, kNameLineLength));
  WriteText(channel, "\r\n");
  // The rest goes on one second line and is not broken again: 70 characters become 58 and 12.
  if (name.Length() > kNameLineLength) {
    WriteText(channel, kNameLineIndent);
    WriteString(channel, DropLeft(name, kNameLineLength));
    WriteText(channel, "\r\n");
  }
}

bool OpenLogIn(const DynamicString& folder, const DateTime& now) {
  MakeDirectory(folder);
  CleanupOldLogs(folder, now);
  // A name that could not be reserved for another reason than being taken
  // does not exist: creating it below reports why.
  DynamicString name;
  // The result is not needed, because the name alone tells the cases apart: empty when the copies
  // ran out, otherwise the file to open.
  ReserveLogFileName(folder, now, name);
  LogState& log = Log();
  if (name.IsEmpty()) {  // every copy of this second is taken
    WriteLogFileLine(Screen, LogFileName(folder, now));
    // Gives FileErrorExit below a reason, as no file operation is tried in this branch.
    LastFileError() = DynamicString("every name of this second is taken");
  } else {
    WriteLogFileLine(Screen, name);
    CreateBufferedWrite(log.file, name);
  }
  // Every run leaves its log: a run that cannot keep one does not start.
  if (log.file == nullptr) FileErrorExit();
  log.open = true;
  log.openTick = TickCount();

  // The arguments go straight to the file, so their line has no six-digit prefix. The lines after
  // it go through LogSink, which adds one.
  OutputChannel file = FileSink(&log.file);
  for (int i = 0; i < ArgumentCount(); ++i) {
    WriteString(file, Argument(i));
    WriteChar(file, ' ');
  }
  WriteText(LogSink, "\r\nCOMPUTERNAME=");
  WriteString(LogSink, ComputerName());
  WriteText(LogSink, "\r\nUSERNAME=");
  WriteString(LogSink, UserName());
  WriteText(LogSink, "\r\n");
  return true;
}

void OpenLog() {
  DateTime now{};
  DateTimeNow(now);
  // One reading of the clock serves both the cleanup and the file name, so they agree on the
  // month.
  OpenLogIn(LogFolder(), now);
}

void CloseLog() {
  LogState& log = Log();
  // Cleared before the early return, so the log counts as closed on both paths.
  log.open = false;
  if (log.file == nullptr) return;
  OutputChannel file = FileSink(&log.file);
  // Ends the last line, which may already hold the prefix LogSink writes after a line break.
  WriteText(file, "\r\n");
  // Taken before closing, because log.file is null afterwards and the message still needs the
  // path.
  const DynamicString name(log.file->path);
  // A log that could not be written whole (disk full) is no reason to end
  // the run differently, but the operator must not count on it.
  if (!CloseBufferedChecked(log.file)) {
    WriteText(Screen, "Log file is incomplete: ");
    WriteString(Screen, name);
    WriteText(Screen, " (");
    WriteString(Screen, LastFileError());
    WriteText(Screen, ")\r\n");
  }
}
