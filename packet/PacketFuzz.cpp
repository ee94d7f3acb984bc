// Arbitrary bytes on the line as replies to the receive path: whatever
// arrives, the link stays consistent and never reads or writes outside its
// buffers. The first bytes choose how the reply is asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "packet/PacketLink.h"
#include "packet/WireEncoding.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "serial/CommLink.h"
#include "serial/ScriptedPort.h"

namespace {

void Drop(OutputChannel&, uint8_t) {}

void Require(bool condition) {
  if (!condition) abort();
}

void CheckConsistent() {
  const PacketLink& link = Link();
  Require(link.RecvPacketSize <= kReplySize);
  Require(link.RecvPacketPos <= kReplySize);
  Require(link.rxStaged <= kStageSize);
  Require(link.txStaged <= kStageSize);
  Require(link.requestLen <= kRequestSize);
  Require(link.requestMark <= kRequestSize);
}

bool Started() {
  // The protocol's waits run on a clock of their own, not in real time.
  UseVirtualClock();
  Debug = OutputChannel{Drop, nullptr};
  Detail = OutputChannel{Drop, nullptr};
  Message = OutputChannel{Drop, nullptr};
  UseScriptedPort();
  Comm().portNumber = 1;
  return OpenCommLink();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Started();
  if (!started || size < 3) return 0;
  ResetPacketLinkState();
  Scripted().incoming.clear();
  Scripted().writes.clear();
  Comm().recvTimeoutMs = 0;

  const uint8_t mode = data[0];
  const uint32_t length = static_cast<uint32_t>(data[1]) * 97 + data[2];
  Link().proxyOn = (mode & 1) != 0;
  Link().proxyAddress = 2;
  Link().proxyTarget = 5;
  Scripted().incoming.assign(data + 3, data + size);

  // Two transactions: a held reply from the first may meet the second.
  for (int round = 0; round < 2; ++round) {
    BeginPacket();
    PutU8(RequestSink(), 1);
    PutU8(RequestSink(), 0x45);
    PutU16(RequestSink(), (mode & 4) && round == 1 ? 0x1032 : 0x1031);
    SendPacket(4);
    if (mode & 2) {
      if (RecvPartialPacket(length % 64)) {
        uint8_t more = 0;
        GetU8(ReplySource(), more);
        RecvPartialPacket(more);
      }
    } else {
      RecvPacket(length);
    }
    for (uint32_t i = 0; i < (length & 0xFF); ++i) GetPacketByte();
    CheckRecvPacket();
    CheckConsistent();
  }
  return 0;
}
