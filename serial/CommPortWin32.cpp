// The serial device driver on Windows: COM n is the device \\.\COMn, opened
// for overlapped I/O. Each write slot is one overlapped write with its own
// manual-reset event; a read is one overlapped read that the time-outs make
// return at once with whatever has arrived, and a wait for bytes is a comm
// event (EV_RXCHAR).
//
// Failures leave the system's own code as the thread's last error.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "serial/CommPort.h"

namespace {

constexpr DWORD kQueueSize = 20000;
constexpr DWORD kMinReadConstantMs = 25;
constexpr DWORD kMinWriteConstantMs = 1000;
constexpr DWORD kPendingReadWaitMs = 2;
// The console's stop event comes on a thread of its own: a wait looks at
// the stop request at least this often.
constexpr DWORD kStopLookMs = 100;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// Keeps the thread's last error across clean-up calls that may change it.
class KeepLastError {
 public:
  KeepLastError() : code_(GetLastError()) {}
  ~KeepLastError() { SetLastError(code_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD code_;
};

// A USB adapter pulled out fails its reads and writes with one of these;
// the layers above know them by one code.
constexpr DWORD kNoSuchDevice = 433;
constexpr DWORD kDeviceRemoved = 1617;

bool DeviceGoneCode(DWORD code) {
  return code == ERROR_BAD_COMMAND || code == ERROR_DEVICE_NOT_CONNECTED ||
         code == kDeviceRemoved || code == kNoSuchDevice;
}

void MarkDeviceGone() {
  if (DeviceGoneCode(GetLastError())) SetLastError(DWORD(kDeviceGoneCode));
}

void ApplyLineSettings(DCB& dcb, const LineSettings& settings) {
  dcb.BaudRate = DWORD(settings.baudRate);
  dcb.ByteSize = 8;
  if (!settings.parityEnabled) {
    dcb.Parity = NOPARITY;
  } else {
    dcb.Parity = settings.parityEven ? EVENPARITY : ODDPARITY;
  }
  dcb.fParity = settings.parityEnabled ? TRUE : FALSE;
  dcb.StopBits = settings.stopBits == 1 ? ONESTOPBIT : TWOSTOPBITS;
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = settings.ctsHandshake ? TRUE : FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
}

struct OverlappedWrite {
  OVERLAPPED overlapped{};
  bool present = false;  // the event exists (the write was started)
};

class Win32CommPortDriver : public CommPortDriver {
 public:
  ~Win32CommPortDriver() override { Close(); }

  bool Open(int portNumber, const LineSettings& settings, int timeoutMs) override;
  void Close() override;
  bool ApplySettings(const LineSettings& settings) override;
  WriteStatus StartWrite(int slot, const uint8_t* bytes, int count) override;
  WriteStatus PollWrite(int slot, int waitMs, int* written) override;
  WriteStatus FinishWrite(int slot, int* written) override;
  void ReleaseWrite(int slot) override;
  int Read(uint8_t* buffer, int count) override;
  bool WaitReadable(int waitMs, int wantBytes) override;
  bool Purge() override;
  bool TakeLineErrors(uint32_t* errorBits) override;
  bool QueryCts(bool* on) override;

 private:
  bool IsOpen() const { return port_ != INVALID_HANDLE_VALUE; }
  // Whether bytes wait in the driver's queue, or the query fails (the next
  // read then says why).
  bool InputWaiting();
  bool Configure(const LineSettings& settings, int timeoutMs);
  WriteStatus Outcome(OverlappedWrite& write, bool wait, int* written);

  HANDLE port_ = INVALID_HANDLE_VALUE;
  OverlappedWrite writes_[kWriteSlots];
};

bool ValidSlot(int slot) { return slot >= 0 && slot < kWriteSlots; }

bool Win32CommPortDriver::Open(int portNumber, const LineSettings& settings, int timeoutMs) {
  Close();
  if (portNumber < 1) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
  HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return false;  // the caller words the refusal
  port_ = port;
  if (!Configure(settings, timeoutMs)) {
    KeepLastError keep;
    TraceSystemError();
    Close();
    return false;
  }
  // What was queued before we came is not ours.
  PurgeComm(port_, kPurgeAll);
  DWORD errors = 0;
  ClearCommError(port_, &errors, nullptr);
  return true;
}

bool Win32CommPortDriver::Configure(const LineSettings& settings, int timeoutMs) {
  if (!ApplySettings(settings)) return false;
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(port_, &timeouts)) return false;
  if (timeoutMs <= 0) {
    // A read hands back what has arrived without waiting for more.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
  } else {
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = std::max(DWORD(timeoutMs), kMinReadConstantMs);
  }
  timeouts.WriteTotalTimeoutMultiplier = 1;
  timeouts.WriteTotalTimeoutConstant = std::max(DWORD(std::max(timeoutMs, 0)), kMinWriteConstantMs);
  if (!SetCommTimeouts(port_, &timeouts)) return false;
  return SetupComm(port_, kQueueSize, kQueueSize) != FALSE;
}

void Win32CommPortDriver::Close() {
  if (!IsOpen()) return;
  // No write may still point at our slots once the handle is gone.
  CancelIo(port_);
  for (OverlappedWrite& write : writes_) {
    if (!write.present) continue;
    DWORD done = 0;
    GetOverlappedResult(port_, &write.overlapped, &done, TRUE);
    CloseHandle(write.overlapped.hEvent);
    write = OverlappedWrite{};
  }
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
}

bool Win32CommPortDriver::ApplySettings(const LineSettings& settings) {
  if (!IsOpen() || settings.baudRate <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port_, &dcb)) return false;
  ApplyLineSettings(dcb, settings);
  return SetCommState(port_, &dcb) != FALSE;
}

WriteStatus Win32CommPortDriver::StartWrite(int slot, const uint8_t* bytes, int count) {
  if (!IsOpen() || !ValidSlot(slot) || writes_[slot].present || count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WriteStatus::kFailed;
  }
  OverlappedWrite& write = writes_[slot];
  write.overlapped = OVERLAPPED{};
  write.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (write.overlapped.hEvent == nullptr) return WriteStatus::kFailed;
  write.present = true;
  if (WriteFile(port_, bytes, DWORD(count), nullptr, &write.overlapped)) {
    int written = 0;
    WriteStatus status = Outcome(write, false, &written);
    if (status == WriteStatus::kComplete && written != count) return WriteStatus::kShort;
    return status;
  }
  if (GetLastError() == ERROR_IO_PENDING) return WriteStatus::kPending;
  MarkDeviceGone();
  return WriteStatus::kFailed;
}

WriteStatus Win32CommPortDriver::Outcome(OverlappedWrite& write, bool wait, int* written) {
  DWORD done = 0;
  BOOL ok = GetOverlappedResult(port_, &write.overlapped, &done, wait ? TRUE : FALSE);
  *written = int(done);
  if (ok) return WriteStatus::kComplete;
  if (GetLastError() == ERROR_IO_INCOMPLETE) return WriteStatus::kPending;
  MarkDeviceGone();
  return WriteStatus::kFailed;
}

WriteStatus Win32CommPortDriver::PollWrite(int slot, int waitMs, int* written) {
  *written = 0;
  if (!IsOpen() || !ValidSlot(slot) || !writes_[slot].present) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WriteStatus::kFailed;
  }
  OverlappedWrite& write = writes_[slot];
  switch (WaitForSingleObject(write.overlapped.hEvent, DWORD(std::max(waitMs, 0)))) {
    case WAIT_OBJECT_0:
      return Outcome(write, false, written);
    case WAIT_TIMEOUT:
      return WriteStatus::kPending;
    default:
      return WriteStatus::kFailed;
  }
}

