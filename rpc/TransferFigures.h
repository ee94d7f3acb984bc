// The figures line of a bulk transfer: bytes moved since the start, the
// milliseconds it took and the rate at 11 bits a byte.
#pragma once

#include <cstdint>

struct TransferFigures {
  uint32_t startTick = 0;
  uint32_t startBytes = 0;
};

// Notes the clock and the link's byte counter (sent or received).
TransferFigures NoteTransferStart(uint32_t bytesCounter);
// Debug "<label><bytes> : Time = <ms> mS : Data rate = <rate> baud".
void WriteTransferFigures(const char* label, const TransferFigures& start,
                          uint32_t bytesCounter);
