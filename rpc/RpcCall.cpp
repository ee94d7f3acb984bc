#include "rpc/RpcCall.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "packet/PacketLink.h"
#include "packet/WireEncoding.h"
#include "serial/CommLink.h"
#include "serial/UsbLatencyTimer.h"

namespace {

TurnaroundRecord theTurnarounds;

void TellSlowTurnaround(int64_t turnaroundUs) {
  const CommLink& comm = Comm();
  std::string text = "COM" + std::to_string(comm.portNumber) + ": replies come " +
                     std::to_string((turnaroundUs + 500) / 1000) +
                     " ms after each request (the adapter holds them back); to lower it, " +
                     LatencyTimerAdvice(comm.portNumber) + "\r\n";
  WriteText(Message, text.c_str());
}

void RecordTurnaround(std::chrono::steady_clock::time_point start, uint32_t bytes) {
  TurnaroundRecord& record = theTurnarounds;
  using namespace std::chrono;
  const int64_t elapsedUs = duration_cast<microseconds>(steady_clock::now() - start).count();
  const int64_t lineUs = int64_t{bytes} * 11 * 1000000 / std::max<int32_t>(Comm().baudRate, 1);
  record.samplesUs[record.count++] = std::max<int64_t>(elapsedUs - lineUs, 0);
  if (record.count < kTurnaroundSamples) return;
  record.armed = false;
  const int64_t slowUs = SlowTurnaroundUs(record, kSlowTurnaroundUs);
  if (slowUs == 0 || record.told) return;
  TellSlowTurnaround(slowUs);
  record.told = true;
}

bool Attempt(const RpcCall& call) {
  // Timed only while the first exchanges of a connection are sampled.
  const bool timed = theTurnarounds.armed;
  const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const uint32_t crossedBefore = Link().bytesSent + Link().bytesReceived;
  SendRpcRequest(call);
  if (call.awaitSent) WaitTransmitDone();
  if (call.partialReceive) {
    RecvPartialPacket(call.replyLength);
  } else {
    RecvPacket(call.replyLength);
  }
  // Read whether or not the receive succeeded: the check below decides.
  InputSource& reply = ReplySource();
  uint8_t address = 0;
  uint8_t function = 0;
  uint16_t code = 0;
  GetU8(reply, address);
  GetU8(reply, function);
  GetU16(reply, code);
  const bool echoes = call.readResult ? call.readResult(reply) : true;
  const bool good = CheckRecvPacket();
  const bool answered = good && address == call.address && function == kRpcFunction &&
                        code == call.code && echoes;
  if (answered && timed) RecordTurnaround(start, Link().bytesSent + Link().bytesReceived - crossedBefore);
  return answered;
}

}  // namespace

void SendRpcRequest(const RpcCall& call) {
  BeginPacket();
  OutputChannel& request = RequestSink();
  PutU8(request, call.address);
  PutU8(request, kRpcFunction);
  PutU16(request, call.code);
  if (call.writeArguments) call.writeArguments(request);
  if (call.lengthFrame) {
    SendLengthFramePacket(call.requestLength);
  } else {
    SendPacket(call.requestLength);
  }
}

void AnnounceRpc(const char* name) {
  WriteText(Debug, "RPC: ");
  WriteText(Debug, name);
  WriteText(Debug, "\r\n");
}

bool RunRpc(const RpcCall& call) {
  if (call.announce == RpcAnnounce::kOnce) AnnounceRpc(call.name);
  for (int attempt = 0; attempt < call.attempts; ++attempt) {
    if (call.announce == RpcAnnounce::kEveryAttempt) AnnounceRpc(call.name);
    if (!Attempt(call)) {
      if (call.failureMark != nullptr) WriteText(Screen, call.failureMark);
      continue;
    }
    if (call.repeated != nullptr) *call.repeated = attempt > 0;
    if (call.writeComplete) {
      call.writeComplete();
    } else {
      WriteText(Debug, "COMPLETE\r\n");
    }
    return true;
  }
  return false;
}

bool RunPlainRpc(const char* name, uint8_t address, uint16_t code, int attempts,
                 RpcAnnounce announce) {
  RpcCall call;
  call.name = name;
  call.address = address;
  call.code = code;
  call.attempts = attempts;
  call.announce = announce;
  return RunRpc(call);
}

TurnaroundRecord& Turnarounds() { return theTurnarounds; }

void RestartTurnarounds() {
  const bool told = theTurnarounds.told;
  theTurnarounds = TurnaroundRecord{};
  theTurnarounds.armed = true;
  theTurnarounds.told = told;
}

void ResetTurnarounds() { theTurnarounds = TurnaroundRecord{}; }

int64_t SlowTurnaroundUs(const TurnaroundRecord& record, int64_t limitUs) {
  if (record.count == 0) return 0;
  std::vector<int64_t> sorted(record.samplesUs, record.samplesUs + record.count);
  std::sort(sorted.begin(), sorted.end());
  const auto above = std::count_if(sorted.begin(), sorted.end(),
                                   [&](int64_t us) { return us > limitUs; });
  return 2 * above > record.count ? sorted[sorted.size() / 2] : 0;
}
