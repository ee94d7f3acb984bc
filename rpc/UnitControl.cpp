#include "rpc/UnitControl.h"

#include <algorithm>
#include <vector>

#include "packet/LinkSpeed.h"
#include "packet/PacketLink.h"
#include "packet/WireEncoding.h"
#include "rpc/RpcCall.h"
#include "runtime/FatalError.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "serial/CommLink.h"

namespace {

constexpr uint16_t kIsVComPort = 0x101C;
constexpr uint16_t kGetProgrammerVersion = 0x1031;
constexpr uint16_t kGetBufferSize = 0x101F;
constexpr uint16_t kGetBufferSizeOld = 0x1091;
constexpr uint16_t kReset = 0x1032;
constexpr uint16_t kResetSystem = 0x1018;
constexpr uint16_t kEraseRange = 0x1035;
constexpr uint16_t kEraseFMS = 0x1036;

constexpr int16_t kFirstVComPortVersion = 606;
constexpr uint8_t kFirstNewBufferSizeRelease = 11;
constexpr uint8_t kFirstBufferSizeRelease = 10;
constexpr int32_t kSafeBufferSize = 128;
// Boot loader releases carried in the program.
constexpr uint8_t kCarriedH8sBootRelease = 5;
constexpr uint8_t kCarriedLpcBootRelease = 23;

constexpr int kResetFirstAttempts = 4;
constexpr int kResetPasses = 24;
// Rates tried by the reset passes; pass 0 of each round goes back to the
// rate and parity the link had.
constexpr uint32_t kResetPassRates[6] = {0, 9600, 115200, 19200, 38400, 57600};

bool RunReset(uint8_t address, int attempts, RpcAnnounce announce) {
  return RunPlainRpc("Reset", address, kReset, attempts, announce);
}

void ResultLine(const char* label, void (*writeValue)(OutputChannel&, uint32_t),
                uint32_t value) {
  WriteText(Debug, "COMPLETE: ");
  WriteText(Debug, label);
  writeValue(Debug, value);
  WriteText(Debug, "\r\n");
}

void WriteDecimal(OutputChannel& channel, uint32_t value) {
  WriteInt(channel, static_cast<int32_t>(value));
}

}  // namespace

uint8_t IsVComPort(UnitRecord& unit) {
  if (unit.mode != modeVarselSoftware || unit.softwareversion < kFirstVComPortVersion) {
    return 0;
  }
  uint8_t answer = 0;
  RpcCall call;
  call.name = "IsVComPort";
  call.address = unit.unitid;
  call.code = kIsVComPort;
  call.attempts = 8;
  call.replyLength = 5;
  call.readResult = [&](InputSource& reply) {
    GetU8(reply, answer);
    return true;
  };
  call.writeComplete = [&] { ResultLine("Result=", WriteDecimal, answer != 0 ? 1 : 0); };
  return RunRpc(call) ? answer : 0;
}

bool GetProgrammerVersion(UnitRecord& unit) {
  if (unit.mcu == mcuH8S2145) return true;
  RpcCall call;
  call.name = "GetProgrammerVersion";
  call.address = UnitIds().bootLoaderId;
  call.code = kGetProgrammerVersion;
  call.attempts = 8;
  call.replyLength = 6;
  call.readResult = [](InputSource& reply) {
    uint8_t major = 0;
    uint8_t minor = 0;
    GetU8(reply, major);
    GetU8(reply, minor);
    return true;
  };
  return RunRpc(call);
}

bool GetBufferSize(UnitRecord& unit) {
  unit.buffersize = kSafeBufferSize;
  if (Link().overlappedMode || unit.mcu == mcuH8S2145 ||
      unit.mode == modeVarselSoftware ||
      (unit.mode == modeVarselBootLoader && unit.bootrelease < kFirstBufferSizeRelease)) {
    return true;
  }
  int16_t size = 0;
  RpcCall call;
  call.name = "GetBufferSize";
  call.address = UnitIds().bootLoaderId;
  call.code = unit.bootrelease >= kFirstNewBufferSizeRelease ? kGetBufferSize
                                                            : kGetBufferSizeOld;
  call.attempts = 2;
  call.replyLength = 6;
  call.readResult = [&](InputSource& reply) {
    GetS16(reply, size);
    return true;
  };
  call.writeComplete = [&] {
    WriteText(Debug, "COMPLETE: Size=");
    WriteInt(Debug, size);
    WriteText(Debug, "\r\n");
  };
  if (!RunRpc(call)) return false;
  unit.buffersize = static_cast<uint16_t>(size);
  return true;
}

