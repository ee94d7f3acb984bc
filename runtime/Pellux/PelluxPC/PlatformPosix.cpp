// The runtime's operating-system layer on POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Pellux/PelluxPC/ConsoleHold.h"

// Carries out the runtime's operating-system calls with POSIX functions and turns their failures
// into the numeric codes the upper layers test for. A failing call usually passes errno to
// RecordErrno, which keeps a translated code and the original number per thread for LastErrorCode
// and ErrorText. Console output arrives through the held buffer, so the calls here that wait for a
// key, sleep or start a program flush it first. The stop-signal handler only sets a flag;
// interrupted waits return, and their loops look at that flag. User settings are small files whose
// paths are built by ValuePath, shared by the read, write and delete calls.
extern char** environ;

namespace platform {
namespace {

thread_local int lastCode = 0;
thread_local int lastErrno = 0;  // the system's own number behind lastCode
// The latest code that came with a system number: a caller that saves the
// code and puts it back later gets that number's text back with it.
thread_local int numberedCode = 0;
thread_local int numberedErrno = 0;

// Several errno values share one code, so the translation cannot be undone: EROFS becomes 5, and 5
// goes back to EACCES. Errors without a case become kGeneralFailure, so a real failure never reads
// as 0.
int CodeForErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kAccessDenied;
    case EBUSY:
    case EWOULDBLOCK: return kSharingViolation;
    case EEXIST: return kFileExists;
    case EINVAL: return kInvalidParameter;
    case ENOSPC: return kDiskFull;
    case ENAMETOOLONG: return kNameTooLong;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP: return kNotSupported;
    case ECANCELED: return kOperationAborted;
    default: return kGeneralFailure;
  }
}

// Picks one representative errno per code for codes that did not come from a system call. 0 means
// there is no counterpart, and ErrorText then answers no text.
int ErrnoForCode(int code) {
  switch (code) {
    case kFileNotFound: return ENOENT;
    case kPathNotFound: return ENOTDIR;
    case kTooManyOpenFiles: return EMFILE;
    case kAccessDenied: return EACCES;
    case kSharingViolation: return EBUSY;
    case kFileExists: return EEXIST;
    case kInvalidParameter: return EINVAL;
    case kDiskFull: return ENOSPC;
    case kNameTooLong: return ENAMETOOLONG;
    case kNotSupported: return EOPNOTSUPP;
    case kOperationAborted: return ECANCELED;
    case kGeneralFailure: return EIO;
    default: return 0;
  }
}

void RecordErrno(int error) {
  lastErrno = error;
  lastCode = CodeForErrno(error);
  numberedCode = lastCode;
  numberedErrno = error;
}

// Answers the text whichever strerror_r the C library provides.
[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* TextOf(const char* result, const char*) { return result; }

// The monotonic clock does not jump when the wall clock is set, so differences stay valid as
// durations. Seconds are widened to 64 bits before the multiplication.
uint64_t MonotonicNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// One write may take only part of the bytes, so the loop advances by what was accepted. With 100
// bytes and a first write of 60, the second starts at offset 60 with 40 left.
void WriteAll(int descriptor, const void* bytes, int count) {
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t done = write(descriptor, at, static_cast<size_t>(count));
    if (done < 0) {
      if (errno == EINTR) continue;
      return;  // console write failures are ignored
    }
    at += done;
    count -= static_cast<int>(done);
  }
}

