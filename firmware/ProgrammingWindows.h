// The sliding windows of the programming transfers, all in one ring shape:
// RAM writes sent ahead and acknowledged one by one (a reply may come out
// of order), pieces of the unit's transfer buffer likewise, and
// sequence-numbered flash writes that one reply acknowledges up to its
// number. A lost reply sends the oldest piece again, or, for flash writes,
// every outstanding one.
#pragma once

#include <cstdint>

constexpr int kRingSlots = 17;
constexpr uint32_t kPieceBytes = 128;
constexpr int kAckPasses = 20;
constexpr int kBufferWindowLimit = 8;
constexpr int kProgramWindowLimit = 8;

struct TransferSlot {
  uint32_t address = 0;  // RAM or flash address; the buffer offset of a piece
  uint8_t data[kPieceBytes] = {};
  uint8_t count = 0;
  bool acknowledged = false;
  uint16_t seq = 0;  // flash writes: the sequence number sent
};

struct TransferRing {
  TransferSlot slots[kRingSlots];
  uint8_t head = 0;
  uint8_t tail = 0;
  int outstanding = 0;
  uint16_t nextSeq = 0;  // flash writes: 15 bits, restarted for each image

  bool Empty() const { return head == tail; }
  // No new piece may go out before one more acknowledgement.
  bool Full(int limit) const;
};

TransferRing& RamWriteWindow();
TransferRing& ProgramWindow();
// The transfer buffer's pieces: one ring for the download, one for the
// flash programming.
TransferRing& DownloadBufferWindow();
TransferRing& ProgramBufferWindow();
void ResetProgrammingWindows();

// RAM writes of at most 128 bytes, at most windowSize outstanding.
bool SendRamWrite(uint8_t slave, uint32_t address, const uint8_t* bytes, uint8_t count,
                  int windowSize);
bool AwaitRamWriteAck(uint8_t slave);
bool DrainRamWrites(uint8_t slave);

// Puts count bytes into the unit's transfer buffer from offset 0 in pieces
// of at most 128, at most 8 outstanding; true once every piece is
// acknowledged.
bool LoadTransferBuffer(TransferRing& ring, uint8_t slave, const uint8_t* bytes,
                        uint32_t count);

// Flash writes of at most 128 bytes; first marks the first piece of a
// split record. A reply with a result other than 0 is reported as a
// hardware failure and answers false.
bool SendProgramSeq(uint8_t slave, uint32_t address, const uint8_t* bytes, uint8_t count,
                    bool first);
bool AwaitProgramSeqAck(uint8_t slave);
bool DrainProgramSeq(uint8_t slave);