WriteStatus Win32CommPortDriver::FinishWrite(int slot, int* written) {
  *written = 0;
  if (!IsOpen() || !ValidSlot(slot) || !writes_[slot].present) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WriteStatus::kFailed;
  }
  return Outcome(writes_[slot], true, written);
}

void Win32CommPortDriver::ReleaseWrite(int slot) {
  if (!ValidSlot(slot) || !writes_[slot].present) return;
  KeepLastError keep;
  OverlappedWrite& write = writes_[slot];
  // Never free an event the system may still signal.
  DWORD done = 0;
  if (IsOpen() && !GetOverlappedResult(port_, &write.overlapped, &done, FALSE) &&
      GetLastError() == ERROR_IO_INCOMPLETE) {
    CancelIoEx(port_, &write.overlapped);
    GetOverlappedResult(port_, &write.overlapped, &done, TRUE);
  }
  CloseHandle(write.overlapped.hEvent);
  write = OverlappedWrite{};
}

int Win32CommPortDriver::Read(uint8_t* buffer, int count) {
  if (!IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return -1;
  int got = -1;
  DWORD done = 0;
  if (ReadFile(port_, buffer, DWORD(count), nullptr, &overlapped)) {
    if (GetOverlappedResult(port_, &overlapped, &done, FALSE)) got = int(done);
  } else {
    switch (GetLastError()) {
      case ERROR_HANDLE_EOF:
        got = 0;
        break;
      case ERROR_IO_PENDING:
        // The time-outs make a read return at once, yet some drivers keep
        // it waiting for the first byte: what has not come by now has not
        // arrived.
        if (WaitForSingleObject(overlapped.hEvent, kPendingReadWaitMs) != WAIT_OBJECT_0) {
          CancelIoEx(port_, &overlapped);
        }
        if (GetOverlappedResult(port_, &overlapped, &done, TRUE)) {
          got = int(done);
        } else if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_OPERATION_ABORTED) {
          got = int(done);
        }
        break;
      default:
        break;
    }
  }
  if (got < 0) MarkDeviceGone();
  KeepLastError keep;
  CloseHandle(overlapped.hEvent);
  return got;
}