// Non-canonical input with echo while a key is read from a terminal.
class RawKeys {
 public:
  // terminal_ ends up true only when the old settings were really saved. With redirected input, or
  // when tcgetattr fails, the destructor therefore has nothing to restore and leaves the input
  // alone.
  RawKeys() : terminal_(isatty(STDIN_FILENO) == 1) {
    if (!terminal_ || tcgetattr(STDIN_FILENO, &saved_) != 0) {
      terminal_ = false;
      return;
    }
    struct termios raw = saved_;
    // Only line buffering is turned off. Signal keys keep working, so an interrupt key still
    // raises SIGINT and reaches the stop flag instead of arriving as a byte.
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw.c_lflag |= ECHO;
    // One byte is enough for read to return, and there is no timer; time limits are left to
    // PollInput.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~RawKeys() {
    if (terminal_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  // A copy would restore the terminal a second time, possibly after someone else had changed it.
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;

 private:
  bool terminal_;
  struct termios saved_ {};
};

// Answers 1 readable, 0 nothing within the time, -1 interrupted.
int PollInput(int timeoutMs) {
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&input, 1, timeoutMs);
  if (ready < 0) return -1;
  return ready > 0 ? 1 : 0;
}

int ReadOneKey() {
  // Unsigned, so that byte 0xFF is returned as 255 and cannot be confused with -1 for end of input
  // or kNoKeyYet (-2).
  unsigned char key = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 1) return key;
    if (got < 0 && errno == EINTR) return kNoKeyYet;
    return -1;  // end of input or a broken input: no key will come
  }
}

// This type may be written by a handler while normal code reads it. 0 means no signal; otherwise
// it holds the number of the latest one.
volatile sig_atomic_t stopSignal = 0;

void RecordStopSignal(int signalNumber) { stopSignal = signalNumber; }

// The settings store: one file per value in a folder per key path, names
// made safe for the file system.
std::string Encode(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    const unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating NUL.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// A relative XDG_CONFIG_HOME is passed over in favour of HOME. An empty result means there is no
// place for settings, and callers must test for it before building a path.
std::string StoreFolder() {
  const char* base = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (base != nullptr && *base == '/') {
    folder = base;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::string();
    folder = std::string(home) + "/.config";
  }
  return folder + "/quillon";
}

// keyFolder is filled only when a store exists; WriteUserValue needs it to create the folder
// before the file. Reading and deleting pass nullptr.
std::string ValuePath(const char* keyPath, const char* valueName, std::string* keyFolder) {
  const std::string store = StoreFolder();
  if (store.empty()) return std::string();
  const std::string folder = store + "/" + Encode(keyPath);
  if (keyFolder != nullptr) *keyFolder = folder;
  return folder + "/" + Encode(valueName);
}

// Creates each level from the top down: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
// leading slash, which would give an empty first part. A level that already exists is no error, so
// repeated writes pass through here, and new levels are open to the user alone.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        RecordErrno(errno);
        return false;
      }
    }
  }
  return true;
}

// The word is the first line of a value file. ReadUserValue compares it including the newline, so
// both places must change together.
const char* TypeWord(UserValueType type) {
  return type == UserValueType::kNumber ? "number\n" : "string\n";
}

}  // namespace

// FlushConsole ends up here, so this must write directly; going through WriteConsole would put the
// bytes back into the buffer.
void WriteConsoleNow(const void* bytes, int count) { WriteAll(STDOUT_FILENO, bytes, count); }

void WriteStandardError(const void* bytes, int count) {
  // Held output was written earlier, so it goes first; otherwise an error message could appear
  // ahead of the lines that led to it.
  FlushConsole();
  WriteAll(STDERR_FILENO, bytes, count);
}

bool ConsoleIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool ConsoleKeyWaiting() {
  // A terminal holds typed keys back until Enter unless it is non-canonical.
  RawKeys raw;
  // The answer is worked out before raw is destroyed, so the poll still sees the non-canonical
  // terminal and the old settings return afterwards.
  return PollInput(0) == 1;
}

// Waits without limit, but a signal that is not a stop signal merely restarts the wait. After a
// stop signal the loop ends and kNoKeyYet is returned, so callers can get that value here too.
int ConsoleReadKeyEcho() {
  int key;
  do {
    key = ConsoleReadKeyEchoWithin(-1);
  } while (key == kNoKeyYet && stopSignal == 0);
  return key;
}

