#include "rpc/ProxyServices.h"

#include "packet/LinkSpeed.h"
#include "packet/WireEncoding.h"
#include "rpc/RpcCall.h"
#include "runtime/OutputChannel.h"

namespace {

constexpr uint16_t kSearchQuillonProxy = 0x103C;
constexpr uint16_t kChangeQuillonProxyBaudRate = 0x103D;
constexpr uint16_t kOpenQuillonProxy = 0x103E;
constexpr uint16_t kCloseQuillonProxy = 0x103F;

void BeginResultLine(uint8_t result) {
  WriteText(Debug, "COMPLETE: Result=");
  WriteHex2(Debug, result);
}

void EndResultLine() { WriteText(Debug, "\r\n"); }

// The requests whose only result is the proxy's answer byte.
bool SimpleProxyRequest(const char* name, uint16_t code, uint8_t proxyAddress,
                        int attempts) {
  uint8_t result = 0;
  RpcCall call;
  call.name = name;
  call.address = proxyAddress;
  call.code = code;
  call.attempts = attempts;
  call.replyLength = 5;
  call.readResult = [&](InputSource& reply) {
    GetU8(reply, result);
    return true;
  };
  call.writeComplete = [&] {
    BeginResultLine(result);
    EndResultLine();
  };
  return RunRpc(call) && result == 0;
}

}  // namespace

bool OpenQuillonProxy(uint8_t proxyAddress) {
  return SimpleProxyRequest("OpenQuillonProxy", kOpenQuillonProxy, proxyAddress, 2);
}

bool CloseQuillonProxy(uint8_t proxyAddress) {
  return SimpleProxyRequest("CloseQuillonProxy", kCloseQuillonProxy, proxyAddress, 8);
}

bool ChangeQuillonProxyBaudRate(uint8_t proxyAddress, uint8_t portNumber,
                                uint32_t baudRate) {
  uint8_t result = 0;
  RpcCall call;
  call.name = "ChangeQuillonProxyBaudRate";
  call.address = proxyAddress;
  call.code = kChangeQuillonProxyBaudRate;
  call.attempts = 8;
  call.requestLength = 9;
  call.replyLength = 10;
  call.writeArguments = [&](OutputChannel& request) {
    PutU8(request, portNumber);
    PutU32(request, baudRate);
  };
  call.readResult = [&](InputSource& reply) {
    uint8_t portEcho = 0;
    uint32_t rateEcho = 0;
    GetU8(reply, portEcho);
    GetU32(reply, rateEcho);
    GetU8(reply, result);
    return portEcho == portNumber && rateEcho == baudRate;
  };
  call.writeComplete = [&] {
    BeginResultLine(result);
    EndResultLine();
  };
  return RunRpc(call) && result == 0;
}

bool SearchQuillonProxy(uint8_t proxyAddress, int8_t& portNumber,
                        int32_t& baudRate, uint8_t& unitId, int8_t& bootLoader) {
  uint8_t result = 0;
  int8_t foundPort = 0;
  int32_t foundRate = 0;
  uint8_t foundUnit = 0;
  int8_t foundBootLoader = 0;
  RpcCall call;
  call.name = "SearchQuillonProxy";
  call.address = proxyAddress;
  call.code = kSearchQuillonProxy;
  call.attempts = 8;
  call.replyLength = 12;
  call.readResult = [&](InputSource& reply) {
    GetU8(reply, result);
    GetS8(reply, foundPort);
    GetS32(reply, foundRate);
    GetU8(reply, foundUnit);
    GetS8(reply, foundBootLoader);
    return true;
  };
  call.writeComplete = [&] {
    if (result == 0) {
      portNumber = foundPort;
      baudRate = foundRate;
      unitId = foundUnit;
      bootLoader = foundBootLoader;
    }
    // The caller's values: after a refusal, what it passed in.
    BeginResultLine(result);
    WriteText(Debug, " PortNumber=");
    WriteInt(Debug, portNumber);
    WriteText(Debug, " BaudRate=");
    WriteInt(Debug, baudRate);
    WriteText(Debug, " UnitID=");
    WriteInt(Debug, unitId);
    WriteText(Debug, " BootLoader=");
    WriteText(Debug, bootLoader != 0 ? "1" : "0");
    EndResultLine();
  };
  return RunRpc(call) && result == 0;
}

void InstallProxyRateChange() { SetProxyRateChanger(&ChangeQuillonProxyBaudRate); }
