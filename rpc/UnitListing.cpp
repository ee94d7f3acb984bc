#include "rpc/UnitListing.h"

#include "packet/PacketLink.h"
#include "packet/WireEncoding.h"
#include "rpc/RpcCall.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"

namespace {

constexpr uint8_t kPingFunction = 0x41;
constexpr uint8_t kPingReply = 0x42;

constexpr uint16_t kListRemoteUnits = 0x1017;
constexpr uint16_t kGetDebugLogs = 0x1034;
constexpr uint16_t kGetUnitReady = 0x1033;

constexpr int16_t kFirstReadyVersion = 600;
constexpr uint32_t kReadyWaitMs = 10000;
constexpr int kReadyPollMs = 200;

// The fixed part of a list reply: address, function, code and count.
constexpr uint32_t kListHead = 5;

// Reads the count of a list reply and receives its entries behind it;
// false when not even the first part came in.
bool TakeListCount(InputSource& reply, uint32_t entryBytes, uint8_t& listed) {
  listed = 0;
  if (Link().replyGot == 0) return false;
  GetU8(reply, listed);
  RecvPartialPacket(entryBytes * listed);
  return true;
}

void CompleteCount(int count, const char* what) {
  WriteText(Debug, "COMPLETE: ");
  WriteInt(Debug, count);
  WriteText(Debug, what);
  WriteText(Debug, "\r\n");
}

}  // namespace

bool Ping(uint8_t address) {
  BeginPacket();
  OutputChannel& request = RequestSink();
  PutU8(request, address);
  PutU8(request, kPingFunction);
  SendPacket(2);
  RecvPacket(2);
  InputSource& reply = ReplySource();
  uint8_t from = 0;
  uint8_t function = 0;
  GetU8(reply, from);
  GetU8(reply, function);
  const bool good = CheckRecvPacket();
  return good && from == address && function == kPingReply;
}

bool ListRemoteUnits(uint8_t (&addresses)[kMaxListEntries], int& count) {
  bool refused = false;
  if (ListRemoteUnits(addresses, count, refused)) return true;
  count = 0;
  return false;
}

bool ListRemoteUnits(uint8_t (&addresses)[kMaxListEntries], int& count, bool& refused) {
  count = 0;
  refused = false;
  uint8_t listed = 0;
  uint8_t tooMany = 0;
  RpcCall call;
  call.name = "ListRemoteUnits";
  call.address = UnitIds().directUnitId;
  call.code = kListRemoteUnits;
  call.attempts = 8;
  call.replyLength = kListHead;
  call.partialReceive = true;
  call.readResult = [&](InputSource& reply) {
    if (!TakeListCount(reply, 1, listed)) return false;
    // A longer list stays unread: the reply check then fails.
    if (listed > kMaxListEntries) {
      tooMany = listed;
      return true;
    }
    for (int i = 0; i < listed; ++i) GetU8(reply, addresses[i]);
    return true;
  };
  call.writeComplete = [&] { CompleteCount(listed, " unit(s) found"); };
  if (!RunRpc(call)) {
    if (tooMany != 0) {
      refused = true;
      count = tooMany;
    }
    return false;
  }
  count = listed;
  return true;
}

void ReportRefusedList(int count) {
  WriteText(Message, "The unit on the line lists ");
  WriteInt(Message, count);
  WriteText(Message, " network units, more than the ");
  WriteInt(Message, kMaxListEntries);
  WriteText(Message, " Quillon can take: the list was refused\r\n");
}

void ReportSilentUnit(uint8_t address) {
  WriteText(Message, "Varsel Unit ");
  WriteInt(Message, address);
  WriteText(Message, " did not answer\r\n");
}

bool GetDebugLogs(UnitRecord& unit, uint16_t (&fileNumbers)[kMaxListEntries],
                  int& count) {
  count = 0;
  if (unit.mode != modeVarselSoftware) return false;
  uint8_t listed = 0;
  RpcCall call;
  call.name = "GetDebugLogs";
  call.address = unit.unitid;
  call.code = kGetDebugLogs;
  call.attempts = 4;
  call.replyLength = kListHead;
  call.partialReceive = true;
  call.readResult = [&](InputSource& reply) {
    if (!TakeListCount(reply, 2, listed)) return false;
    if (listed > kMaxListEntries) {
      // Such a list can never be taken: no further attempts.
      WriteText(Message, "Too many file ids");
      call.attempts = 0;
      return false;
    }
    for (int i = 0; i < listed; ++i) GetU16(reply, fileNumbers[i]);
    return true;
  };
  call.writeComplete = [&] { CompleteCount(listed, " id(s) found"); };
  if (!RunRpc(call)) return false;
  count = listed;
  return true;
}

void WaitForUnit(UnitRecord& unit) {
  if (unit.mode != modeVarselSoftware || unit.softwareversion < kFirstReadyVersion) return;
  const uint32_t start = TickCount();
  WriteText(Message, "Waiting for unit...\r\n");
  uint8_t ready = 0;
  RpcCall call;
  call.name = "GetUnitReady";
  call.address = unit.unitid;
  call.code = kGetUnitReady;
  call.attempts = 1;
  call.replyLength = 5;
  call.announce = RpcAnnounce::kNever;
  call.readResult = [&](InputSource& reply) {
    GetU8(reply, ready);
    return true;
  };
  call.writeComplete = [] {};
  while (TickCount() - start <= kReadyWaitMs) {
    ready = 0;
    if (RunRpc(call) && ready != 0) {
      WriteText(Message, "\r\n");
      return;
    }
    SleepMs(kReadyPollMs);
    WriteText(Message, ".");
  }
}