bool Win32CommPortDriver::InputWaiting() {
  COMSTAT status{};
  DWORD errors = 0;
  if (!ClearCommError(port_, &errors, &status)) return true;
  return status.cbInQue > 0;
}

// A comm event for the first byte to come, waited for in slices; queued
// writes go on by themselves in the driver meanwhile.
bool Win32CommPortDriver::WaitReadable(int waitMs, int) {
  if (!IsOpen() || InputWaiting()) return true;
  if (waitMs <= 0) return false;
  if (!SetCommMask(port_, EV_RXCHAR | EV_ERR)) {
    Sleep(1);
    return true;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) {
    Sleep(1);
    return true;
  }
  bool ready = true;
  DWORD events = 0;
  if (!WaitCommEvent(port_, &events, &overlapped)) {
    if (GetLastError() == ERROR_IO_PENDING) {
      // A byte that came before the mask was set raises no event.
      ready = InputWaiting();
      const DWORD start = GetTickCount();
      while (!ready && !platform::StopSignalRecorded()) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= DWORD(waitMs)) break;
        const DWORD slice = std::min(DWORD(waitMs) - elapsed, kStopLookMs);
        ready = WaitForSingleObject(overlapped.hEvent, slice) == WAIT_OBJECT_0;
      }
      // The record must outlive the wait: end it before it goes.
      KeepLastError keep;
      CancelIoEx(port_, &overlapped);
      DWORD done = 0;
      GetOverlappedResult(port_, &overlapped, &done, TRUE);
    }
  }
  CloseHandle(overlapped.hEvent);
  return ready;
}

bool Win32CommPortDriver::Purge() {
  if (!IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return PurgeComm(port_, kPurgeAll) != FALSE;
}

bool Win32CommPortDriver::TakeLineErrors(uint32_t* errorBits) {
  *errorBits = 0;
  if (!IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD errors = 0;
  if (!ClearCommError(port_, &errors, nullptr)) return false;
  if (errors & CE_FRAME) *errorBits |= lineFraming;
  if (errors & (CE_OVERRUN | CE_RXOVER)) *errorBits |= lineOverrun;
  if (errors & CE_RXPARITY) *errorBits |= lineParity;
  if (errors & CE_BREAK) *errorBits |= lineBreak;
  if (errors & ~DWORD(CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY | CE_BREAK)) {
    *errorBits |= lineOther;
  }
  return true;
}

bool Win32CommPortDriver::QueryCts(bool* on) {
  *on = false;
  if (!IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD status = 0;
  if (!GetCommModemStatus(port_, &status)) return false;
  *on = (status & MS_CTS_ON) != 0;
  return true;
}

}  // namespace

std::unique_ptr<CommPortDriver> MakePlatformCommPortDriver() {
  return std::make_unique<Win32CommPortDriver>();
}
