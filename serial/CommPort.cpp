// The platform-independent half of the COM port: the transmit ring, the
// write slots released strictly in order, and every trace line.
#include "serial/CommPort.h"

#include <algorithm>
#include <cstring>

#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

CommPortDriverFactory driverFactory = nullptr;

// With no time limit a wait for ring or slot space would only spin; each
// pass instead gives the driver this long to finish the oldest write.
constexpr int kSpaceWaitSliceMs = 10;

void ZeroPort(CommPort& port) {
  port.handle.reset();
  port.portNumber = 0;
  port.timeoutMs = 0;
  std::memset(port.ring, 0, sizeof port.ring);
  port.donePos = 0;
  port.writePos = 0;
  for (WriteSlot& slot : port.slots) slot = WriteSlot{};
  port.head = 0;
  port.tail = 0;
}

bool QueueEmpty(const CommPort& port) { return port.head == port.tail; }

bool QueueFull(const CommPort& port) {
  return (port.tail + 1) % kWriteSlots == port.head;
}

uint32_t BytesInFlight(const CommPort& port) {
  return (port.writePos - port.donePos) % kRingSize;
}

bool TimeLeft(int timeoutMs, uint32_t startTick) {
  return timeoutMs == 0 || TickCount() - startTick < uint32_t(timeoutMs);
}

void ReleaseOldestSlot(CommPort& port) {
  port.donePos = port.slots[port.head].end;
  port.head = (port.head + 1) % kWriteSlots;
}

// Reports at most one line error, the most telling first.
void ReportLineErrors(CommPort& port);

// After a failed read or write: the line errors are reported, and the
// failure's own code stays the last error for the layers above.
void ReportFailureLineErrors(CommPort& port) {
  const int code = platform::LastErrorCode();
  ReportLineErrors(port);
  platform::SetLastErrorCode(code);
}

void ReportLineErrors(CommPort& port) {
  uint32_t bits = 0;
  if (!port.handle->TakeLineErrors(&bits)) {
    TraceSystemError();
    return;
  }
  if (bits & lineFraming) {
    TraceLine(DynamicString::Literal("Comm port framing error"));
  } else if (bits & lineOverrun) {
    TraceLine(DynamicString::Literal("Comm port overrun"));
  } else if (bits & lineParity) {
    TraceLine(DynamicString::Literal("Comm port parity error"));
  } else if (bits & lineBreak) {
    TraceLine(DynamicString::Literal("Comm port break"));
  } else if (bits != 0) {
    TraceLine(DynamicString::Literal("Comm port error"));
  }
}

void TraceWriteTimeout() {
  TraceLine(DynamicString::Literal("Write error: TIMEOUT"));
}

// Whether a finished write took the whole slot; traces why not.
bool WroteWholeSlot(WriteStatus status, int written, int expected) {
  switch (status) {
    case WriteStatus::kComplete:
      if (written == expected) return true;
      TraceWriteTimeout();
      return false;
    case WriteStatus::kShort:
      TraceWriteTimeout();
      return false;
    case WriteStatus::kFailed:
      TraceSystemError();
      return false;
    default:
      TraceLine(DynamicString::Literal("Write error: invalid event"));
      return false;
  }
}

LineSettings MakeSettings(int32_t baudRate, int stopBits, bool parityEnabled,
                          bool parityEven, bool ctsHandshake) {
  LineSettings settings;
  settings.baudRate = baudRate;
  settings.stopBits = stopBits;
  settings.parityEnabled = parityEnabled;
  settings.parityEven = parityEven;
  settings.ctsHandshake = ctsHandshake;
  return settings;
}

// Releases finished slots without waiting; false when one of them failed.
bool ReleaseFinishedWrites(CommPort& port) {
  while (!QueueEmpty(port)) {
    int result = WaitOldestWrite(port, 0);
    if (result < 0) return false;
    if (result == 0) break;
  }
  return true;
}

// Waits for the oldest write to make room in the ring or the slot queue.
int WaitForSpace(CommPort& port) {
  int waitMs = port.timeoutMs > 0 ? port.timeoutMs : kSpaceWaitSliceMs;
  return WaitOldestWrite(port, waitMs);
}

}  // namespace