int ConsoleReadKeyEchoWithin(int timeoutMs) {
  // A prompt may still be held; it has to be visible before the wait for its answer begins.
  FlushConsole();
  RawKeys raw;
  const int ready = PollInput(timeoutMs);
  if (ready <= 0) return kNoKeyYet;
  return ReadOneKey();
}

// The count wraps after 2^32 ms, about 49.7 days, so compare times by unsigned subtraction and not
// by size. From 4294967290 to 4 the difference is 10 ms, which is how FlushConsoleWhenDue
// measures.
uint32_t TickCountMs() { return static_cast<uint32_t>(MonotonicNanoseconds() / 1000000u); }

uint64_t PerformanceCounter() { return MonotonicNanoseconds(); }

// Ticks per second of PerformanceCounter, which counts nanoseconds; the two must keep the same
// unit.
uint64_t PerformanceFrequency() { return 1000000000u; }

void SleepMs(int milliseconds) {
  // Comes before the test for zero, so even SleepMs(0) sends out held text.
  FlushConsole();
  if (milliseconds <= 0) return;
  // Split because the nanosecond part must stay below one second: 1500 ms becomes 1 s and
  // 500000000 ns. When interrupted, nanosleep stores the remaining time back into rest, so a
  // repeat does not start the full sleep again.
  struct timespec rest = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // A stop signal ends the sleep early; the caller then stops.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR && stopSignal == 0) {
  }
}

int LastErrorCode() { return lastCode; }

void SetLastErrorCode(int code) {
  lastCode = code;
  lastErrno = code != 0 && code == numberedCode ? numberedErrno : ErrnoForCode(code);
}

void SetLastErrorCode(int code, int systemError) {
  lastCode = code;
  lastErrno = systemError;
  numberedCode = code;
  numberedErrno = systemError;
}

int ErrorText(int code, char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  buffer[0] = '\0';
  // The serial driver's own codes: a device the user may not open, and
  // one that has gone while it was open.
  const char* serialText = code == kPrivilegeNotHeld     ? "A required privilege is not held by the client."
                           : code == kDeviceNotConnected ? "The device is not connected."
                                                         : nullptr;
  if (serialText != nullptr) {
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", serialText);
    return static_cast<int>(std::strlen(buffer));
  }
  // When the code asked about is the last one recorded, the original errno gives the more exact
  // text. After EROFS the code is 5, and ErrorText(5) describes a read-only file system instead of
  // a general denial.
  const int error = (code == lastCode && lastErrno != 0) ? lastErrno : ErrnoForCode(code);
  if (error == 0) return 0;
  char text[256];
  text[0] = '\0';
  const char* message = TextOf(strerror_r(error, text, sizeof text), text);
  std::snprintf(buffer, static_cast<size_t>(capacity), "%s", message);
  return static_cast<int>(std::strlen(buffer));
}

bool ReadUserValue(const char* keyPath, const char* valueName, char* buffer, int capacity,
                   int* length, UserValueType* type) {
  if (type != nullptr) *type = UserValueType::kNone;
  if (length != nullptr) *length = 0;
  const std::string path = ValuePath(keyPath, valueName, nullptr);
  if (path.empty()) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    RecordErrno(errno);
    return false;
  }
  char word[16];
  UserValueType found = UserValueType::kNone;
  // Takes just the type line; everything after its newline is the value, read as raw bytes so that
  // NULs and newlines in it survive.
  if (std::fgets(word, sizeof word, file) != nullptr) {
    if (std::strcmp(word, "string\n") == 0) found = UserValueType::kString;
    if (std::strcmp(word, "number\n") == 0) found = UserValueType::kNumber;
  }
  std::string data;
  char chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.append(chunk, got);
  std::fclose(file);
  if (found == UserValueType::kNone) {
    SetLastErrorCode(kInvalidParameter);
    return false;
  }
  // A value that does not fit is refused and not cut, and the buffer stays untouched.
  if (buffer == nullptr || data.size() > static_cast<size_t>(capacity)) {
    SetLastErrorCode(kInvalidParameter);
    return false;
  }
  std::memcpy(buffer, data.data(), data.size());
  // The NUL is added only if there is room: a 4-byte value in a 5-byte buffer gets one, a 5-byte
  // value does not. Callers must go by length.
  if (data.size() < static_cast<size_t>(capacity)) buffer[data.size()] = '\0';
  if (length != nullptr) *length = static_cast<int>(data.size());
  if (type != nullptr) *type = found;
  return true;
}

