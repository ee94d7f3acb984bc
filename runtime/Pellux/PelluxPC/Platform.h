// The operating-system interface of the runtime. One implementation per
// platform (PlatformPosix.cpp, later PlatformWin32.cpp); nothing above this
// header knows which one is built.
#pragma once

#include <cstdint>

namespace platform {

// Console: unbuffered writes; a key read with echo (-1 at end of input).
void WriteConsole(const void* bytes, int count);
void WriteStandardError(const void* bytes, int count);
bool ConsoleKeyWaiting();
int ConsoleReadKeyEcho();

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
// Writes the system's text for the code into the buffer (NUL-terminated);
// answers its length, 0 when the system has no text.
int ErrorText(int code, char* buffer, int capacity);

// The current user's settings store (the registry's place).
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

}  // namespace platform
