#include "packet/LinkSpeed.h"

#include "packet/PacketLink.h"
#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "serial/CommLink.h"

namespace {

LinkSpeedState speed;
ProxyRateChanger proxyRateChanger = nullptr;

void RateLine(const char* before, uint32_t rate, const char* middle,
              int16_t timeoutMs, const char* after) {
  WriteText(Debug, before);
  WriteInt(Debug, static_cast<int32_t>(rate));
  WriteText(Debug, middle);
  WriteInt(Debug, timeoutMs);
  WriteText(Debug, after);
  WriteText(Debug, "\r\n");
}

void HowLine(const char* how) {
  WriteText(Debug, "ChangePacketBaudRate");
  WriteText(Debug, how);
  WriteText(Debug, "\r\n");
}

bool ChangeThroughProxy(uint32_t rate) {
  if (proxyRateChanger == nullptr) {
    WriteText(Debug, "-- no proxy rate service\r\n");
    return false;
  }
  PacketLink& link = Link();
  // The rate request goes plainly to the proxy itself.
  link.proxyOn = false;
  const bool ok = proxyRateChanger(link.proxyAddress, link.proxyTarget, rate);
  link.proxyOn = true;
  return ok;
}

}  // namespace

LinkSpeedState& Speed() { return speed; }

void ResetLinkSpeed() {
  speed = LinkSpeedState();
}

void SetProxyRateChanger(ProxyRateChanger changer) { proxyRateChanger = changer; }

bool ChangePacketBaudRate(uint32_t rate, bool parityEven, int16_t timeoutMs,
                          bool direct) {
  CommLink& comm = Comm();
  const bool changed = static_cast<uint32_t>(comm.baudRate) != rate;
  ResetPacketLink();
  comm.baudRate = static_cast<int32_t>(rate);
  comm.parityEven = parityEven;
  comm.recvTimeoutMs = timeoutMs;

  bool result = true;
  if (Link().proxyOn) {
    if (changed) {
      HowLine(": using proxy to change baud rate");
      result = ChangeThroughProxy(rate);
      RateLine("proxy baud rate = ", rate, " timeout=", timeoutMs, "ms");
    } else {
      RateLine("proxy baud rate = ", rate, " (no change) timeout=", timeoutMs, "ms");
    }
  } else if (!changed) {
    RateLine("baud rate = ", rate, " (no change) timeout=", timeoutMs, "ms");
  } else if (direct) {
    // In place on the open port: no parity and no handshake at this rate.
    HowLine(": direct call to comm port");
    SetCommPortSettings(comm.port, comm.baudRate, 2, false, false, false);
    RateLine("baud rate = ", rate, " (no parity) timeout=", timeoutMs,
             "ms (direct baud rate setting)");
  } else {
    HowLine(": re-opening comm port to change baud rate");
    result = ChangeBaudRate();
    RateLine("baud rate = ", rate,
             parityEven ? " (even parity) timeout=" : " (no parity) timeout=",
             timeoutMs, "ms");
  }
  return result;
}

void SaveBaudRate() {
  WriteText(Detail, "-- saving baud rate=");
  WriteInt(Detail, Comm().baudRate);
  WriteText(Detail, "\r\n");
  speed.savedRate = Comm().baudRate;
  speed.savedParity = Comm().parityEven;
}

void RestoreBaudRate(int16_t timeoutMs) {
  WriteText(Detail, "-- restoring baud rate=");
  WriteInt(Detail, speed.savedRate);
  WriteText(Detail, "\r\n");
  if (!ChangePacketBaudRate(static_cast<uint32_t>(speed.savedRate),
                            speed.savedParity, timeoutMs, false)) {
    FatalError("Unable to change baudrate");
  }
}

void ProxyOn(uint8_t& directUnitId) {
  Link().proxyOn = true;
  WriteText(Detail, "Turning proxy ON\r\n");
  speed.proxyOffRate = Comm().baudRate;
  speed.proxyOffParity = Comm().parityEven;
  speed.proxyOffUnit = directUnitId;
  speed.shortTimeoutMs = 100;
  // The next rate change always counts as one and reaches the proxy.
  Comm().baudRate = 0;
  Comm().parityEven = false;
}

void ProxyOff(uint8_t& directUnitId) {
  Link().proxyOn = false;
  WriteText(Detail, "Turning proxy OFF\r\n");
  speed.shortTimeoutMs = 50;
  Comm().baudRate = speed.proxyOffRate;
  Comm().parityEven = speed.proxyOffParity;
  directUnitId = speed.proxyOffUnit;
}

int64_t TransmitTimeMs(uint32_t count, uint32_t rate) {
  if (rate == 0) rate = 1;
  // count / (rate / 1000) * 11 in whole numbers: exact, so a result that is
  // a whole number of milliseconds is not lost to rounding.
  return static_cast<int64_t>(static_cast<uint64_t>(count) * 11000u / rate);
}
