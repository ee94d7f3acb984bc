#include "packet/PacketLink.h"

#include <algorithm>
#include <cstring>

#include "packet/Crc16.h"
#include "packet/WireEncoding.h"
#include "runtime/FatalError.h"
#include "runtime/Settings.h"
#include "serial/CommLink.h"

namespace {

PacketLink theLink;

constexpr uint32_t kDumpLimit = 17;

bool PacketTraceOn() { return Settings().packetTrace; }

void EndLine(OutputChannel& channel) { WriteText(channel, "\r\n"); }

void WriteCount(OutputChannel& channel, uint32_t value) {
  WriteInt(channel, static_cast<int32_t>(value));
}

void HexDump(OutputChannel& channel, const uint8_t* bytes, uint32_t count) {
  const uint32_t shown = std::min(count, kDumpLimit);
  for (uint32_t i = 0; i < shown; ++i) {
    if (i > 0) WriteText(channel, " ");
    WriteHex2(channel, bytes[i]);
  }
  if (count > kDumpLimit) WriteText(channel, "...");
}

void TextDump(OutputChannel& channel, const uint8_t* bytes, uint32_t count) {
  const uint32_t shown = std::min(count, kDumpLimit);
  for (uint32_t i = 0; i < shown; ++i) {
    const uint8_t b = bytes[i];
    WriteChar(channel, (b >= 0x20 && b <= 0x7F) ? b : '_');
  }
  if (count > kDumpLimit) WriteText(channel, "...");
}

// "<label (n) dump>" style pieces share this shape.
void CountedDump(OutputChannel& channel, const char* open, uint32_t count,
                 const uint8_t* bytes, const char* close) {
  WriteText(channel, open);
  WriteCount(channel, count);
  WriteText(channel, ") ");
  HexDump(channel, bytes, count);
  WriteText(channel, close);
}

void DiscardHeldReply() {
  if (theLink.RecvPacketSize == 0) return;
  CountedDump(Detail, "[DISCARD (", theLink.RecvPacketSize, theLink.reply, "]");
  EndLine(Detail);
  theLink.RecvPacketSize = 0;
  theLink.replyProxy = false;
}

bool ReplyCrcGood() { return CrcOfBuffer(theLink.reply, theLink.RecvPacketSize) == 0; }

void TraceBadCrc() {
  CountedDump(Detail, "[BAD CRC (", theLink.RecvPacketSize, theLink.reply, "] {");
  TextDump(Detail, theLink.reply, theLink.RecvPacketSize);
  WriteText(Detail, "}");
  EndLine(Detail);
}

// False when the port failed.
bool PullFromPort() {
  const uint32_t started = TickCount();
  const uint32_t room = kStageSize - theLink.rxStaged;
  const int k = ReadCommPortOverlapped(
      Comm().port, theLink.rxStage + theLink.rxStaged, static_cast<int>(room));
  if (PacketTraceOn() && k != 0) {
    WriteText(Debug, "ReadCommPortOverlapped(");
    WriteCount(Debug, room);
    WriteText(Debug, ") - received ");
    WriteInt(Debug, k);
    WriteText(Debug, " bytes T=");
    WriteCount(Debug, TickCount() - started);
    EndLine(Debug);
  }
  if (k < 0) {
    WriteText(Debug, "[RECEIVE FAIL]");
    EndLine(Debug);
    StopIfLineLost();
    return false;
  }
  // A driver never hands over more than it was given room for; if one did,
  // the extra is not ours to count.
  const uint32_t got = std::min(static_cast<uint32_t>(k), room);
  theLink.rxStaged += got;
  theLink.bytesReceived += got;
  return true;
}

void SendFrame(uint32_t length, bool lengthHeader, const char* name) {
  if (PacketTraceOn()) {
    WriteText(Debug, name);
    WriteText(Debug, "(");
    WriteCount(Debug, length);
    WriteText(Debug, ")");
    EndLine(Debug);
  }
  if (length != theLink.requestLen) {
    WriteText(Message, "ERROR: SendPacket(");
    WriteCount(Message, length);
    WriteText(Message, "): Write size error:");
    WriteCount(Message, theLink.requestLen);
    EndLine(Message);
    return;
  }
  if (theLink.requestLen != theLink.requestMark) {
    // A shorter copy of the start of the previous request: a different one.
    theLink.requestMark = theLink.requestLen;
    DiscardHeldReply();
  }
  if (theLink.RecvPacketSize != 0) {
    // The same request again, and its reply is already here.
    CountedDump(Detail, "<SUPPRESS (", theLink.requestMark, theLink.request, ">");
    EndLine(Detail);
  } else {
    const bool proxy = theLink.proxyOn;
    uint8_t proxyHeader[kProxyHeaderSize] = {
        theLink.proxyAddress, 0x47, 0x3E, theLink.proxyTarget,
        static_cast<uint8_t>(theLink.requestMark)};
    if (proxy) lengthHeader = true;
    if (lengthHeader) {
      const uint32_t follow = theLink.requestMark + 2 + (proxy ? kProxyHeaderSize : 0);
      const uint8_t header[2] = {kLengthHeaderMark, static_cast<uint8_t>(follow)};
      TransmitBlock(header, 2);
      if (theLink.frameTrace) {
        WriteText(Detail, "<LENGTH HEADER ");
        HexDump(Detail, header, 2);
        WriteText(Detail, "> ");
      }
    }
    if (proxy) {
      TransmitBlock(proxyHeader, kProxyHeaderSize);
      if (theLink.frameTrace) {
        WriteText(Detail, "<PROXY HEADER ");
        HexDump(Detail, proxyHeader, kProxyHeaderSize);
        WriteText(Detail, "> ");
      }
    }
    TransmitBlock(theLink.request, theLink.requestMark);
    if (theLink.frameTrace) {
      CountedDump(Detail, "<SEND (", theLink.requestMark, theLink.request, ">");
    }
    CrcTake();
    if (proxy) {
      for (uint8_t b : proxyHeader) CrcUpdate(b);
    }
    for (uint32_t i = 0; i < theLink.requestMark; ++i) CrcUpdate(theLink.request[i]);
    uint8_t crc[2] = {};
    char* cursor = reinterpret_cast<char*>(crc);
    OutputChannel crcSink = CursorSink(&cursor);
    PutU16(crcSink, CrcTake());
    TransmitBlock(crc, 2);
    if (theLink.frameTrace) {
      WriteText(Detail, " <CRC ");
      HexDump(Detail, crc, 2);
      WriteText(Detail, ">");
      EndLine(Detail);
    }
  }
  FlushTransmit();
  theLink.requestLen = 0;
  theLink.replyGot = 0;
  theLink.RecvPacketPos = 0;
}

// A receive that cannot complete: the held bytes are dropped and the
// transaction starts over at its next receive.
bool AbandonReceive() {
  ResetPacketLink();
  theLink.replyGot = 0;
  return false;
}

bool ReceiveReply(uint32_t length) {
  uint64_t want = length;
  if (theLink.replyGot == 0) {
    want += 2;
    if (theLink.proxyOn) want += kProxyHeaderSize;
  }
  if (theLink.replyGot + want > kReplySize) {
    WriteText(Detail, "[RECEIVE TOO LONG (");
    WriteCount(Detail, static_cast<uint32_t>(std::min<uint64_t>(want, 0x7FFFFFFF)));
    WriteText(Detail, ")]");
    EndLine(Detail);
    return AbandonReceive();
  }
  // A kept reply is delivered without reading the port.
  const uint32_t held =
      theLink.RecvPacketSize > theLink.replyGot ? theLink.RecvPacketSize - theLink.replyGot : 0;
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(want, held));
  // Its proxy header was accepted when it first came; the reads of the
  // retry start behind it again, as they did then.
  if (theLink.replyGot == 0 && take > 0 && theLink.replyProxy) {
    theLink.RecvPacketPos = kProxyHeaderSize;
  }
  theLink.replyGot += take;
  want -= take;

