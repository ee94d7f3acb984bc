// Console output is held and written in larger pieces: during a transfer
// the program writes a few short lines for every piece, and a system call
// for each text cost most of its processor time. Held output waits at most
// kConsoleHoldMs, and goes out before anything that waits.
#include "runtime/Pellux/PelluxPC/ConsoleHold.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/Pellux/PelluxPC/Platform.h"

namespace platform {

namespace {

struct HeldOutput {
  char bytes[16384];
  int count = 0;
  uint32_t sinceMs = 0;  // when the oldest held byte was written
};
HeldOutput held;
bool flushAtExitRegistered = false;

}  // namespace

void WriteConsole(const void* bytes, int count) {
  if (count <= 0) return;
  if (held.count + count > int(sizeof held.bytes)) {
    FlushConsole();
    if (count > int(sizeof held.bytes)) {
      WriteConsoleNow(bytes, count);
      return;
    }
  }
  if (!flushAtExitRegistered) {
    // Whatever way the process ends through exit, nothing held is lost.
    flushAtExitRegistered = true;
    std::atexit(FlushConsole);
  }
  if (held.count == 0) held.sinceMs = TickCountMs();
  std::memcpy(held.bytes + held.count, bytes, size_t(count));
  held.count += count;
}

void FlushConsole() {
  if (held.count == 0) return;
  const int count = held.count;
  held.count = 0;
  WriteConsoleNow(held.bytes, count);
}

int FlushConsoleWhenDue() {
  if (held.count == 0) return -1;
  const int32_t waited = int32_t(TickCountMs() - held.sinceMs);
  if (waited >= kConsoleHoldMs) {
    FlushConsole();
    return -1;
  }
  return kConsoleHoldMs - waited;
}

}  // namespace platform
