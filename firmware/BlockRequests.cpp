/*
 * Turns a BlockRequest into one RPC to the boot loader's address and checks the answer. The
 * request carries address, count and any data; the reply has to echo the first two before it is
 * accepted. The optional result byte goes to the completion callback and to the caller.
 */
#include "firmware/BlockRequests.h"

#include "firmware/FlashProgrammer.h"
#include "packet/WireEncoding.h"
#include "rpc/RpcCall.h"
#include "unit/UnitRecord.h"

bool RunBlockRequest(const BlockRequest& block, uint8_t* result) {
  const uint32_t countBytes = block.wideCount ? 2 : 1;
  const uint32_t dataBytes = block.bytes != nullptr ? block.count : 0;
  uint8_t replied = 0;
  RpcCall call;
  call.name = block.name;
  call.address = UnitIds().bootLoaderId;
  call.code = block.code;
  call.attempts = kBlockAttempts;
  call.announce = RpcAnnounce::kNever;
  // A 128-byte block with a narrow count makes a request of 8 + 1 + 128 = 137 and, with a result
  // byte, a reply of 10.
  call.requestLength = 8 + countBytes + dataBytes;
  call.replyLength = 8 + countBytes + (block.hasResult ? 1 : 0);
  call.awaitSent = dataBytes > kSmallRecordBytes;
  call.failureMark = block.marks ? "!" : nullptr;
  call.writeArguments = [&block, countBytes, dataBytes](OutputChannel& request) {
    PutU32(request, block.address);
    if (countBytes == 2) {
      PutU16(request, block.count);
    } else {
      // Counts above 255 need wideCount: the echo is compared with the full count, which one byte
      // cannot carry.
      PutU8(request, block.count);
    }
    for (uint32_t i = 0; i < dataBytes; ++i) PutU8(request, block.bytes[i]);
  };
  call.readResult = [&block, countBytes, &replied](InputSource& reply) {
    uint32_t address = 0;
    uint32_t count = 0;
    GetU32(reply, address);
    if (countBytes == 2) {
      uint16_t c = 0;
      GetU16(reply, c);
      count = c;
    } else {
      uint8_t c = 0;
      GetU8(reply, c);
      count = c;
    }
    if (block.hasResult) GetU8(reply, replied);
    return address == block.address && count == block.count;
  };
  call.writeComplete = [&block, &replied] {
    if (block.writeComplete) block.writeComplete(replied);
  };
  const bool accepted = RunRpc(call);
  *result = replied;
  return accepted;
}
