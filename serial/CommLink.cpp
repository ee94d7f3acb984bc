// Opening and closing the serial link as a whole: the lock file, waiting
// for a port another program still holds, the messages for each refusal,
// and re-opening at a new rate.
#include "serial/CommLink.h"

#include <cstdio>

#include "runtime/FatalError.h"
#include "runtime/Files.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

constexpr int kStopBits = 2;
constexpr int kBusyAttempts = 100;
constexpr int kBusyRetryMs = 100;
constexpr int kReopenAttempts = 20;
constexpr int kReopenRetryMs = 25;
constexpr int32_t kFastestPlainRate = 115200;

// Set once the run is ending because the port's device has gone.
bool lineLost = false;

// The open failures told apart.
using platform::kAccessDenied;
using platform::kFileNotFound;
using platform::kInvalidParameter;
using platform::kSharingViolation;

enum class OpenFailure { kBusy, kMissing, kRateRefused, kOther };

OpenFailure ClassifyFailure(int code) {
  switch (code) {
    case kAccessDenied:
    case kSharingViolation:
      return OpenFailure::kBusy;
    case kFileNotFound:
      return OpenFailure::kMissing;
    case kInvalidParameter:
      return OpenFailure::kRateRefused;
    default:
      return OpenFailure::kOther;
  }
}

void WriteLineEnd(OutputChannel& channel) { WriteText(channel, "\r\n"); }

// "COM3 is not present on this computer" and its kin, without a line end.
void WriteFailureText(OutputChannel& channel, OpenFailure failure, int code) {
  WriteText(channel, "COM");
  WriteInt(channel, Comm().portNumber);
  switch (failure) {
    case OpenFailure::kBusy:
      WriteText(channel, " is being used by another application");
      break;
    case OpenFailure::kMissing:
      WriteText(channel, " is not present on this computer");
      break;
    case OpenFailure::kRateRefused:
      WriteText(channel, " does not support requested baud rate");
      break;
    case OpenFailure::kOther: {
      WriteText(channel, ":");
      WriteInt(channel, code);
      WriteText(channel, ":");
      platform::SetLastErrorCode(code);
      DynamicString text = SystemErrorText();
      WriteString(channel, text);
      break;
    }
  }
}

void ReportFailure(int code) {
  WriteFailureText(Debug, ClassifyFailure(code), code);
  WriteLineEnd(Debug);
}

bool OpenPortAt(int32_t rate) {
  CommLink& link = Comm();
  return OpenCommPortOverlapped(link.port, link.portNumber, rate, kStopBits,
                                link.parityEven, link.parityEven,
                                link.ctsHandshake, 0);
}

// The lock folder's name followed by a separator unless it ends in one.
DynamicString LockFilePath(const DynamicString& folder) {
  DynamicString path = folder;
  char last = folder.Chars()[folder.Length() - 1];
  if (last != '/' && last != ':' && last != '\\') {
    AppendChar(path, uint8_t(PathSeparator()));
  }
  AppendText(path, DynamicString::Literal("lockVarselCommPort"));
  AppendText(path, IntToText(Comm().portNumber, 1));
  return path;
}

// Lock files hold the id of the process that made them, in decimal.
constexpr int kLockTextRoom = 24;

void LockFileLine(const char* text, const DynamicString& path) {
  WriteText(Debug, text);
  WriteString(Debug, ShowableText(path));
  WriteLineEnd(Debug);
}

// The process id a lock file holds: 0 when the name is no plain file (a
// link is never followed), or holds no id.
int LockHolder(const DynamicString& path) {
  const int descriptor = OpenPlainRaw(path);
  if (descriptor < 0) return 0;
  char text[kLockTextRoom + 1] = {};
  const int got = ReadRaw(descriptor, text, kLockTextRoom);
  CloseRaw(descriptor);
  if (got <= 0) return 0;
  text[got] = 0;
  int32_t holder = 0;
  const char* cursor = text;
  InputSource source = CursorSource(&cursor);
  if (ReadIntWithin(source, 1, INT32_MAX, &holder) <= 0) return 0;
  return holder;
}

// Creates the lock file afresh, never through a link nor over another
// file, with this process's id in it. False with the system's error code.
bool MakeOwnLock(const DynamicString& path) {
  const int descriptor = CreateRaw(path, false);
  if (descriptor < 0) return false;
  char text[kLockTextRoom];
  const int length = std::snprintf(text, sizeof text, "%d\n", platform::ProcessId());
  const bool written = WriteRaw(descriptor, text, length) == length;
  const int code = LastErrorCode();
  CloseRaw(descriptor);
  if (written) return true;
  // A lock without its id could not be told from another run's.
  RemoveFile(path);
  platform::SetLastErrorCode(code);
  return false;
}

enum class LockTry { kMade, kHeld, kRefused };

// A lock file left by a process that is no more is stale and replaced;
// one of a running process, or a name that is no lock file of this
// program (a link, a folder, a file without a process id), is left alone.
LockTry TryLock(const DynamicString& path, int* holder) {
  *holder = 0;
  if (MakeOwnLock(path)) return LockTry::kMade;
  const int code = LastErrorCode();
  if (code != platform::kFileExists) return LockTry::kRefused;
  *holder = LockHolder(path);
  const bool stale = *holder != 0 &&
                     (*holder == platform::ProcessId() || !platform::ProcessRunning(*holder));
  if (stale) {
    LockFileLine("Stale lock file removed: ", path);
    if (RemoveFile(path) && MakeOwnLock(path)) return LockTry::kMade;
  }
  platform::SetLastErrorCode(code);
  return *holder != 0 && !stale ? LockTry::kHeld : LockTry::kRefused;
}

void CreateLockFile() {
  CommLink& link = Comm();
  link.lockOwned = false;
  DynamicString folder = GetEnv("VARSELLOCKDIR");
  if (folder.IsEmpty()) return;
  link.lockPath = LockFilePath(folder);
  int holder = 0;
  const LockTry outcome = TryLock(link.lockPath, &holder);
  if (outcome == LockTry::kMade) {
    link.lockOwned = true;
    return;
  }
  LockFileLine("Cannot create lock file ", link.lockPath);
  DynamicString text = SystemErrorText();
  WriteString(Debug, text);
  WriteLineEnd(Debug);
  if (outcome == LockTry::kHeld) {
    WriteText(Debug, "-- lock file held by process ");
    WriteInt(Debug, holder);
    WriteLineEnd(Debug);
  }
}

// Once the port is this run's, the run that held the lock may have ended:
// the lock is taken over then.
void TakeLockOnceThePortIsOpen() {
  CommLink& link = Comm();
  if (link.lockPath.IsEmpty() || link.lockOwned) return;
  const int code = LastErrorCode();
  int holder = 0;
  if (TryLock(link.lockPath, &holder) == LockTry::kMade) link.lockOwned = true;
  platform::SetLastErrorCode(code);
}

void RemoveLockFile() {
  CommLink& link = Comm();
  if (link.lockPath.IsEmpty()) return;
  if (link.lockOwned && LockHolder(link.lockPath) == platform::ProcessId()) {
    if (!RemoveFile(link.lockPath)) {
      LockFileLine("Cannot delete lock file ", link.lockPath);
      WriteString(Debug, LastFileError());
      WriteLineEnd(Debug);
    }
  } else {
    // Another run's lock, or a name this run never wrote: not this run's
    // to remove.
    LockFileLine("Cannot delete lock file ", link.lockPath);
    WriteText(Debug, "Error: not made by this run");
    WriteLineEnd(Debug);
  }
  link.lockOwned = false;
  ReleaseString(link.lockPath);
}

// The first open: a port another program holds is waited for, one dot a
// try.
bool OpenWaitingWhileBusy(int32_t rate) {
  bool opened = false;
  int dots = 0;
  for (int attempt = 1; attempt <= kBusyAttempts; ++attempt) {
    if (OpenPortAt(rate)) {
      opened = true;
      break;
    }
    int code = LastErrorCode();
    if (ClassifyFailure(code) != OpenFailure::kBusy) {
      ReportFailure(code);
      break;
    }
    WriteText(Message, ".");
    ++dots;
    if (attempt < kBusyAttempts) SleepMs(kBusyRetryMs);
  }
  if (dots > 0) WriteLineEnd(Message);
  return opened;
}

}  // namespace

CommLink& Comm() {
  // Never destroyed: the stop handler closes the port after the C run time
  // has begun its exit.
  static CommLink* link = new CommLink;
  return *link;
}

void ResetCommLink() {
  CommLink& link = Comm();
  if (IsCommPortOpen()) CloseCommPortOverlapped(link.port);
  link.portNumber = 0;
  link.baudRate = 19200;
  link.parityEven = false;
  link.ctsHandshake = false;
  link.programmingRate = 0;
  lineLost = false;
  ReleaseString(link.lockPath);
  link.lockOwned = false;
  link.recvTimeoutMs = 0;
}

bool IsCommPortOpen() { return Comm().port.handle != nullptr; }

bool OpenCommLink() {
  CommLink& link = Comm();
  CreateLockFile();
  bool provingFastRate = link.programmingRate > kFastestPlainRate &&
                         link.programmingRate != link.baudRate;
  bool opened = OpenWaitingWhileBusy(provingFastRate ? link.programmingRate
                                                     : link.baudRate);
  if (opened && provingFastRate) {
    // The port took the programming rate; now open it for real.
    CloseCommPortOverlapped(link.port);
    opened = OpenPortAt(link.baudRate);
    if (!opened) ReportFailure(LastErrorCode());
  }
  if (opened) TakeLockOnceThePortIsOpen();
  if (!opened) {
    // The caller reads why the port failed, not why the lock file did.
    const int code = LastErrorCode();
    RemoveLockFile();
    platform::SetLastErrorCode(code);
  }
  return opened;
}

void CloseCommLink() {
  if (IsCommPortOpen()) CloseCommPortOverlapped(Comm().port);
  RemoveLockFile();
}

void EndWithLineLost() {
  lineLost = true;
  DynamicString message("The line on COM");
  AppendText(message, IntToText(Comm().portNumber, 1));
  AppendText(message, DynamicString::Literal(" was lost: its device has gone"));
  FatalError(message);
}

bool ChangeBaudRate() {
  CommLink& link = Comm();
  const bool wasOpen = IsCommPortOpen();
  if (wasOpen) CloseCommPortOverlapped(link.port);
  WriteText(Debug, "ChangeBaudRate: comm port closed\r\n");
  for (int attempt = 1;; ++attempt) {
    if (OpenPortAt(link.baudRate)) break;
    int code = LastErrorCode();
    OpenFailure failure = ClassifyFailure(code);
    WriteText(Debug, "Error re-opening port: ");
    WriteFailureText(Debug, failure, code);
    WriteLineEnd(Debug);
    if (failure == OpenFailure::kRateRefused) return false;
    if (attempt == kReopenAttempts) {
      // The port was open a moment ago: a device that is still not there
      // has gone with its adapter.
      if (wasOpen && (code == platform::kFileNotFound || code == kDeviceGoneCode)) {
        EndWithLineLost();
      }
      platform::SetLastErrorCode(code);
      FatalError(SystemErrorText());
    }
    SleepMs(kReopenRetryMs);
  }
  WriteText(Debug, "ChangeBaudRate: comm port open\r\n");
  return true;
}

bool CommLineLost() { return lineLost; }

void StopIfLineLost() {
  if (!IsCommPortOpen() || LastErrorCode() != kDeviceGoneCode) return;
  EndWithLineLost();
}

int ReadCommPortTimed(uint8_t* buffer, int count) {
  CommLink& link = Comm();
  if (link.recvTimeoutMs <= 0) return 0;
  const uint32_t limit = uint32_t(link.recvTimeoutMs);
  const uint32_t start = TickCount();
  int total = 0;
  while (count > 0) {
    int got = ReadCommPortOverlapped(link.port, buffer, count);
    if (got < 0) {
      StopIfLineLost();
      return -1;
    }
    buffer += got;
    count -= got;
    total += got;
    const uint32_t elapsed = TickCount() - start;
    if (count == 0 || elapsed >= limit) break;
    WaitCommPortReadable(link.port, int(limit - elapsed), count);
    PollStopRequest();
  }
  return total;
}
