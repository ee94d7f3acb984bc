// The program's serial link as a whole: the one CommPort, its settings, the
// lock file, busy-port retries and re-opening at a new rate.
#pragma once

#include <cstdint>

#include "runtime/Pellux/DynamicStrings/DynamicString.h"
#include "serial/CommPort.h"

// The link settings (the packet link's port fields); one instance.
struct CommLink {
  CommPort port;
  int16_t portNumber = 0;
  int32_t baudRate = 19200;
  bool parityEven = false;
  bool ctsHandshake = false;
  int32_t programmingRate = 0;
  DynamicString lockPath;
  // The lock file at lockPath was made by this run (it holds this
  // process's id): the only lock file the run removes.
  bool lockOwned = false;
  int32_t recvTimeoutMs = 0;
};

CommLink& Comm();
void ResetCommLink();  // closes the port if open and restores the defaults

bool OpenCommLink();
void CloseCommLink();
bool ChangeBaudRate();
bool IsCommPortOpen();
int ReadCommPortTimed(uint8_t* buffer, int count);
// After a failed read or write on the open port: when its device has gone
// (an adapter pulled out), the run stops at once with a message naming the
// port, instead of waiting out every time-out on a line that is no more.
void StopIfLineLost();
// "Fatal Error: The line on COM3 was lost: its device has gone".
[[noreturn]] void EndWithLineLost();
// The run is ending that way: nothing more is sent on the line.
bool CommLineLost();