bool CommPortDriver::WaitReadable(int waitMs, int) {
  if (waitMs > 0) platform::SleepMs(1);
  return true;
}

void SetCommPortDriverFactory(CommPortDriverFactory factory) {
  driverFactory = factory;
}

bool OpenCommPortOverlapped(CommPort& port, int portNumber, int32_t baudRate,
                            int stopBits, bool parityEnabled, bool parityEven,
                            bool ctsHandshake, int timeoutMs) {
  ZeroPort(port);
  port.timeoutMs = int16_t(timeoutMs);
  DebuggerTrace("COM%d:Speed=%d StopBits=%d Parity=%d", portNumber,
                int(baudRate), stopBits, parityEnabled ? 1 : 0);
  std::unique_ptr<CommPortDriver> driver =
      driverFactory ? driverFactory() : MakePlatformCommPortDriver();
  LineSettings settings = MakeSettings(baudRate, stopBits, parityEnabled,
                                       parityEven, ctsHandshake);
  if (!driver || !driver->Open(portNumber, settings, timeoutMs)) {
    ZeroPort(port);
    return false;
  }
  port.handle = std::move(driver);
  port.portNumber = portNumber;
  return true;
}

void CloseCommPortOverlapped(CommPort& port) {
  if (port.handle) {
    FlushCommPortOverlapped(port);
    PurgeCommPort(port);
    port.handle->Close();
  }
  ZeroPort(port);
}

int WaitOldestWrite(CommPort& port, int waitMs) {
  if (QueueEmpty(port)) return 0;
  WriteSlot& slot = port.slots[port.head];
  int expected = int((slot.end - slot.start) % kRingSize);
  int result = -1;
  if (slot.outstanding) {
    int written = 0;
    const WriteStatus status = port.handle->PollWrite(int(port.head), waitMs, &written);
    if (status == WriteStatus::kPending) {
      result = 0;
    } else if (WroteWholeSlot(status, written, expected)) {
      result = expected;
    }
    if (result != 0) {
      port.handle->ReleaseWrite(int(port.head));
      slot.outstanding = false;
    }
  }
  if (result != 0) ReleaseOldestSlot(port);
  return result;
}

bool FinishOldestWrite(CommPort& port) {
  if (QueueEmpty(port)) return true;
  WriteSlot& slot = port.slots[port.head];
  int expected = int((slot.end - slot.start) % kRingSize);
  bool ok = false;
  if (slot.outstanding) {
    // A write held off by the line can take seconds: the console does not
    // wait for it.
    platform::FlushConsole();
    int written = 0;
    const WriteStatus status = port.handle->FinishWrite(int(port.head), &written);
    ok = WroteWholeSlot(status, written, expected);
    port.handle->ReleaseWrite(int(port.head));
    slot.outstanding = false;
  }
  ReleaseOldestSlot(port);
  return ok;
}

bool FlushCommPortOverlapped(CommPort& port) {
  if (!port.handle) return true;
  bool allComplete = true;
  while (!QueueEmpty(port)) {
    if (!FinishOldestWrite(port)) allComplete = false;
  }
  return allComplete;
}