bool WriteUserValue(const char* keyPath, const char* valueName, UserValueType type,
                    const void* data, int length) {
  if (type == UserValueType::kNone || length < 0 || (length > 0 && data == nullptr)) {
    SetLastErrorCode(kInvalidParameter);
    return false;
  }
  std::string folder;
  const std::string path = ValuePath(keyPath, valueName, &folder);
  if (path.empty()) {
    SetLastErrorCode(kPathNotFound);
    return false;
  }
  if (!MakeFolders(folder)) return false;
  // Written beside the value and renamed over it: a reader sees the old
  // value or the new one, never half of one.
  const std::string temporary = path + ".new" + std::to_string(getpid());
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    RecordErrno(errno);
    return false;
  }
  bool written = std::fputs(TypeWord(type), file) >= 0 &&
                 std::fwrite(data, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
  // fflush must come before fsync, which sees only what has left the stdio buffer. Both come
  // before the rename, so the new name is not given to data that has yet to reach the disk.
  written = std::fflush(file) == 0 && written;
  written = fsync(fileno(file)) == 0 && written;
  if (std::fclose(file) != 0) written = false;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    RecordErrno(errno != 0 ? errno : EIO);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool DeleteUserValue(const char* keyPath, const char* valueName) {
  const std::string path = ValuePath(keyPath, valueName, nullptr);
  if (path.empty() || unlink(path.c_str()) != 0) {
    // Without a store there is no errno to report, so the value counts as not found (code 2).
    RecordErrno(path.empty() ? ENOENT : errno);
    return false;
  }
  return true;
}

void InstallStopSignalHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  // The same handler serves all four signals, and with the flags at 0 a waiting poll or nanosleep
  // fails with EINTR. PollInput turns that into -1, and SleepMs looks at the flag.
  action.sa_handler = RecordStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking wait returns and looks
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
    sigaction(signalNumber, &action, nullptr);
  }
}

bool StopSignalRecorded() { return stopSignal != 0; }

void ClearStopSignal() { stopSignal = 0; }

// With the signal ignored, write fails with EPIPE: WriteAll drops the rest of the text, and
// WriteFile answers -1 with kGeneralFailure.
void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

int ProcessId() { return static_cast<int>(getpid()); }