  bool headerDropped = false;
  while (want > 0) {
    const uint32_t asked = static_cast<uint32_t>(want);
    uint32_t k = ReceiveBlock(theLink.reply + theLink.replyGot, asked);
    if (k == 0) {
      if (theLink.RecvPacketSize == 0) {
        WriteText(Detail, "[NO DATA]");
      } else {
        CountedDump(Detail, "[INCOMPLETE RECV (", theLink.RecvPacketSize, theLink.reply,
                    "] - missing ");
        WriteCount(Detail, asked);
        WriteText(Detail, " bytes");
      }
      EndLine(Detail);
      return AbandonReceive();
    }
    if (k < asked) {
      const uint32_t have = theLink.replyGot + k;
      WriteText(Detail, "[PARTIAL RECV ");
      HexDump(Detail, theLink.reply, have);
      WriteText(Detail, "] {");
      TextDump(Detail, theLink.reply, have);
      WriteText(Detail, "} - missing ");
      WriteCount(Detail, asked - k);
      WriteText(Detail, " bytes");
      EndLine(Detail);
      return AbandonReceive();
    }
    if (theLink.replyGot == 0) {
      if (!headerDropped && k >= 2 && theLink.reply[0] == kLengthHeaderMark) {
        // Its length byte is not examined: the caller knows the length.
        headerDropped = true;
        if (theLink.frameTrace) {
          WriteText(Detail, "[LENGTH HEADER ");
          HexDump(Detail, theLink.reply, 2);
          WriteText(Detail, "] ");
        }
        std::memmove(theLink.reply, theLink.reply + 2, k - 2);
        k -= 2;
      }
      if (theLink.proxyOn && k >= kProxyHeaderSize) {
        if (theLink.reply[1] == 0x47 && theLink.reply[2] == 0x3F) {
          if (theLink.frameTrace) {
            WriteText(Detail, "[PROXY HEADER ");
            HexDump(Detail, theLink.reply, kProxyHeaderSize);
            WriteText(Detail, "] ");
          }
          theLink.RecvPacketPos = kProxyHeaderSize;
          theLink.replyProxy = true;
        } else {
          WriteText(Detail, "[PROXY HEADER MISSING] ");
        }
      }
    }
    theLink.replyGot += k;
    theLink.RecvPacketSize = theLink.replyGot;
    want -= k;
  }
  return true;
}

}  // namespace

