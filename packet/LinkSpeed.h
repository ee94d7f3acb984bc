// The one place where the link's speed and proxy mode change: the packet
// baud rate in its three ways (through the proxy, in place on the open
// port, by re-opening the port), a one-deep save and restore, proxy mode on
// and off, the reply time-outs and the time a transmission takes.
#pragma once

#include <cstdint>

constexpr int16_t mediumTimeoutMs = 100;
constexpr int16_t longTimeoutMs = 1000;

struct LinkSpeedState {
  int32_t savedRate = 0;
  bool savedParity = false;
  int32_t proxyOffRate = 0;
  bool proxyOffParity = false;
  uint8_t proxyOffUnit = 0;
  int16_t shortTimeoutMs = 50;  // 100 while proxy mode is on
};

LinkSpeedState& Speed();
void ResetLinkSpeed();

// Asks the proxy unit to change the rate of the port it forwards to; sent
// plainly to the proxy itself. Installed by the layer that holds the proxy
// services (the packet layer does not know them).
using ProxyRateChanger = bool (*)(uint8_t proxyAddress, uint8_t portNumber,
                                  uint32_t baudRate);
void SetProxyRateChanger(ProxyRateChanger changer);

// Records the rate, parity and reply time-out, then carries a change of
// rate out. The rate and parity stay recorded when the change fails.
bool ChangePacketBaudRate(uint32_t rate, bool parityEven, int16_t timeoutMs,
                          bool direct);
void SaveBaudRate();
// A failure here ends the run.
void RestoreBaudRate(int16_t timeoutMs);

// The unit on the line is reached through the proxy while proxy mode is on:
// its address is kept and given back at ProxyOff.
void ProxyOn(uint8_t& directUnitId);
void ProxyOff(uint8_t& directUnitId);

// Milliseconds to send count characters of 11 bits at the rate (0 counts
// as 1), truncated.
int64_t TransmitTimeMs(uint32_t count, uint32_t rate);
