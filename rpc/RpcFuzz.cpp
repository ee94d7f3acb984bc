// Arbitrary replies to the requests: each write to the unit is answered
// with the next piece of the input (a length byte, then that many bytes).
// Every request must end, accept or reject, and leave the link consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "packet/PacketLink.h"
#include "rpc/ProxyServices.h"
#include "rpc/UnitControl.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "serial/CommLink.h"
#include "serial/ScriptedPort.h"
#include "unit/UnitRecord.h"

namespace {

void Drop(OutputChannel&, uint8_t) {}

const uint8_t* input = nullptr;
size_t inputLeft = 0;

ScriptBytes NextPiece(const ScriptBytes&) {
  if (inputLeft == 0) return {};
  size_t n = input[0];
  ++input;
  --inputLeft;
  if (n > inputLeft) n = inputLeft;
  ScriptBytes piece(input, input + n);
  input += n;
  inputLeft -= n;
  return piece;
}

bool Started() {
  // The protocol's waits run on a clock of their own, not in real time.
  UseVirtualClock();
  Debug = OutputChannel{Drop, nullptr};
  Detail = OutputChannel{Drop, nullptr};
  Message = OutputChannel{Drop, nullptr};
  Screen = OutputChannel{Drop, nullptr};
  UseScriptedPort();
  Comm().portNumber = 1;
  if (!OpenCommLink()) return false;
  Scripted().responder = NextPiece;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Started();
  if (!started || size < 1) return 0;
  ResetPacketLinkState();
  Scripted().incoming.clear();
  Scripted().writes.clear();
  Comm().recvTimeoutMs = 0;
  input = data + 1;
  inputLeft = size - 1;

  UnitRecord unit;
  unit.unitid = 5;
  unit.mcu = mcuLPC4357;
  unit.softwareversion = 609;
  unit.bootrelease = 30;
  Link().proxyOn = (data[0] & 1) != 0;

  int8_t port = 0;
  int32_t rate = 0;
  uint8_t id = 0;
  int8_t boot = 0;
  // One request per input: every attempt that finds nothing costs a wait.
  switch ((data[0] >> 1) % 10) {
    case 0: unit.mode = modeVarselSoftware; IsVComPort(unit); break;
    case 1: unit.mode = modeFlashProgrammer; GetProgrammerVersion(unit); break;
    case 2:
      unit.mode = modeFlashProgrammer;
      GetBufferSize(unit);
      if (unit.buffersize < 0 || unit.buffersize > 65535) abort();
      break;
    case 3: EraseRange(unit, 0, 0x7FFFF); break;
    case 4: EraseFMS(unit, 1); break;
    case 5: OpenQuillonProxy(5); break;
    case 6: ChangeQuillonProxyBaudRate(5, 2, 115200); break;
    case 7: SearchQuillonProxy(5, port, rate, id, boot); break;
    case 8: CloseQuillonProxy(5); break;
    default: unit.mode = modeVarselSoftware; Reset(unit); break;
  }

  const PacketLink& link = Link();
  if (link.RecvPacketSize > kReplySize || link.rxStaged > kStageSize) abort();
  return 0;
}