PacketLink& Link() { return theLink; }

void ResetPacketLinkState() {
  theLink.proxyOn = false;
  theLink.proxyAddress = 0;
  theLink.proxyTarget = 0;
  theLink.txStaged = 0;
  theLink.rxStaged = 0;
  theLink.requestLen = 0;
  theLink.requestMark = 0;
  theLink.RecvPacketSize = 0;
  theLink.replyGot = 0;
  theLink.RecvPacketPos = 0;
  theLink.replyProxy = false;
  theLink.bytesSent = 0;
  theLink.bytesReceived = 0;
  theLink.crcRegister = 0xFFFF;
  theLink.frameTrace = true;
  theLink.overlappedMode = false;
  theLink.bufferedProtocol = false;
}

uint8_t CrcUpdate(uint8_t byte) {
  theLink.crcRegister = Crc16Step(theLink.crcRegister, byte);
  return static_cast<uint8_t>(theLink.crcRegister);
}

uint16_t CrcTake() {
  const uint16_t r = theLink.crcRegister;
  theLink.crcRegister = kCrc16Initial;
  return static_cast<uint16_t>(((r & 0xFF) << 8) | (r >> 8));
}

uint16_t CrcOfBuffer(const uint8_t* bytes, uint32_t count) {
  CrcTake();
  for (uint32_t i = 0; i < count; ++i) CrcUpdate(bytes[i]);
  return CrcTake();
}

void BeginPacket() { theLink.requestLen = 0; }

void PutPacketByte(uint8_t byte) {
  const uint32_t p = theLink.requestLen;
  if (p < theLink.requestMark && theLink.request[p] == byte) {
    theLink.requestLen = p + 1;  // still the previous request
    return;
  }
  if (p < kRequestSize) {
    theLink.request[p] = byte;
    theLink.requestLen = p + 1;
    theLink.requestMark = p + 1;
  }
  DiscardHeldReply();
}

void SendPacket(uint32_t length) { SendFrame(length, false, "SendPacket"); }

void SendLengthFramePacket(uint32_t length) {
  SendFrame(length, true, "SendLengthFramePacket");
}

bool RecvPartialPacket(uint32_t length) {
  if (PacketTraceOn()) {
    WriteText(Debug, "RecvPartialPacket(");
    WriteCount(Debug, length);
    WriteText(Debug, ") RecvPacketPos=");
    WriteCount(Debug, theLink.RecvPacketPos);
    WriteText(Debug, " RecvPacketSize=");
    WriteCount(Debug, theLink.RecvPacketSize);
    EndLine(Debug);
  }
  return ReceiveReply(length);
}

bool RecvPacket(uint32_t length) {
  if (PacketTraceOn()) {
    WriteText(Debug, "RecvPacket(");
    WriteCount(Debug, length);
    WriteText(Debug, ")");
    EndLine(Debug);
  }
  if (!ReceiveReply(length)) return false;
  if (!ReplyCrcGood()) {
    TraceBadCrc();
    SlidePacket();
  }
  theLink.requestLen = 0;
  theLink.replyGot = 0;
  return true;
}

uint8_t GetPacketByte() {
  if (theLink.RecvPacketPos >= theLink.RecvPacketSize) return 0;
  return theLink.reply[theLink.RecvPacketPos++];
}

namespace {

bool CheckFrame(bool slide) {
  if (theLink.RecvPacketSize < 4) {
    if (!slide) ResyncReceive();
    return false;
  }
  bool result = false;
  const uint32_t d = theLink.RecvPacketSize - 2;
  if (ReplyCrcGood()) {
    if (theLink.frameTrace) {
      const bool skipProxy = theLink.proxyOn && theLink.replyProxy && d >= 7;
      const uint32_t from = skipProxy ? kProxyHeaderSize : 0;
      CountedDump(Detail, "[RECV (", d - from, theLink.reply + from, "] [CRC ");
      HexDump(Detail, theLink.reply + d, 2);
      WriteText(Detail, "]");
      EndLine(Detail);
    }
    if (theLink.RecvPacketPos != d) {
      WriteText(Debug, "READ ERROR: final position=");
      WriteCount(Debug, theLink.RecvPacketPos);
      WriteText(Debug, ", should be at=");
      WriteCount(Debug, d);
      EndLine(Debug);
    } else {
      result = true;
    }
    ResetPacketLink();
  } else if (slide) {
    // A good frame found by the slide stays held for an identical retry.
    TraceBadCrc();
    SlidePacket();
  } else {
    TraceBadCrc();
    ResyncReceive();
  }
  theLink.requestLen = 0;
  theLink.replyGot = 0;
  theLink.RecvPacketPos = 0;
  return result;
}

}  // namespace

bool CheckRecvPacket() { return CheckFrame(true); }

bool CheckRecvStreamPacket() { return CheckFrame(false); }

void ResyncReceive() {
  const uint32_t back = theLink.RecvPacketSize > 1 ? theLink.RecvPacketSize - 1 : 0;
  if (back > 0 && theLink.rxStaged + back <= kStageSize) {
    std::memmove(theLink.rxStage + back, theLink.rxStage, theLink.rxStaged);
    std::memcpy(theLink.rxStage, theLink.reply + 1, back);
    theLink.rxStaged += back;
  }
  ResetPacketLink();
  theLink.requestLen = 0;
  theLink.replyGot = 0;
  theLink.RecvPacketPos = 0;
}

bool WaitTransmitDone() { return FlushCommPortOverlapped(Comm().port); }

OutputChannel& RequestSink() {
  static OutputChannel sink{
      [](OutputChannel&, uint8_t byte) { PutPacketByte(byte); }, nullptr};
  return sink;
}

InputSource& ReplySource() {
  static InputSource source{[](InputSource&) { return GetPacketByte(); },
                            nullptr, 0};
  return source;
}

uint32_t TransmitBlock(const uint8_t* bytes, uint32_t count) {
  if (PacketTraceOn()) {
    WriteText(Debug, "TransmitBlock(");
    WriteCount(Debug, count);
    WriteText(Debug, ")");
    EndLine(Debug);
  }
  const uint32_t room = kStageSize - theLink.txStaged;
  if (count > room) {
    count = room;
    WriteText(Debug, "<TRANSMIT BUFFER OVERFLOW>");
    EndLine(Debug);
  }
  std::memcpy(theLink.txStage + theLink.txStaged, bytes, count);
  theLink.txStaged += count;
  return count;
}

