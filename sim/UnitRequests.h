// What a simulated unit answers to one request, by what runs in it: its
// unit software, its boot loader or its flash programmer. The answer is the
// reply bytes (CRC and headers are the line's business) and what the unit
// does once the reply is on its way (switch rate, restart).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/BigEndian.h"
#include "sim/Faults.h"
#include "sim/Unit.h"

namespace sim {

struct Scene;

enum class AfterReply {
  kNone,
  kSwitchBaud,         // the unit listens at newBaud from now on
  kRestartSoftware,    // restart into the unit software
  kRestartBootLoader,  // restart into the boot loader
  kRestartBootRom,     // restart into the MCU's serial boot ROM (no valid vectors)
  kRestartNetwork,     // the unit and every unit of its network restart
};

struct Response {
  bool answered = false;
  Bytes reply;
  bool lengthFramed = false;  // file window frames travel with the length header
  bool duplicate = false;     // send the reply twice
  bool holdBack = false;      // send it after the next acknowledgement
  bool windowAck = false;     // a programming window's acknowledgement
  int64_t readyAtMs = 0;      // the unit is busy until then (a flash write)
  AfterReply after = AfterReply::kNone;
  uint32_t newBaud = 0;
};

struct RequestContext {
  Scene& scene;
  FaultInjector& faults;
  int64_t nowMs = 0;
  int unitIndex = -1;
};

// An answer of these reply bytes.
Response ReplyWith(Bytes reply);

// Rates a unit's software accepts from SetUnitBaudRate.
bool IsUnitBaudRate(uint32_t rate);
// The rate at a SetProgrammerBaudRate table position (1-based); 0 if none.
uint32_t ProgrammerTableRate(uint8_t position, bool oldTable);

// The request starts with the slave address and the function code; the
// caller has checked that it is addressed to this unit as it runs now.
Response HandleRequest(Unit& unit, const Bytes& request, RequestContext& ctx);

}  // namespace sim
