// Report lines and line set-up shared by the flash programmer download and
// the MCU flash programming: the transfer form in force and the unit's
// hardware-failure report.
#pragma once

#include <cstdint>

// Writes which transfer form the next transfer uses and, for the overlapped
// form on the PC's own line, switches the CTS handshake on (a failure to
// re-set the line is fatal). True when the handshake was switched on.
bool ReportTransferForm(int windowSize);
// Switches the CTS handshake off again after an overlapped transfer.
void EndHandshake();

// The unit could not write its flash at the address.
void ReportHardwareFailure(uint32_t address, uint8_t result);