bool Reset(UnitRecord& unit) {
  const uint8_t bootLoaderId = UnitIds().bootLoaderId;
  if (unit.mode == modeVarselSoftware) {
    const bool ok = RunReset(unit.unitid, 8, RpcAnnounce::kEveryAttempt);
    // A remote unit restarts on its own; the unit on the line must be found
    // again.
    if (!IsRemoteUnit(unit)) unit.mode = modeUnknown;
    return ok;
  }
  if (unit.mode != modeVarselBootLoader && unit.mode != modeFlashProgrammer) {
    WriteText(Debug, "Unknown unit mode\r\n");
    return false;
  }
  const uint32_t entryRate = static_cast<uint32_t>(Comm().baudRate);
  const bool entryParity = Comm().parityEven;
  if (RunReset(bootLoaderId, kResetFirstAttempts, RpcAnnounce::kEveryAttempt)) {
    unit.mode = modeUnknown;
    return true;
  }
  // The programmer may have been left at another rate: try them in turn.
  for (int pass = 0; pass < kResetPasses; ++pass) {
    const int slot = pass % 6;
    const uint32_t rate = slot == 0 ? entryRate : kResetPassRates[slot];
    const bool parity = slot == 0 ? entryParity : false;
    if (!ChangePacketBaudRate(rate, parity, mediumTimeoutMs, false)) {
      FatalError("Unable to change baudrate");
    }
    AnnounceRpc("Reset");
    if (RunReset(unit.unitid, 1, RpcAnnounce::kNever) ||
        RunReset(bootLoaderId, 1, RpcAnnounce::kNever)) {
      unit.mode = modeUnknown;
      return true;
    }
  }
  return false;
}

bool RestartBeforeClose(UnitRecord& unit) {
  constexpr int kRounds = 2;
  constexpr uint32_t kProgrammerFirstRate = 115200;
  const CommLink& comm = Comm();
  struct LineSetting {
    uint32_t rate;
    bool parityEven;
  };
  std::vector<LineSetting> settings = {{static_cast<uint32_t>(comm.baudRate), comm.parityEven}};
  // Through a proxy a rate change goes to the jig's port: not on the way out.
  if (!Link().proxyOn) {
    for (uint32_t rate : {static_cast<uint32_t>(comm.programmingRate), kProgrammerFirstRate}) {
      if (rate == 0) continue;
      const bool known = std::any_of(settings.begin(), settings.end(),
                                     [rate](const LineSetting& s) { return s.rate == rate && !s.parityEven; });
      if (!known) settings.push_back({rate, false});
    }
  }
  for (int round = 0; round < kRounds; ++round) {
    for (const LineSetting& setting : settings) {
      // The first reply may queue behind that of a flash write under way.
      const int16_t timeoutMs = round == 0 && &setting == &settings.front() ? longTimeoutMs : mediumTimeoutMs;
      if (!ChangePacketBaudRate(setting.rate, setting.parityEven, timeoutMs, false)) return false;
      if (RunReset(UnitIds().bootLoaderId, 1, RpcAnnounce::kEveryAttempt)) {
        unit.mode = modeUnknown;
        return true;
      }
    }
  }
  return false;
}

bool ResetSystem(UnitRecord& unit) {
  if (unit.mode != modeVarselSoftware) FatalError("Unable to restart system");
  const bool ok = RunPlainRpc("ResetSystem", unit.unitid, kResetSystem, 8,
                              RpcAnnounce::kEveryAttempt);
  unit.mode = modeUnknown;
  return ok;
}

