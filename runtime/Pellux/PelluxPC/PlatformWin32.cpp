// The runtime's operating-system layer on Windows. Errors are the system's
// own codes, kept as the thread's last error.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The console API's name for its text writer would hide ours.
#undef WriteConsole

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Pellux/PelluxPC/ConsoleHold.h"

namespace platform {
namespace {

constexpr int kKeyPollSliceMs = 10;
constexpr int kSleepSliceMs = 20;
// The system ends the process once a close or shut-down handler returns:
// the main thread gets this long to run its stop handler first.
constexpr DWORD kCloseGraceMs = 4000;
constexpr int kMaxErrorText = 255;

std::atomic<int> stopSignal{0};

void WriteAll(DWORD which, const void* bytes, int count) {
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD done = 0;
    if (!::WriteFile(out, at, DWORD(count), &done, nullptr) || done == 0) {
      return;  // console write failures are ignored
    }
    at += done;
    count -= int(done);
  }
}

// Keys come from the console when there is one; answers piped or read
// from a file arrive as plain bytes, without echo.
enum class InputKind { kConsole, kPipe, kFile };

InputKind StandardInputKind(HANDLE in) {
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) return InputKind::kConsole;
  if (GetFileType(in) == FILE_TYPE_PIPE) return InputKind::kPipe;
  return InputKind::kFile;
}

// True when a read would not wait (a key, a byte or the end of input).
bool InputReady(HANDLE in, InputKind kind) {
  switch (kind) {
    case InputKind::kConsole:
      return _kbhit() != 0;
    case InputKind::kPipe: {
      DWORD available = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) return true;
      return available > 0;
    }
    case InputKind::kFile:
    default:
      return true;
  }
}

int ReadOneKey(HANDLE in, InputKind kind) {
  if (kind == InputKind::kConsole) return _getche() & 0xFF;
  unsigned char key = 0;
  DWORD got = 0;
  if (!::ReadFile(in, &key, 1, &got, nullptr) || got != 1) return -1;  // end of input
  return key;
}

void RecordStopSignal(int signalNumber) { stopSignal = signalNumber; }

BOOL WINAPI RecordConsoleEvent(DWORD event) {
  // Kept apart from the C signal numbers.
  stopSignal = 0x100 + int(event);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(kCloseGraceMs);
  }
  return TRUE;
}

// Registry calls answer their code instead of setting the last error.
bool RegistryOutcome(LSTATUS status) {
  if (status == ERROR_SUCCESS) return true;
  SetLastError(DWORD(status));
  return false;
}

HANDLE HandleOf(int descriptor) {
  if (descriptor < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// One argument as the child's run time will split it again.
void AppendArgument(std::string& line, const char* argument) {
  const std::string word = argument;
  if (!line.empty()) line += ' ';
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
    line += word;
    return;
  }
  line += '"';
  size_t at = 0;
  for (;;) {
    size_t backslashes = 0;
    while (at < word.size() && word[at] == '\\') {
      ++at;
      ++backslashes;
    }
    if (at == word.size()) {
      line.append(backslashes * 2, '\\');
      break;
    }
    if (word[at] == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    line += word[at++];
  }
  line += '"';
}

}  // namespace

void WriteConsoleNow(const void* bytes, int count) { WriteAll(STD_OUTPUT_HANDLE, bytes, count); }

void WriteStandardError(const void* bytes, int count) {
  FlushConsole();
  WriteAll(STD_ERROR_HANDLE, bytes, count);
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

bool ConsoleIsTerminal() {
  // A console that cannot take the virtual-terminal controls keeps the
  // plain text.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

bool ConsoleKeyWaiting() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  return InputReady(in, StandardInputKind(in));
}

int ConsoleReadKeyEcho() {
  int key;
  do {
    key = ConsoleReadKeyEchoWithin(-1);
  } while (key == kNoKeyYet && stopSignal == 0);
  return key;
}

int ConsoleReadKeyEchoWithin(int timeoutMs) {
  FlushConsole();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return -1;
  const InputKind kind = StandardInputKind(in);
  const DWORD start = GetTickCount();
  for (;;) {
    if (InputReady(in, kind)) return ReadOneKey(in, kind);
    if (stopSignal != 0) return kNoKeyYet;
    int slice = kKeyPollSliceMs;
    if (timeoutMs >= 0) {
      const int left = timeoutMs - int(GetTickCount() - start);
      if (left <= 0) return kNoKeyYet;
      slice = std::min(slice, left);
    }
    Sleep(DWORD(slice));
  }
}

uint32_t TickCountMs() { return GetTickCount(); }

uint64_t PerformanceCounter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return uint64_t(counter.QuadPart);
}

uint64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return uint64_t(frequency.QuadPart);
}

