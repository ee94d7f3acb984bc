// The packet link: requests and replies as frames with CRC-16/MODBUS, the
// optional length and proxy headers, receive with resynchronisation, and
// the held reply that answers a repeated request without sending it again.
//
// One program-wide instance. The port and its settings (rate, parity,
// handshake, reply time-out) are the serial link's, in Comm().
#pragma once

#include <cstdint>

#include "runtime/Input.h"
#include "runtime/OutputChannel.h"

constexpr uint32_t kStageSize = 65536;
constexpr uint32_t kRequestSize = 20000;
constexpr uint32_t kReplySize = 20004;
constexpr uint8_t kLengthHeaderMark = 0xF1;
constexpr uint32_t kProxyHeaderSize = 5;
constexpr uint32_t kSlideLimitMs = 100;

struct PacketLink {
  bool proxyOn = false;
  uint8_t proxyAddress = 0;
  uint8_t proxyTarget = 0;

  uint8_t txStage[kStageSize] = {};
  uint32_t txStaged = 0;
  uint8_t rxStage[kStageSize] = {};
  uint32_t rxStaged = 0;

  uint8_t request[kRequestSize] = {};
  uint32_t requestLen = 0;
  uint32_t requestMark = 0;

  uint8_t reply[kReplySize] = {};
  uint32_t RecvPacketSize = 0;
  uint32_t replyGot = 0;
  uint32_t RecvPacketPos = 0;
  bool replyProxy = false;

  uint32_t bytesSent = 0;
  uint32_t bytesReceived = 0;
  uint16_t crcRegister = 0xFFFF;

  // Frame-level lines on Detail; bulk transfers switch it off for a while.
  bool frameTrace = true;
  // Several requests may be outstanding (CTS-handshaked windowed writes).
  bool overlappedMode = false;
  // Bulk writes go through the unit's transfer buffer in small pieces (the
  // unit is reached through the remote network).
  bool bufferedProtocol = false;
};

PacketLink& Link();
// Back to the start state (staging, held reply, counters, switches). The
// port is not touched.
void ResetPacketLinkState();

// The link's CRC register.
uint8_t CrcUpdate(uint8_t byte);
// The register with its bytes swapped (low CRC byte in bits 15-8), so that
// PutU16 of it gives the wire order; the register restarts at FFFF.
uint16_t CrcTake();
uint16_t CrcOfBuffer(const uint8_t* bytes, uint32_t count);

// One transaction: BeginPacket, the request writes into RequestSink(),
// SendPacket or SendLengthFramePacket, RecvPacket (or RecvPartialPacket
// once or more), the reply reads from ReplySource(), CheckRecvPacket.
void BeginPacket();
void PutPacketByte(uint8_t byte);
void SendPacket(uint32_t length);
void SendLengthFramePacket(uint32_t length);
bool RecvPacket(uint32_t length);
bool RecvPartialPacket(uint32_t length);
uint8_t GetPacketByte();
bool CheckRecvPacket();
// For replies that follow one another on the line (the windowed
// transfers): CheckRecvPacket without the slide. A frame that fails its
// CRC gives back every byte but its first (ResyncReceive), so the next
// receive starts one byte further on and the replies behind a damaged
// stretch are read again instead of being slid over and lost with it.
bool CheckRecvStreamPacket();
// Gives the bytes of the frame being received back to the staging, all
// but the first, and drops the frame: for a frame that cannot be one.
void ResyncReceive();
bool WaitTransmitDone();

OutputChannel& RequestSink();  // puts through PutPacketByte
InputSource& ReplySource();    // gets through GetPacketByte

// The lower steps.
uint32_t TransmitBlock(const uint8_t* bytes, uint32_t count);
void FlushTransmit();
uint32_t ReceiveBlock(uint8_t* destination, uint32_t count);
void SlidePacket();
// Drops the held reply and the request mark.
void ResetPacketLink();
