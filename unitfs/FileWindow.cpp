#include "unitfs/FileWindow.h"

#include <algorithm>
#include <cstring>

#include "packet/PacketLink.h"
#include "packet/WireEncoding.h"
#include "runtime/OutputChannel.h"
#include "runtime/Settings.h"
#include "serial/CommLink.h"
#include "unit/Connection.h"
#include "unit/UnitRecord.h"

namespace {

FileWindow window;

uint8_t Next(uint8_t index) { return static_cast<uint8_t>((index + 1) % kWindowSlots); }

// No piece outstanding.
void EmptyRing() {
  window.head = 0;
  window.tail = 0;
  window.outstanding = 0;
}

void Line(OutputChannel& channel, const char* text) {
  WriteText(channel, text);
  WriteText(channel, "\r\n");
}

void SlotLine(const char* prefix, int index, const char* suffix) {
  WriteText(TransferTrace, prefix);
  WriteInt(TransferTrace, index);
  Line(TransferTrace, suffix);
}

void PutHeader(uint8_t address, uint8_t subFunction, bool extended, uint8_t drive,
               uint16_t fileNumber, uint32_t offset, uint8_t count) {
  OutputChannel& request = RequestSink();
  PutU8(request, address);
  if (extended) {
    PutU8(request, kWindowExtendedFunction);
    PutU8(request, kWindowExtendedByte);
  } else {
    PutU8(request, kWindowFunction);
  }
  PutU8(request, subFunction);
  PutU8(request, drive);
  PutU16(request, fileNumber);
  PutU32(request, offset);
  PutU8(request, count);
}

void TransmitReadRequest(uint8_t address, uint8_t drive, uint16_t fileNumber,
                         uint32_t offset, uint8_t count) {
  WriteText(TransferDetail, "TRANSMIT READ REQUEST $");
  WriteHex8(TransferDetail, offset);
  WriteText(TransferDetail, " (");
  WriteInt(TransferDetail, count);
  Line(TransferDetail, ")");
  BeginPacket();
  PutHeader(address, kReadRequest, false, drive, fileNumber, offset, count);
  SendLengthFramePacket(11);
}

// Asks for the slot's piece (again) and stamps the request.
void RequestPiece(uint8_t address, uint8_t drive, uint16_t fileNumber, WindowSlot& slot,
                  bool first) {
  slot.lastStamp = window.order.Stamp();
  if (first) slot.firstStamp = slot.lastStamp;
  TransmitReadRequest(address, drive, fileNumber, slot.offset, kPieceSize);
}

void RetryLine(uint32_t offset) {
  WriteText(Screen, "!");
  WriteText(Message, "RETRY ");
  WriteHex8(Message, offset);
  Line(Message, "(128)");
}

// The response for the request stamped `answered` has come: every piece
// still open whose request went out before it has lost its response. While
// reading, it is asked for again; while draining, nothing more comes for it.
void RequestLostPieces(uint8_t address, uint8_t drive, uint16_t fileNumber, uint32_t answered,
                       bool reading) {
  bool headAgain = false;
  for (uint8_t index = window.head; index != window.tail; index = Next(index)) {
    WindowSlot& slot = window.slots[index];
    if (slot.complete || slot.ended || slot.retries >= kWindowAttempts ||
        !RequestOrder::SentBefore(slot.lastStamp, answered)) {
      continue;
    }
    if (!reading) {
      slot.ended = true;
      continue;
    }
    ++slot.retries;
    RetryLine(slot.offset);
    RequestPiece(address, drive, fileNumber, slot, false);
    headAgain = headAgain || index == window.head;
  }
  // Nothing new is asked for until the head is answered, and an answer for
  // a piece behind it may be the one to that piece's first request: none
  // would show the head's new request lost before the reply time-out. A
  // second request for the head, last on the line, does.
  if (headAgain) {
    WindowSlot& head = window.slots[window.head];
    RequestPiece(address, drive, fileNumber, head, false);
    head.secondAsked = true;
  }
}

// A fresh answer for the slot has come. The answer to a second request
// sent before the slot's first request is in or lost by now; when the slot
// had a second request itself, one more answer may follow.
void NoteAnswered(WindowSlot& slot) {
  if (window.spareDue && RequestOrder::SentBefore(window.spareStamp, slot.firstStamp)) {
    window.spareDue = false;
  }
  if (!slot.secondAsked) return;
  slot.secondAsked = false;
  window.spareDue = true;
  window.spareOffset = slot.offset;
  window.spareStamp = slot.lastStamp;
}

// One read response frame as it came off the line.
struct ReadResponse {
  bool counts = false;  // a read response for the file asked for
  uint32_t offset = 0;
  uint8_t count = 0;
  uint8_t data[kPieceSize] = {};
};

// Takes one frame from the line. False when the line stays silent.
// response.counts is false for a damaged or foreign frame.
bool ReceiveReadFrame(uint8_t drive, uint16_t fileNumber, ReadResponse& response) {
  response = ReadResponse{};
  if (!RecvPartialPacket(2)) return false;
  InputSource& reply = ReplySource();
  uint8_t slave = 0;
  uint8_t function = 0;
  uint8_t extra = 0;
  GetU8(reply, slave);
  GetU8(reply, function);
  bool received = true;
  bool isResponse = false;
  if (function == kWindowFunction) {
    received = RecvPartialPacket(9);
    isResponse = true;
  } else if (function == kWindowExtendedFunction) {
    received = RecvPartialPacket(10);
    GetU8(reply, extra);
    isResponse = (extra & 0x0F) == kWindowExtendedByte;
  } else {
    // No window frame starts here: look again one byte further on.
    ResyncReceive();
    return true;
  }
  // A frame cut short: the line went quiet in the middle of it.
  if (!received) return false;
  uint8_t subFunction = 0;
  uint8_t frameDrive = 0;
  uint16_t frameFile = 0;
  uint8_t count = 0;
  GetU8(reply, subFunction);
  GetU8(reply, frameDrive);
  GetU16(reply, frameFile);
  GetU32(reply, response.offset);
  GetU8(reply, count);
  if (count <= kPieceSize) {
    if (!RecvPartialPacket(count)) return false;
    for (int i = 0; i < count; ++i) response.data[i] = GetPacketByte();
  }
  if (!CheckRecvStreamPacket()) {
    Line(TransferDetail, "RECEIVE READ RESPONSE ERROR");
    return true;
  }
  response.count = count;
  WriteText(TransferDetail, "RECEIVE READ RESPONSE $");
  WriteHex8(TransferDetail, response.offset);
  WriteText(TransferDetail, " (");
  WriteInt(TransferDetail, count == kEndOfData ? -1 : count);
  Line(TransferDetail, ")");
  // A count between a full piece and the end mark cannot be held in a slot.
  response.counts = isResponse && subFunction == kReadResponse && frameDrive == drive &&
                    frameFile == fileNumber && (count <= kPieceSize || count == kEndOfData);
  return true;
}

// Delivers up to count bytes from the head slot, receiving responses until
// it is complete. False when the line stays silent first. reading: lost
// pieces are asked for again.
bool ReceiveOverlappedReadResonse(uint8_t address, uint8_t drive, uint16_t fileNumber,
                                  uint8_t* destination, uint8_t& count, bool reading) {
  WriteText(TransferTrace, "ReceiveOverlappedReadResonse(");
  WriteHex8(TransferTrace, window.slots[window.head].offset);
  Line(TransferTrace, ")");
  for (;;) {
    WindowSlot& head = window.slots[window.head];
    if (head.ended) {
      count = kEndOfData;
      return true;
    }
    if (head.complete) {
      SlotLine("FIFO ", window.head, " read");
      const uint8_t n = std::min(count, head.count);
      count = n;
      if (destination != nullptr) std::memcpy(destination, head.data, n);
      head.count = static_cast<uint8_t>(head.count - n);
      if (head.count == 0) {
        SlotLine("FIFO ", window.head, " removed");
        window.head = Next(window.head);
        --window.outstanding;
      } else {
        std::memmove(head.data, head.data + n, head.count);
        head.offset += n;
        WriteText(TransferTrace, "FIFO ");
        WriteInt(TransferTrace, window.head);
        WriteText(TransferTrace, " remainder $");
        WriteHex8(TransferTrace, head.offset);
        WriteText(TransferTrace, " (");
        WriteInt(TransferTrace, head.count);
        Line(TransferTrace, ")");
      }
      return true;
    }
    ReadResponse response;
    if (!ReceiveReadFrame(drive, fileNumber, response)) return false;
    if (!response.counts) continue;
    WindowSlot* answered = nullptr;
    uint8_t index = window.head;
    for (; index != window.tail; index = Next(index)) {
      if (window.slots[index].offset == response.offset) {
        answered = &window.slots[index];
        break;
      }
    }
    if (answered == nullptr && window.spareDue && response.offset == window.spareOffset) {
      window.spareDue = false;  // the answer to a second request; its piece is taken
      continue;
    }
    // A late duplicate of a piece already taken tells nothing.
    const bool fresh = answered != nullptr && !answered->complete && !answered->ended;
    if (fresh) {
      RequestLostPieces(address, drive, fileNumber, answered->firstStamp, reading);
      NoteAnswered(*answered);
    }
    if (response.count == kEndOfData) {
      // The end mark for a later piece says nothing about the head's: that
      // one may only have been lost, and ending here would cut the file.
      if (answered != nullptr && index != window.head) {
        answered->ended = true;
        continue;
      }
      if (answered != nullptr) answered->ended = true;
      count = kEndOfData;
      return true;
    }
    if (fresh) {
      SlotLine("FIFO ", index, " complete");
      std::memcpy(answered->data, response.data, response.count);
      answered->count = response.count;
      answered->complete = true;
    }
  }
}

// The extended frame form needs software after 6.03 in the connected unit.
// The extended form depends on the software of the unit connected, not on
// the record a flow is working with.
bool UseExtendedForm() {
  return window.hFormAllowed && Connection().softwareAfter603;
}

void TransmitWrite(uint8_t address, uint8_t drive, uint16_t fileNumber, const WindowSlot& slot) {
  WriteText(TransferDetail, "TRANSMIT WRITE $");
  WriteHex8(TransferDetail, slot.offset);
  WriteText(TransferDetail, " (");
  WriteInt(TransferDetail, slot.count);
  Line(TransferDetail, ")");
  const bool extended = UseExtendedForm();
  BeginPacket();
  PutHeader(address, kWritePiece, extended, drive, fileNumber, slot.offset, slot.count);
  for (int i = 0; i < slot.count; ++i) PutPacketByte(slot.data[i]);
  SendLengthFramePacket(slot.count + (extended ? 12u : 11u));
}

struct Ack {
  uint8_t code = 0;
  uint32_t offset = 0;
  uint8_t result = 0;
};

// The next acknowledgement for the file, within the reply time-out.
bool ReceiveWriteAck(uint8_t drive, uint16_t fileNumber, Ack& ack) {
  const uint32_t start = TickCount();
  for (;;) {
    // Without the slide: the acknowledgements behind a damaged one are read
    // again from its next byte on.
    if (!RecvPartialPacket(12)) {
      Line(TransferDetail, "RECEIVE WRITE ACK MISSING");
      return false;
    }
    InputSource& reply = ReplySource();
    uint8_t slave = 0;
    uint8_t function = 0;
    uint8_t code = 0;
    uint8_t frameDrive = 0;
    uint16_t frameFile = 0;
    uint32_t offset = 0;
    uint8_t count = 0;
    uint8_t result = 0;
    GetU8(reply, slave);
    GetU8(reply, function);
    GetU8(reply, code);
    GetU8(reply, frameDrive);
    GetU16(reply, frameFile);
    GetU32(reply, offset);
    GetU8(reply, count);
    GetU8(reply, result);
    if (!CheckRecvStreamPacket()) {
      Line(TransferDetail, "RECEIVE WRITE ACK FAILED");
    } else {
      WriteText(TransferDetail, "RECEIVE WRITE $");
      WriteHex8(TransferDetail, offset);
      WriteText(TransferDetail, " (");
      WriteInt(TransferDetail, count);
      WriteText(TransferDetail, ") Result=");
      WriteHex2(TransferDetail, result);
      if (function != kWindowFunction || frameDrive != drive || frameFile != fileNumber) {
        if (function != kWindowFunction) WriteText(TransferDetail, " (wrong FC)");
        Line(TransferDetail, " BAD RESPONSE");
      } else if (code == kWriteAck || code == kWriteNack) {
        Line(TransferDetail, code == kWriteAck ? " ACK" : " NACK");
        ack.code = code;
        ack.offset = offset;
        ack.result = result;
        window.ackOffset = offset;
        window.ackResult = result;
        return true;
      } else {
        WriteText(TransferDetail, " unknown code=");
        WriteHex2(TransferDetail, code);
        Line(TransferDetail, "");
      }
    }
    if (static_cast<int32_t>(TickCount() - start) >= Comm().recvTimeoutMs) {
      Line(TransferDetail, "RECEIVE WRITE ACK TIMEOUT");
      return false;
    }
  }
}

// Releases every outstanding piece the acknowledged offset covers.
void ReleaseAcknowledged(uint32_t offset) {
  while (window.head != window.tail && window.slots[window.head].offset <= offset) {
    window.head = Next(window.head);
    --window.outstanding;
  }
}

// After a refused write the pieces still on the line get answers of their
// own. They are taken and dropped, so that they are not read as the reply
// to what is asked next (on a network, of the next unit); a silence means
// nothing more is coming. The window is empty afterwards; the failure stays
// the write's result.
void DropOutstandingAcks(uint8_t drive, uint16_t fileNumber) {
  const uint32_t failedOffset = window.ackOffset;
  const uint8_t failure = window.ackResult;
  Ack ack;
  while (window.head != window.tail && ReceiveWriteAck(drive, fileNumber, ack)) {
    if (ack.offset >= window.slots[window.head].offset) ReleaseAcknowledged(ack.offset);
  }
  window.ackOffset = failedOffset;
  window.ackResult = failure;
  EmptyRing();
}

bool AwaitWriteAck(uint8_t address, uint8_t drive, uint16_t fileNumber) {
  for (int attempt = 0; attempt < kWindowAttempts; ++attempt) {
    Ack ack;
    if (ReceiveWriteAck(drive, fileNumber, ack) && ack.code == kWriteAck) {
      if (window.head != window.tail && ack.offset < window.slots[window.head].offset)
        continue;  // an old acknowledgement
      ReleaseAcknowledged(ack.offset);
    } else {
      // Lost, or refused: send the stream again from its oldest piece.
      WriteText(Screen, "!");
      if (!ResyncWrites(address, drive, fileNumber)) return false;
    }
    if (window.ackResult != 0) {
      WriteText(Message, "\r\nUnit reported hardware failure, cannot write to flash drive. Address=$");
      WriteHex8(Message, window.ackOffset);
      WriteText(Message, ", Result=");
      WriteHex2(Message, window.ackResult);
      Line(Message, "");
      DropOutstandingAcks(drive, fileNumber);
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

FileWindow& Window() { return window; }

void ResetFileWindow() { window = FileWindow{}; }

void StartWindowRead(bool hFormAllowed) {
  window.order.Reset();
  window.spareDue = false;
  EmptyRing();
  window.nextReadOffset = 0;
  window.hFormAllowed = hFormAllowed;
  window.readOpen = true;
  window.writeOpen = false;
}

void StartWindowWrite(bool hFormAllowed) {
  EmptyRing();
  window.hFormAllowed = hFormAllowed;
  window.readOpen = false;
  window.writeOpen = true;
  window.ackResult = 0;
}

bool ReadFileRemoteOverlapped(uint8_t address, uint8_t drive, uint16_t fileNumber,
                              uint32_t offset, uint8_t& count, uint8_t* destination) {
  while (window.outstanding < kWindowDepth && Next(window.tail) != window.head) {
    SlotLine("FIFO ", window.tail, " started");
    WindowSlot& slot = window.slots[window.tail];
    slot.offset = window.nextReadOffset;
    slot.count = 0;
    slot.complete = false;
    slot.ended = false;
    slot.retries = 0;
    slot.secondAsked = false;
    window.tail = Next(window.tail);
    ++window.outstanding;
    RequestPiece(address, drive, fileNumber, slot, true);
    window.nextReadOffset += kPieceSize;
  }
  const uint8_t asked = count;
  for (int attempt = 0; attempt < kWindowAttempts; ++attempt) {
    WriteText(TransferTrace, "ReadFileRemoteOverlapped $");
    WriteHex8(TransferTrace, offset);
    Line(TransferTrace, "");
    count = asked;
    if (ReceiveOverlappedReadResonse(address, drive, fileNumber, destination, count, true)) {
      return true;
    }
    // The line fell silent: what was on it is lost. The head is asked for
    // again; its response then shows which of the others were lost too.
    window.spareDue = false;
    RetryLine(offset);
    WindowSlot& head = window.slots[window.head];
    if (window.head != window.tail && head.offset == offset) {
      head.secondAsked = false;
      RequestPiece(address, drive, fileNumber, head, false);
    } else {
      TransmitReadRequest(address, drive, fileNumber, offset, kPieceSize);
    }
  }
  count = 0;
  return false;
}

bool OverlappedReadFinish(uint8_t address, uint8_t drive, uint16_t fileNumber) {
  while (window.head != window.tail) {
    // A piece the unit answered with the end mark has nothing more coming:
    // waiting for it would only run into the time-out.
    if (window.slots[window.head].ended) {
      SlotLine("FIFO ", window.head, " removed");
      window.head = Next(window.head);
      --window.outstanding;
      continue;
    }
    // The whole slot is taken, whatever it holds, so that it is removed.
    uint8_t count = kPieceSize;
    if (!ReceiveOverlappedReadResonse(address, drive, fileNumber, nullptr, count, false)) {
      Line(TransferTrace, "clearing FIFO");
      EmptyRing();
      window.spareDue = false;
      break;
    }
  }
  // The answer to a second request is the last thing that can come.
  while (window.spareDue) {
    ReadResponse response;
    if (!ReceiveReadFrame(drive, fileNumber, response)) window.spareDue = false;
    if (response.counts && response.offset == window.spareOffset) window.spareDue = false;
  }
  return true;
}

bool WriteFileRemote(uint8_t address, uint8_t drive, uint16_t fileNumber, uint32_t offset,
                     uint8_t count, const uint8_t* bytes, uint8_t& result) {
  count = std::min(count, kPieceSize);
  if (window.outstanding >= kWindowDepth || Next(window.tail) == window.head) {
    const bool taken = AwaitWriteAck(address, drive, fileNumber);
    result = window.ackResult;
    if (!taken) return false;
  }
  WindowSlot& slot = window.slots[window.tail];
  slot.offset = offset;
  slot.count = count;
  slot.complete = false;
  slot.ended = false;
  if (count > 0) std::memcpy(slot.data, bytes, count);
  TransmitWrite(address, drive, fileNumber, slot);
  window.tail = Next(window.tail);
  ++window.outstanding;
  result = window.ackResult;
  return true;
}

bool OverlappedWriteFinish(uint8_t address, uint8_t drive, uint16_t fileNumber,
                           uint8_t& result) {
  bool good = true;
  while (good && window.head != window.tail) good = AwaitWriteAck(address, drive, fileNumber);
  result = window.ackResult;
  return good;
}

bool FlushFileRemote(uint8_t address, uint8_t drive, uint16_t fileNumber, uint8_t& result) {
  if (window.writeOpen) {
    Settings().packetTrace = true;
    const bool good = OverlappedWriteFinish(address, drive, fileNumber, result);
    Settings().packetTrace = false;
    if (good) return true;
  }
  Line(Debug, "FlushFileRemote failed");
  return false;
}

bool ResyncWrites(uint8_t address, uint8_t drive, uint16_t fileNumber) {
  Line(TransferDetail, "-- RESYNC STARTED");
  while (window.head != window.tail) {
    bool taken = false;
    for (int tries = 0; !taken; ++tries) {
      if (tries == kWindowAttempts) return false;
      if (tries == 1 && !Link().proxyOn) {
        Line(TransferDetail, "-- resetting com port");
        ChangeBaudRate();
      }
      const WindowSlot& head = window.slots[window.head];
      TransmitWrite(address, drive, fileNumber, head);
      if (tries >= 2) {
        Line(TransferDetail, "-- attempting recovery by sending second write");
        TransmitWrite(address, drive, fileNumber, head);
      }
      Ack ack;
      while (ReceiveWriteAck(drive, fileNumber, ack)) {
        const uint32_t headOffset = window.slots[window.head].offset;
        // The piece sent again refused again: an answer, so this try is
        // over; refusals of the pieces sent before the resync are skipped.
        if (ack.code == kWriteNack && ack.offset == headOffset) break;
        if (ack.code != kWriteAck || ack.offset < headOffset) continue;
        ReleaseAcknowledged(ack.offset);
        taken = true;
        break;
      }
    }
  }
  Line(TransferDetail, "-- RESYNC FINISHED");
  return true;
}