void SleepMs(int milliseconds) {
  FlushConsole();
  // Slept in slices so that a stop signal ends the sleep early.
  const DWORD start = GetTickCount();
  for (;;) {
    const int left = milliseconds - int(GetTickCount() - start);
    if (left <= 0 || stopSignal != 0) return;
    Sleep(DWORD(std::min(left, kSleepSliceMs)));
  }
}

int LastErrorCode() { return int(GetLastError()); }

void SetLastErrorCode(int code) { SetLastError(DWORD(code)); }
void SetLastErrorCode(int code, int) { SetLastError(DWORD(code)); }

int ErrorText(int code, char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = '\0';
  char text[kMaxErrorText + 1];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                DWORD(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                                sizeof text, nullptr);
  // The system's texts end with a line end; the callers add their own.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return 0;
  text[length] = '\0';
  std::snprintf(buffer, size_t(capacity), "%s", text);
  return int(std::strlen(buffer));
}

bool ReadUserValue(const char* keyPath, const char* valueName, char* buffer, int capacity,
                   int* length, UserValueType* type) {
  if (type != nullptr) *type = UserValueType::kNone;
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || capacity < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HKEY key = nullptr;
  if (!RegistryOutcome(RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &key))) {
    return false;
  }
  DWORD found = REG_NONE;
  DWORD size = DWORD(capacity);
  const LSTATUS status =
      RegQueryValueExA(key, valueName, nullptr, &found, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (!RegistryOutcome(status)) return false;
  UserValueType kind = UserValueType::kNone;
  if (found == REG_SZ || found == REG_EXPAND_SZ) kind = UserValueType::kString;
  if (found == REG_DWORD || found == REG_QWORD) kind = UserValueType::kNumber;
  if (kind == UserValueType::kNone) {
    SetLastError(ERROR_UNSUPPORTED_TYPE);
    return false;
  }
  if (size < DWORD(capacity)) buffer[size] = '\0';
  if (length != nullptr) *length = int(size);
  if (type != nullptr) *type = kind;
  return true;
}

bool WriteUserValue(const char* keyPath, const char* valueName, UserValueType type,
                    const void* data, int length) {
  DWORD kind = REG_SZ;
  if (type == UserValueType::kNumber) {
    kind = length == 4 ? REG_DWORD : length == 8 ? REG_QWORD : REG_NONE;
  }
  if (type == UserValueType::kNone || kind == REG_NONE || length < 0 ||
      (length > 0 && data == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HKEY key = nullptr;
  if (!RegistryOutcome(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                       nullptr))) {
    return false;
  }
  const LSTATUS status = RegSetValueExA(key, valueName, 0, kind,
                                        static_cast<const BYTE*>(data), DWORD(length));
  RegCloseKey(key);
  return RegistryOutcome(status);
}

bool DeleteUserValue(const char* keyPath, const char* valueName) {
  HKEY key = nullptr;
  if (!RegistryOutcome(RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_SET_VALUE, &key))) {
    return false;
  }
  const LSTATUS status = RegDeleteValueA(key, valueName);
  RegCloseKey(key);
  return RegistryOutcome(status);
}

void InstallStopSignalHandler() {
  SetConsoleCtrlHandler(RecordConsoleEvent, TRUE);
  for (int signalNumber : {SIGINT, SIGTERM, SIGABRT}) std::signal(signalNumber, RecordStopSignal);
}