bool ProcessRunning(int processId) {
  if (processId <= 0) return false;
  // Signal 0 only asks whether the process is there.
  return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

void DebuggerOutput(const char* text) {
  // Without a debugger the text goes nowhere, as on the system it came from.
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[128];
  bool traced = false;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The kernel reports the tracing process on this line, 0 when there is none. The compared 10
    // characters are the label, and atoi skips the blank space after it.
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  if (traced) WriteAll(STDERR_FILENO, text, static_cast<int>(std::strlen(text)));
}

int OpenFile(const char* path, OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kWriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::kReadWriteTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::kReadWriteNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    // Non-blocking, so that a fifo of that name cannot hold the open up.
    case OpenMode::kReadPlainFile: flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK; break;
  }
  int descriptor;
  do {
    descriptor = open(path, flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    RecordErrno(errno);
    return descriptor;
  }
  struct stat status;
  if (mode == OpenMode::kReadPlainFile &&
      (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
    close(descriptor);
    RecordErrno(EACCES);
    return -1;
  }
  return descriptor;
}

// Makes one successful read, so the answer may be smaller than count; 0 for a nonzero count means
// end of file. Callers needing an exact amount must loop.
int ReadFile(int descriptor, void* bytes, int count) {
  ssize_t got;
  do {
    got = read(descriptor, bytes, static_cast<size_t>(count));
  } while (got < 0 && errno == EINTR);
  if (got < 0) RecordErrno(errno);
  return static_cast<int>(got);
}

// Unlike ReadFile, this goes on until everything is written. An answer of -1 does not mean nothing
// was written: earlier rounds may already have stored part of it.
int WriteFile(int descriptor, const void* bytes, int count) {
  const char* at = static_cast<const char*>(bytes);
  int done = 0;
  while (done < count) {
    const ssize_t put = write(descriptor, at + done, static_cast<size_t>(count - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      RecordErrno(errno);
      return -1;
    }
    done += static_cast<int>(put);
  }
  return done;
}

bool CloseFile(int descriptor) {
  // An interrupted close is not repeated: Linux has released the descriptor by then, and a second
  // close could hit one that another thread has just received.
  if (close(descriptor) != 0 && errno != EINTR) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

bool GetFileInfo(const char* path, FileInfo* info) {
  struct stat status;
  if (stat(path, &status) != 0) {
    RecordErrno(errno);
    return false;
  }
  info->directory = S_ISDIR(status.st_mode);
  info->regular = S_ISREG(status.st_mode);
  // Reports the owner's write bit, the same bit MakeWritable sets, and not whether this process
  // may write. stat follows symbolic links, so the fields describe the target.
  info->writable = (status.st_mode & S_IWUSR) != 0;
  info->size = static_cast<uint64_t>(status.st_size);
  return true;
}

bool DeletePath(const char* path) {
  if (unlink(path) != 0) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

bool MakeWritable(const char* path) {
  struct stat status;
  // Adds the one bit and keeps the others: mode 0444 becomes 0644.
  if (stat(path, &status) != 0 || chmod(path, status.st_mode | S_IWUSR) != 0) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

bool RenamePath(const char* oldPath, const char* newPath) {
  if (std::rename(oldPath, newPath) != 0) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

bool CreateFolder(const char* path) {
  // A folder that already exists is a failure here (kFileExists), unlike in MakeFolders.
  if (mkdir(path, 0777) != 0) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

bool FolderWritable(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  // Creating a file needs write and search permission on the folder. AT_EACCESS checks the
  // effective user, under whom files are really created, where plain access would check the real
  // one.
  return faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0;
}

struct FolderListing {
  DIR* folder;
};

FolderListing* OpenFolder(const char* path) {
  DIR* folder = opendir(path);
  if (folder == nullptr) {
    RecordErrno(errno);
    return nullptr;
  }
  // The caller owns the listing and must hand it to CloseFolder, which closes the directory and
  // frees the object.
  return new FolderListing{folder};
}

bool NextFolderName(FolderListing* listing, char* name, int capacity) {
  if (listing == nullptr || capacity <= 0) return false;
  for (;;) {
    // readdir answers nullptr both at the end and on failure; clearing errno first is the only way
    // to tell them apart. At the normal end the last error code stays as it was.
    errno = 0;
    const struct dirent* entry = readdir(listing->folder);
    if (entry == nullptr) {
      if (errno != 0) RecordErrno(errno);
      return false;
    }
    // Names that do not fit together with their NUL are passed over and not shortened: a capacity
    // of 8 takes names of up to 7 bytes.
    if (std::strlen(entry->d_name) >= static_cast<size_t>(capacity)) continue;
    std::snprintf(name, static_cast<size_t>(capacity), "%s", entry->d_name);
    return true;
  }
}

void CloseFolder(FolderListing* listing) {
  if (listing == nullptr) return;
  closedir(listing->folder);
  delete listing;
}

int CurrentFolder(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  if (getcwd(buffer, static_cast<size_t>(capacity)) == nullptr) {
    RecordErrno(errno);
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<int>(std::strlen(buffer));
}

int ExecutablePath(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 1) return 0;
  // readlink writes no terminating NUL, so one byte is kept back for the one added below.
  const ssize_t length = readlink("/proc/self/exe", buffer, static_cast<size_t>(capacity - 1));
  if (length < 0) {
    RecordErrno(errno);
    buffer[0] = '\0';
    return 0;
  }
  buffer[length] = '\0';
  return static_cast<int>(length);
}

const char* Environment(const char* name) { return std::getenv(name); }

bool SetEnvironment(const char* name, const char* value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SetLastErrorCode(kInvalidParameter);
    return false;
  }
  const int rc = value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  if (rc != 0) RecordErrno(errno);
  return rc == 0;
}

int HostName(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 1) return 0;
  if (gethostname(buffer, static_cast<size_t>(capacity)) != 0) {
    buffer[0] = '\0';
    return 0;
  }
  // gethostname need not terminate a name it had to cut, so the last byte is set in any case.
  buffer[capacity - 1] = '\0';
  return static_cast<int>(std::strlen(buffer));
}

int LoginName(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 1) return 0;
  // The session's login name; a process without a terminal (started by a
  // service) has none, and then the user it runs as names it.
  if (getlogin_r(buffer, static_cast<size_t>(capacity)) == 0 && buffer[0] != '\0') {
    return static_cast<int>(std::strlen(buffer));
  }
  struct passwd entry;
  struct passwd* found = nullptr;
  char strings[1024];
  // A missing entry is reported as success with found left null, hence both tests. The name lies
  // inside strings, so it is copied out before this function returns.
  if (getpwuid_r(geteuid(), &entry, strings, sizeof strings, &found) != 0 || found == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  std::snprintf(buffer, static_cast<size_t>(capacity), "%s", found->pw_name);
  return static_cast<int>(std::strlen(buffer));
}

int UserStateFolder(char* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 1) return 0;
  buffer[0] = '\0';
  // A relative value is ignored, as the base directory rules ask.
  const char* base = std::getenv("XDG_STATE_HOME");
  if (base != nullptr && *base == '/') {
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", base);
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return 0;
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s/.local/state", home);
  }
  return static_cast<int>(std::strlen(buffer));
}

char PathSeparator() { return '/'; }

const char* DefaultProductHome() { return "/opt/varsel/current"; }

const char* const* PortHelpLines() {
  static const char* const kLines[] = {"port may also be a serial device: /dev/ttyUSB0, /dev/serial/by-id/...", "",
                                       nullptr};
  return kLines;
}

const char* const* EnvironmentHelpLines() {
  static const char* const kLines[] = {
      "VARSELCOMDIR    folder holding the ports as COM<n>",
      "XDG_CONFIG_HOME where the remembered port is kept",
      "XDG_STATE_HOME  where logs go when the program's folder is not writable",
      nullptr,
  };
  return kLines;
}
const char* ProgramFileSuffix() { return ""; }

const char* FallbackTempFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// "/" starts every absolute path here.
bool SlashIsOptionPrefix() { return false; }

// struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
void LocalTimeNow(LocalTime* now) {
  const time_t seconds = time(nullptr);
  struct tm local;
  localtime_r(&seconds, &local);
  *now = LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

int RunProgram(const char* program, char* const* arguments) {
  FlushConsole();
  pid_t child;
  // Passing environ gives the child the changes made through SetEnvironment. posix_spawnp returns
  // its error number instead of relying on errno, so that result is what gets recorded.
  const int failed = posix_spawnp(&child, program, nullptr, nullptr, arguments, environ);
  if (failed != 0) {
    RecordErrno(failed);
    return -1;
  }
  int status = 0;
  // An interrupted wait is resumed even after a stop signal, so the call returns only once the
  // child has ended or waiting fails.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      RecordErrno(errno);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal answers as shells report it: signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform
