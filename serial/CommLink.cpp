// Opening and closing the serial link as a whole: the lock file, waiting
// for a port another program still holds, the messages for each refusal,
// and re-opening at a new rate.
#include "serial/CommLink.h"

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

void CreateLockFile() {
  CommLink& link = Comm();
  DynamicString folder = GetEnv("VARSELLOCKDIR");
  if (folder.IsEmpty()) return;
  link.lockPath = LockFilePath(folder);
  int descriptor = CreateRaw(link.lockPath, true);
  if (descriptor >= 0) {
    CloseRaw(descriptor);
    return;
  }
  WriteText(Debug, "Cannot create lock file ");
  WriteString(Debug, link.lockPath);
  WriteLineEnd(Debug);
  DynamicString text = SystemErrorText();
  WriteString(Debug, text);
  WriteLineEnd(Debug);
}

void RemoveLockFile() {
  CommLink& link = Comm();
  if (link.lockPath.IsEmpty()) return;
  if (!RemoveFile(link.lockPath)) {
    WriteText(Debug, "Cannot delete lock file ");
    WriteString(Debug, link.lockPath);
    WriteLineEnd(Debug);
    WriteString(Debug, LastFileError());
    WriteLineEnd(Debug);
  }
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
  ReleaseString(link.lockPath);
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

bool ChangeBaudRate() {
  CommLink& link = Comm();
  if (IsCommPortOpen()) CloseCommPortOverlapped(link.port);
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
      platform::SetLastErrorCode(code);
      FatalError(SystemErrorText());
    }
    SleepMs(kReopenRetryMs);
  }
  WriteText(Debug, "ChangeBaudRate: comm port open\r\n");
  return true;
}

void StopIfLineLost() {
  if (!IsCommPortOpen() || LastErrorCode() != kDeviceGoneCode) return;
  DynamicString message("The line on COM");
  AppendText(message, IntToText(Comm().portNumber, 1));
  AppendText(message, DynamicString::Literal(" was lost: its device has gone"));
  FatalError(message);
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
