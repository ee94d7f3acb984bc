// Requests to a unit acting as proxy for the units behind its other ports:
// open it, let it search its ports, change the rate of the port it forwards
// to, close it. Always sent plainly to the proxy unit itself.
#pragma once

#include <cstdint>

bool OpenQuillonProxy(uint8_t proxyAddress);
bool CloseQuillonProxy(uint8_t proxyAddress);
bool ChangeQuillonProxyBaudRate(uint8_t proxyAddress, uint8_t portNumber,
                                uint32_t baudRate);
// The outputs are set only when the proxy found a unit (result 0).
bool SearchQuillonProxy(uint8_t proxyAddress, int8_t& portNumber,
                        int32_t& baudRate, uint8_t& unitId, int8_t& bootLoader);

// Lets rate changes in proxy mode reach the proxy through
// ChangeQuillonProxyBaudRate; the program entry calls it once.
void InstallProxyRateChange();