void FlushTransmit() {
  const uint32_t started = TickCount();
  const int k = WriteCommPortOverlapped(Comm().port, theLink.txStage,
                                        static_cast<int>(theLink.txStaged));
  if (PacketTraceOn()) {
    WriteText(Debug, "WriteCommPortOverlapped(");
    WriteCount(Debug, theLink.txStaged);
    WriteText(Debug, ") - sent ");
    WriteInt(Debug, k);
    WriteText(Debug, " bytes T=");
    WriteCount(Debug, TickCount() - started);
    EndLine(Debug);
  }
  if (k < 0 || static_cast<uint32_t>(k) < theLink.txStaged) {
    // Kept: the frame goes out again in front of the next one.
    WriteText(Debug, "<TRANSMIT FAIL>");
    EndLine(Debug);
    if (k < 0) StopIfLineLost();
    return;
  }
  theLink.bytesSent += static_cast<uint32_t>(k);
  theLink.txStaged = 0;
}

uint32_t ReceiveBlock(uint8_t* destination, uint32_t count) {
  const uint32_t started = TickCount();
  if (PacketTraceOn()) {
    WriteText(Debug, "ReceiveBlock(");
    WriteCount(Debug, count);
    WriteText(Debug, ")");
    EndLine(Debug);
  }
  const uint32_t limit = static_cast<uint32_t>(std::max<int32_t>(Comm().recvTimeoutMs, 0));
  // Looks at the port, then waits on it for the rest of the time: bytes
  // are taken the moment they come, and a time-out of 0 looks once.
  while (count > theLink.rxStaged) {
    const bool pulled = PullFromPort();
    if (count <= theLink.rxStaged) break;
    const uint32_t elapsed = TickCount() - started;
    if (elapsed >= limit) {
      if (PacketTraceOn()) {
        WriteText(Debug, "ReceiveBlock timeout waiting for ");
        WriteCount(Debug, count - theLink.rxStaged);
        WriteText(Debug, " more bytes");
        EndLine(Debug);
      }
      count = theLink.rxStaged;
      break;
    }
    if (pulled) {
      WaitCommPortReadable(Comm().port, static_cast<int>(limit - elapsed),
                           static_cast<int>(count - theLink.rxStaged));
      PollStopRequest();
    } else {
      SleepMs(1);  // a failing port answers at once: no faster than before
    }
  }
  std::memcpy(destination, theLink.rxStage, count);
  std::memmove(theLink.rxStage, theLink.rxStage + count, theLink.rxStaged - count);
  theLink.rxStaged -= count;
  if (PacketTraceOn()) {
    WriteText(Debug, "ReceiveBlock returning ");
    WriteCount(Debug, count);
    WriteText(Debug, " bytes, ");
    WriteCount(Debug, theLink.rxStaged);
    WriteText(Debug, " bytes remaining");
    EndLine(Debug);
  }
  return count;
}

void SlidePacket() {
  const uint32_t s = theLink.RecvPacketSize;
  if (s == 0) return;
  const uint32_t started = TickCount();
  if (PacketTraceOn()) {
    WriteText(Debug, "SlidePacket looking for packet size=");
    WriteCount(Debug, s);
    EndLine(Debug);
  }
  for (;;) {
    std::memmove(theLink.reply, theLink.reply + 1, s - 1);
    if (ReceiveBlock(theLink.reply + s - 1, 1) == 0) {
      CountedDump(Detail, "[NO MORE DATA FOR SLIDE PACKET (", s - 1, theLink.reply, "]");
      EndLine(Detail);
      ResetPacketLink();
      return;
    }
    if (ReplyCrcGood()) {
      CountedDump(Detail, "[SLIDE PACKET GOOD CRC (", s, theLink.reply, "]");
      EndLine(Detail);
      return;
    }
    if (TickCount() - started > kSlideLimitMs) {
      CountedDump(Detail, "[SLIDE PACKET TIMEOUT (", s, theLink.reply, "]");
      EndLine(Detail);
      ResetPacketLink();
      FlushCommPortOverlapped(Comm().port);
      return;
    }
  }
}

void ResetPacketLink() {
  theLink.requestMark = 0;
  theLink.RecvPacketSize = 0;
  theLink.replyProxy = false;
}