bool StopSignalRecorded() { return stopSignal != 0; }

void ClearStopSignal() { stopSignal = 0; }

// Windows raises no signal for a closed pipe: the write just fails.
void IgnoreBrokenPipe() {}

int ThreadId() { return int(GetCurrentThreadId()); }

int ProcessId() { return int(GetCurrentProcessId()); }

bool ProcessRunning(int processId) {
  if (processId <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(processId));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

void DebuggerOutput(const char* text) {
  if (IsDebuggerPresent()) OutputDebugStringA(text);
}

int OpenFile(const char* path, OpenMode mode) {
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = CREATE_ALWAYS;
  int flags = _O_BINARY;
  switch (mode) {
    case OpenMode::kRead:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      flags |= _O_RDONLY;
      break;
    case OpenMode::kWriteTruncate:
      access = GENERIC_WRITE;
      flags |= _O_WRONLY;
      break;
    case OpenMode::kReadWriteTruncate:
      flags |= _O_RDWR;
      break;
    case OpenMode::kReadWriteNew:
      disposition = CREATE_NEW;
      flags |= _O_RDWR;
      break;
    case OpenMode::kReadPlainFile:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      flags |= _O_RDONLY;
      break;
  }
  // The link itself is opened, never what it points to.
  const DWORD attributes = mode == OpenMode::kReadPlainFile
                               ? FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT
                               : FILE_ATTRIBUTE_NORMAL;
  // Shared as freely as the C run time shares its files, deletion included.
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, disposition, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  if (mode == OpenMode::kReadPlainFile) {
    BY_HANDLE_FILE_INFORMATION information;
    const bool plain = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &information) &&
                       (information.dwFileAttributes &
                        (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (!plain) {
      CloseHandle(file);
      SetLastError(ERROR_ACCESS_DENIED);
      return -1;
    }
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (descriptor < 0) {
    CloseHandle(file);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return descriptor;
}

int ReadFile(int descriptor, void* bytes, int count) {
  HANDLE file = HandleOf(descriptor);
  if (file == INVALID_HANDLE_VALUE || count < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  DWORD got = 0;
  if (!::ReadFile(file, bytes, DWORD(count), &got, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a closed pipe is its end
  }
  return int(got);
}

int WriteFile(int descriptor, const void* bytes, int count) {
  HANDLE file = HandleOf(descriptor);
  if (file == INVALID_HANDLE_VALUE || count < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const char* at = static_cast<const char*>(bytes);
  int done = 0;
  while (done < count) {
    DWORD put = 0;
    if (!::WriteFile(file, at + done, DWORD(count - done), &put, nullptr)) return -1;
    if (put == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return -1;
    }
    done += int(put);
  }
  return done;
}

bool CloseFile(int descriptor) {
  if (descriptor < 0 || _close(descriptor) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

bool GetFileInfo(const char* path, FileInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  info->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->regular = !info->directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info->writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  info->size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool DeletePath(const char* path) { return DeleteFileA(path) != FALSE; }

bool MakeWritable(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesA(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) != FALSE;
}

bool RenamePath(const char* oldPath, const char* newPath) {
  // A file of the new name is replaced, in one step.
  return MoveFileExA(oldPath, newPath, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool CreateFolder(const char* path) { return CreateDirectoryA(path, nullptr) != FALSE; }

bool FolderWritable(const char* path) {
  // Access rights are the file system's to judge: creating a file tells.
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct FolderListing {
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA found{};
  bool pending = false;  // found holds a name not yet handed out
};

FolderListing* OpenFolder(const char* path) {
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
      pattern.back() != ':') {
    pattern += '\\';
  }
  pattern += '*';
  FolderListing* listing = new FolderListing;
  listing->search = FindFirstFileA(pattern.c_str(), &listing->found);
  if (listing->search == INVALID_HANDLE_VALUE) {
    // A folder without even "." (a drive's root) is empty, not missing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return listing;
    delete listing;
    return nullptr;
  }
  listing->pending = true;
  return listing;
}

bool NextFolderName(FolderListing* listing, char* name, int capacity) {
  if (listing == nullptr || capacity <= 0 || listing->search == INVALID_HANDLE_VALUE) return false;
  for (;;) {
    if (!listing->pending) {
      if (!FindNextFileA(listing->search, &listing->found)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_SUCCESS);
        return false;
      }
    }
    listing->pending = false;
    if (std::strlen(listing->found.cFileName) >= size_t(capacity)) continue;
    std::snprintf(name, size_t(capacity), "%s", listing->found.cFileName);
    return true;
  }
}

void CloseFolder(FolderListing* listing) {
  if (listing == nullptr) return;
  if (listing->search != INVALID_HANDLE_VALUE) FindClose(listing->search);
  delete listing;
}

int CurrentFolder(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  const DWORD length = GetCurrentDirectoryA(DWORD(capacity), buffer);
  if (length == 0 || length >= DWORD(capacity)) {
    if (length != 0) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    buffer[0] = '\0';
    return 0;
  }
  return int(length);
}

int ExecutablePath(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 1) return 0;
  const DWORD length = GetModuleFileNameA(nullptr, buffer, DWORD(capacity));
  // A cut path would name some other file.
  if (length == 0 || length >= DWORD(capacity)) {
    if (length != 0) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    buffer[0] = '\0';
    return 0;
  }
  return int(length);
}

const char* Environment(const char* name) { return std::getenv(name); }

bool SetEnvironment(const char* name, const char* value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The C run time keeps its own copy, which getenv reads; the system's is
  // what started programs inherit. Both change together, and in both an
  // empty value removes the variable.
  if (value != nullptr && *value == '\0') value = nullptr;
  const std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
  if (_putenv(entry.c_str()) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return SetEnvironmentVariableA(name, value) != FALSE || value == nullptr;
}

int HostName(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 1) return 0;
  DWORD size = DWORD(capacity);
  if (!GetComputerNameA(buffer, &size)) {
    buffer[0] = '\0';
    return 0;
  }
  return int(size);
}

int LoginName(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 1) return 0;
  DWORD size = DWORD(capacity);
  if (!GetUserNameA(buffer, &size)) {
    buffer[0] = '\0';
    return 0;
  }
  return int(std::strlen(buffer));
}

int UserStateFolder(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 1) return 0;
  buffer[0] = '\0';
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || *local == '\0') return 0;
  std::snprintf(buffer, size_t(capacity), "%s", local);
  return int(std::strlen(buffer));
}

char PathSeparator() { return '\\'; }

const char* DefaultProductHome() { return "F:\\EPROM\\Varsel\\Current"; }

const char* const* PortHelpLines() {
  static const char* const kLines[] = {nullptr};
  return kLines;
}

const char* const* EnvironmentHelpLines() {
  static const char* const kLines[] = {
      "LOCALAPPDATA    where logs go when the program's folder is not writable",
      "(the remembered port is the registry value CommPort of the current user)",
      nullptr,
  };
  return kLines;
}
const char* ProgramFileSuffix() { return ".exe"; }
const char* FallbackTempFolder() { return ""; }

bool SlashIsOptionPrefix() { return true; }

void LocalTimeNow(LocalTime* now) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  *now = LocalTime{local.wYear, local.wMonth, local.wDay,
                   local.wHour, local.wMinute, local.wSecond};
}

int RunProgram(const char* program, char* const* arguments) {
  FlushConsole();
  // The child gets one command line; words holding spaces keep their quotes.
  std::string line;
  AppendArgument(line, program);
  if (arguments != nullptr && arguments[0] != nullptr) {
    for (char* const* word = arguments + 1; *word != nullptr; ++word) AppendArgument(line, *word);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process.hProcess, &code) != FALSE;
  CloseHandle(process.hProcess);
  return known ? int(code) : -1;
}

}  // namespace platform
