#include "rpc/TransferFigures.h"

#include "runtime/Input.h"
#include "runtime/OutputChannel.h"

TransferFigures NoteTransferStart(uint32_t bytesCounter) {
  return TransferFigures{TickCount(), bytesCounter};
}

void WriteTransferFigures(const char* label, const TransferFigures& start,
                          uint32_t bytesCounter) {
  const uint32_t bytes = bytesCounter - start.startBytes;
  const uint32_t ms = TickCount() - start.startTick;
  WriteText(Debug, label);
  WriteInt(Debug, static_cast<int32_t>(bytes));
  WriteText(Debug, " : Time = ");
  WriteInt(Debug, static_cast<int32_t>(ms));
  WriteText(Debug, " mS : Data rate = ");
  // A transfer shorter than a tick counts as one millisecond.
  const uint64_t rate = uint64_t{bytes} * 11 * 1000 / (ms == 0 ? 1 : ms);
  WriteInt(Debug, static_cast<int32_t>(rate > 0x7FFFFFFF ? 0x7FFFFFFF : rate));
  WriteText(Debug, " baud\r\n");
}
