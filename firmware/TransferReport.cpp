#include "firmware/TransferReport.h"

#include "packet/LinkSpeed.h"
#include "packet/PacketLink.h"
#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "serial/CommLink.h"

namespace {

constexpr int kStopBits = 2;

void WindowSizeLine(int windowSize) {
  WriteText(Message, "-- window size = ");
  WriteInt(Message, windowSize);
  WriteText(Message, "\r\n");
}

// The line keeps its rate: the port takes the handshake in place.
void ApplyHandshake(bool on) {
  CommLink& comm = Comm();
  comm.ctsHandshake = on;
  SetCommPortSettings(comm.port, comm.baudRate, kStopBits, comm.parityEven, comm.parityEven,
                      on);
}

}  // namespace

bool ReportTransferForm(int windowSize) {
  const PacketLink& link = Link();
  if (link.proxyOn) {
    WriteText(Message, "-- using proxy\r\n");
    if (link.overlappedMode) {
      WriteText(Message, "-- using overlapped (duplex) comms through proxy\r\n");
      WindowSizeLine(windowSize);
    } else if (link.bufferedProtocol) {
      WriteText(Message, "-- using buffered protocol\r\n");
    }
    return false;
  }
  if (link.overlappedMode) {
    WriteText(Message, "-- using overlapped (duplex) comms\r\n");
    WriteText(Debug, "-- hardware handshaking enabled\r\n");
    CommLink& comm = Comm();
    // The rate stays as it is, so the change only records the time-out;
    // the handshake is put on the open port itself.
    if (!ChangePacketBaudRate(static_cast<uint32_t>(comm.baudRate), comm.parityEven,
                              longTimeoutMs, false)) {
      FatalError(DynamicString::Literal("Unable to change baudrate"));
    }
    ApplyHandshake(true);
    WindowSizeLine(windowSize);
    return true;
  }
  if (link.bufferedProtocol) WriteText(Message, "-- using buffered protocol\r\n");
  return false;
}

void EndHandshake() {
  WriteText(Debug, "-- hardware handshaking disabled\r\n");
  ApplyHandshake(false);
}

void ReportHardwareFailure(uint32_t address, uint8_t result) {
  WriteText(Message,
            "\r\nUnit reported hardware failure, cannot write to MCU flash memory. Address=$");
  WriteHex8(Message, address);
  WriteText(Message, ", Result=");
  WriteHex2(Message, result);
  WriteText(Message, "\r\n");
}