// The unit answers an erase once every sector of the range is erased, and
// says nothing meanwhile: up to 400 ms a sector on an LPC2478, about 100 ms
// on the other parts. The reply is waited for that long on top of the
// link's own wait, for as many sectors as the range can touch (16 small
// ones and a 32 KiB one for every 32 KiB, at most the 30 of a part).
// Every attempt waits that long: an attempt goes unanswered when the
// request or its reply was lost, and either way the unit erases on the
// next one, so a shorter wait would send a request into a busy unit and
// take its late answer as the next one's.
namespace {

int32_t EraseReplyWaitMs(uint8_t mcu, uint32_t firstAddress, uint32_t lastAddress,
                         int32_t linkWaitMs) {
  constexpr uint32_t kLargeSector = 32 * 1024;
  constexpr uint32_t kSmallSectors = 16;
  constexpr uint32_t kMostSectors = 30;
  const uint32_t sectorMs = mcu == mcuLPC2478 ? 450 : 110;
  const uint64_t size = uint64_t(lastAddress) - firstAddress + 1;
  const uint64_t sectors =
      std::min<uint64_t>((size + kLargeSector - 1) / kLargeSector + kSmallSectors, kMostSectors);
  return linkWaitMs + int32_t(sectors * sectorMs);
}

}  // namespace

bool EraseRange(UnitRecord& unit, uint32_t firstAddress, uint32_t lastAddress) {
  if (!IsLpcMcu(unit.mcu)) return true;
  RpcCall call;
  call.name = "EraseRange";
  call.address = UnitIds().bootLoaderId;
  call.code = kEraseRange;
  call.attempts = 8;
  call.requestLength = 12;
  call.writeArguments = [&](OutputChannel& request) {
    PutU32(request, firstAddress);
    PutU32(request, lastAddress);
  };
  CommLink& comm = Comm();
  const int32_t linkWaitMs = comm.recvTimeoutMs;
  if (lastAddress >= firstAddress) {
    comm.recvTimeoutMs = EraseReplyWaitMs(unit.mcu, firstAddress, lastAddress, linkWaitMs);
  }
  const bool erased = RunRpc(call);
  comm.recvTimeoutMs = linkWaitMs;
  return erased;
}

bool EraseFMS(UnitRecord& unit, uint8_t volume) {
  if (!IsLpcMcu(unit.mcu)) FatalError("Only supported on LPC chips\r\n");
  uint8_t result = 0;
  RpcCall call;
  call.name = "EraseFMS";
  call.address = UnitIds().bootLoaderId;
  call.code = kEraseFMS;
  call.attempts = 8;
  call.requestLength = 8;
  call.replyLength = 6;
  call.writeArguments = [&](OutputChannel& request) {
    PutU8(request, volume);
    WriteText(request, "FMS");
  };
  call.readResult = [&](InputSource& reply) {
    uint8_t echo = 0;
    GetU8(reply, echo);
    GetU8(reply, result);
    return echo == volume;
  };
  call.writeComplete = [&] { ResultLine("Result=", WriteHex2, result); };
  return RunRpc(call);
}

bool HexToBytes(const DynamicString& text, uint8_t* buffer, uint32_t count,
                uint32_t capacity) {
  const uint32_t length = static_cast<uint32_t>(text.Length());
  if (count == 0) {
    count = (length + 1) / 2;  // a last single digit is decoded alone
  } else if (length < 2 * count) {
    return false;
  }
  if (count > capacity) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const int position = static_cast<int>(2 * i);
    DynamicString pair = Substring(text, position, length - 2 * i >= 2 ? 2 : 1);
    InputSource source = StringSource(&pair);
    buffer[i] = static_cast<uint8_t>(ReadHex(source, 1));
  }
  return true;
}

bool IsBootLoaderOld(const UnitRecord& unit) {
  const uint8_t carried =
      unit.mcu == mcuH8S2145 ? kCarriedH8sBootRelease : kCarriedLpcBootRelease;
  return unit.bootrelease < carried;
}