int WriteCommPortOverlapped(CommPort& port, const uint8_t* bytes, int count) {
  if (!port.handle || count < 0 || (count > 0 && bytes == nullptr)) return -1;
  int queued = 0;
  uint32_t startTick = TickCount();
  while (count > 0 && TimeLeft(port.timeoutMs, startTick)) {
    if (QueueFull(port)) {
      if (WaitForSpace(port) < 0) return -1;
      continue;
    }
    uint32_t freeSpace = uint32_t(kRingSize - 1) - BytesInFlight(port);
    if (freeSpace == 0) {
      if (WaitForSpace(port) < 0) return -1;
      continue;
    }
    int chunk = int(std::min<uint32_t>(
        {uint32_t(count), freeSpace, uint32_t(kRingSize) - port.writePos}));
    if (!ReleaseFinishedWrites(port)) return -1;

    uint32_t slotIndex = port.tail;
    WriteSlot& slot = port.slots[slotIndex];
    slot.start = port.writePos;
    std::memcpy(port.ring + port.writePos, bytes, size_t(chunk));
    port.writePos = (port.writePos + uint32_t(chunk)) % kRingSize;
    slot.end = port.writePos;
    port.tail = (port.tail + 1) % kWriteSlots;

    TraceBytes(DynamicString::Literal("<WriteCommPortOverlapped"), bytes,
               chunk, ">");
    queued += chunk;
    bytes += chunk;
    count -= chunk;

    slot.outstanding = true;
    switch (port.handle->StartWrite(int(slotIndex), port.ring + slot.start,
                                    chunk)) {
      case WriteStatus::kPending:
      case WriteStatus::kComplete:
        // A write that finished at once stays queued and is released like
        // any other finished write.
        break;
      case WriteStatus::kShort:
        TraceWriteTimeout();
        port.handle->ReleaseWrite(int(slotIndex));
        slot.outstanding = false;
        return -1;
      case WriteStatus::kFailed:
      default:
        TraceSystemError();
        ReportFailureLineErrors(port);
        port.handle->ReleaseWrite(int(slotIndex));
        slot.outstanding = false;
        return -1;
    }
  }
  return queued;
}

int ReadCommPortOverlapped(CommPort& port, uint8_t* buffer, int count) {
  if (!port.handle || count < 0 || (count > 0 && buffer == nullptr)) {
    return -1;
  }
  int total = 0;
  uint32_t requestTick = TickCount();
  while (count > 0 && TimeLeft(port.timeoutMs, requestTick)) {
    if (!QueueEmpty(port) && WaitOldestWrite(port, 0) < 0) return -1;
    requestTick = TickCount();
    int got = port.handle->Read(buffer, count);
    if (got < 0) {
      TraceSystemError();
      ReportFailureLineErrors(port);
      return -1;
    }
    if (got == 0) break;
    TraceBytes(DynamicString::Literal("[ReadCommPortOverlapped"), buffer, got,
               "]");
    total += got;
    buffer += got;
    // A port without a read time-out answers with what has come: less
    // than asked is all there is, and asking again only costs a call.
    const bool tookAll = port.timeoutMs == 0 && got < count;
    count -= got;
    if (tookAll) break;
  }
  return total;
}

bool WaitCommPortReadable(CommPort& port, int waitMs, int wantBytes) {
  if (!port.handle) return false;
  if (waitMs < 0) waitMs = 0;
  if (wantBytes < 1) wantBytes = 1;
  // Held console output goes out while the program waits, not after the
  // wait: the wait is cut where it falls due.
  const uint32_t start = TickCount();
  for (;;) {
    const int consoleDueMs = platform::FlushConsoleWhenDue();
    const int left = std::max(waitMs - int(TickCount() - start), 0);
    const int slice = consoleDueMs >= 0 && consoleDueMs < left ? consoleDueMs : left;
    const bool readable = port.handle->WaitReadable(slice, wantBytes);
    if (readable || slice == left || platform::StopSignalRecorded()) return readable;
  }
}

void SetCommPortSettings(CommPort& port, int32_t baudRate, int stopBits,
                         bool parityEnabled, bool parityEven,
                         bool ctsHandshake) {
  if (!port.handle) return;
  PurgeCommPort(port);
  LineSettings settings = MakeSettings(baudRate, stopBits, parityEnabled,
                                       parityEven, ctsHandshake);
  if (!port.handle->ApplySettings(settings)) TraceSystemError();
}

void PurgeCommPort(CommPort& port) {
  if (!port.handle) return;
  if (!port.handle->Purge()) {
    TraceSystemError();
    return;
  }
  ReportLineErrors(port);
}

bool CommPortCtsOn(CommPort& port) {
  if (!port.handle) return false;
  bool on = false;
  if (!port.handle->QueryCts(&on)) {
    TraceSystemError();
    return false;
  }
  return on;
}
