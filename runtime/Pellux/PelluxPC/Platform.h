// The operating-system interface of the runtime. One implementation per
// platform (PlatformPosix.cpp, PlatformWin32.cpp); nothing above this
// header knows which one is built.
#pragma once

#include <cstdint>

namespace platform {

// Console: writes are held and go out together, at the latest
// kConsoleHoldMs after the oldest, and at once before a sleep, a key read,
// a program run, a write to standard error and the end of the process
// (FlushConsole). A key read with echo (-1 at end of input).
constexpr int kConsoleHoldMs = 20;
void WriteConsole(const void* bytes, int count);
void FlushConsole();
// Writes the held output if it has waited its time; answers the
// milliseconds until it is due, -1 when nothing is held. Other waits (the
// serial port's) end by then so that output never waits behind them.
int FlushConsoleWhenDue();
void WriteStandardError(const void* bytes, int count);
// Standard output is a terminal that takes the line-editing controls
// (carriage return, erase to end of line) for a view drawn in place.
bool ConsoleIsTerminal();
bool ConsoleKeyWaiting();
int ConsoleReadKeyEcho();
// As ConsoleReadKeyEcho, but answers kNoKeyYet when no key came within the
// time (or a signal arrived), so the caller can look at its stop request.
constexpr int kNoKeyYet = -2;
int ConsoleReadKeyEchoWithin(int timeoutMs);

// Clocks.
uint32_t TickCountMs();
uint64_t PerformanceCounter();
uint64_t PerformanceFrequency();
void SleepMs(int milliseconds);

// The calling thread's last error code, in the system's codes the upper
// layers test for (2 file not found, 5 access denied, 32 sharing
// violation, 87 invalid parameter, ...), and its message text.
int LastErrorCode();
void SetLastErrorCode(int code);
// The code with the system's own error number behind it, whose text
// ErrorText then gives (a POSIX errno; Windows has its codes only). The
// one-argument form given that code again, as a caller that saved it puts
// it back, brings the number back with it.
void SetLastErrorCode(int code, int systemError);
// Those codes by name.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kGeneralFailure = 31;
constexpr int kSharingViolation = 32;
constexpr int kNotSupported = 50;
constexpr int kFileExists = 80;
constexpr int kInvalidParameter = 87;
constexpr int kDiskFull = 112;
constexpr int kNameTooLong = 206;
constexpr int kOperationAborted = 995;
constexpr int kDeviceNotConnected = 1167;
// A device the user may not open (not in the group that owns the serial
// devices): a code of its own, so that it is reported at once and never
// waited for as a port another program holds.
constexpr int kPrivilegeNotHeld = 1314;
// Writes the system's text for the code into the buffer (NUL-terminated);
// answers its length, 0 when the system has no text.
int ErrorText(int code, char* buffer, int capacity);

// The current user's settings store (the registry's place). Values are kept
// byte for byte as written; a read that does not fit the buffer fails.
enum class UserValueType { kNone, kString, kNumber };
bool ReadUserValue(const char* keyPath, const char* valueName, char* buffer,
                   int capacity, int* length, UserValueType* type);
bool WriteUserValue(const char* keyPath, const char* valueName,
                    UserValueType type, const void* data, int length);
bool DeleteUserValue(const char* keyPath, const char* valueName);

// Stop signals (interrupt, terminate, hang-up, abort, console break): the
// handler only records the signal.
void InstallStopSignalHandler();
bool StopSignalRecorded();
// Test seam: forgets a recorded signal.
void ClearStopSignal();
// A write to a closed console pipe fails instead of ending the process.
void IgnoreBrokenPipe();

// The calling thread's identifier and the debugger's output (shown only
// while a debugger is attached).
int ThreadId();
void DebuggerOutput(const char* text);

// This process's identifier, and whether a process of that identifier is
// running now (one this process may not look into counts as running).
int ProcessId();
bool ProcessRunning(int processId);

// Files. Descriptors are the system's; failures answer -1 or false and set
// the last error code.
enum class OpenMode {
  kRead,              // existing file, read only
  kWriteTruncate,     // create or truncate, write only
  kReadWriteTruncate, // create or truncate, read and write
  kReadWriteNew,      // create, read and write; fails if it exists (a
                      // symbolic link too, dangling or not)
  kReadPlainFile,     // existing plain file, read only; a symbolic link is
                      // never followed, and a folder, device or pipe refused
};
int OpenFile(const char* path, OpenMode mode);
int ReadFile(int descriptor, void* bytes, int count);
int WriteFile(int descriptor, const void* bytes, int count);
bool CloseFile(int descriptor);

struct FileInfo {
  bool directory = false;
  bool writable = false;
  bool regular = false;
  uint64_t size = 0;
};
bool GetFileInfo(const char* path, FileInfo* info);
bool DeletePath(const char* path);
bool MakeWritable(const char* path);
bool RenamePath(const char* oldPath, const char* newPath);
bool CreateFolder(const char* path);
// True when the process may create files in the folder.
bool FolderWritable(const char* path);

// Folder listing: every name in the folder, "." and ".." included.
struct FolderListing;
FolderListing* OpenFolder(const char* path);
bool NextFolderName(FolderListing* listing, char* name, int capacity);
void CloseFolder(FolderListing* listing);

// Answers the length written (NUL-terminated), 0 on failure or no room.
int CurrentFolder(char* buffer, int capacity);
int ExecutablePath(char* buffer, int capacity);
// The variable's value, or nullptr when it is not set.
const char* Environment(const char* name);
// Sets the variable for this process and the programs it starts; a nullptr
// value removes it (so does an empty one on Windows, whose C run time keeps
// no empty variables). False when the system refuses the name.
bool SetEnvironment(const char* name, const char* value);

// The machine's name and the name the user logged in with; answer the
// length written (NUL-terminated), 0 when the system cannot tell.
int HostName(char* buffer, int capacity);
int LoginName(char* buffer, int capacity);
// The user's folder for what programs keep between runs (logs, history):
// $XDG_STATE_HOME or ~/.local/state; %LOCALAPPDATA% on Windows. Answers
// its length, 0 when there is none.
int UserStateFolder(char* buffer, int capacity);

// Paths and arguments as this system writes them: the separator put between
// the folders of a composed path, and whether an argument that starts with
// "/" is always an option group (where it cannot start an absolute path).
char PathSeparator();
bool SlashIsOptionPrefix();

// Where this system keeps the product family's programs when nothing says
// otherwise, and the ending of a program file's name ("" or ".exe").
const char* DefaultProductHome();
const char* ProgramFileSuffix();
// The folder for temporary files when TEMP is not set ("" when the system
// names none).
const char* FallbackTempFolder();

// Lines of the help that name this system's own things: what else a port
// argument may be, and the environment that says where the ports, the
// remembered port and the logs are. Each list ends with nullptr.
const char* const* PortHelpLines();
const char* const* EnvironmentHelpLines();

struct LocalTime {
  int year, month, day, hour, minute, second;
};
void LocalTimeNow(LocalTime* now);

// Starts the program (searched on PATH when it has no folder) with the
// argument vector (nullptr-terminated), waits, and answers its exit code;
// -1 when it cannot be started.
int RunProgram(const char* program, char* const* arguments);

}  // namespace platform
