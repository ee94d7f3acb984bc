/*
 * Cuts a stream of request bytes into frames and checks their CRC. Push stores one byte and asks
 * ExpectedBodyLength, which works from the function byte and request code, how long the body will
 * be; with that known it waits for the body and two CRC bytes. Unknown requests end by the count
 * of a length frame or, when plain, at the first point where the CRC fits. Completing or failing
 * clears the state, so the next byte starts a new frame.
 */
#include "sim/FrameDecoder.h"

#include <cstdint>

#include "packet/Crc16.h"
#include "sim/RequestCodes.h"

namespace sim {

namespace {

// Lengths include the four header bytes but not the CRC. Counted requests also give -1 here and
// are looked up in kCounted next.
int FixedRequestLength(uint16_t code) {
  switch (code) {
    case kReadUnitInfo: case kGotoBootLoader: case kReadBootLoaderVersion:
    case kReadAdvancedInfo: case kReadExtendedInfo: case kReadInformationText:
    case kListRemoteUnits: case kResetSystem: case kIsVComPort:
    case kGetBufferSize: case kGetBufferSizeOld: case kGetProgrammerVersion:
    case kReset: case kGetUnitReady: case kGetDebugLogs:
    case kSearchQuillonProxy: case kOpenQuillonProxy: case kCloseQuillonProxy:
      return 4;
    case kReadBootLoaderRelease: case kSetProgrammerBaudRate:
    case kSetProgrammerBaudRateOld:
      return 5;
    case kOpenFile: case kCreateFile: case kCloseFile:
      return 7;
    case kSetUnitBaudRate: case kTransferToRamProgram:
    case kPreserveManufacturingFields: case kEraseFMS:
      return 8;
    case kChangeQuillonProxyBaudRate: case kExamineRam: case kReadFlashBlock:
      return 9;
    case kWriteBuffer: case kProgramBuffer:
      return 10;
    case kGetFileAttributes:
      return 11;
    case kReadFileBlock: case kEraseRange:
      return 12;
    case kCheckManufacturingFields: case kUpdateManufacturingFields:
      return 44;
    // Nine bytes up to the data plus 128 of data; the request's own count byte does not change the
    // length.
    case kWriteFlashBackup:
      return 137;
    default:
      return -1;
  }
}

// Requests whose length follows from a count field: {count offset, count
// width, bytes besides the counted ones}.
struct CountedLayout {
  uint16_t code;
  size_t countAt;
  size_t countWidth;
  size_t fixed;
};
// For kProgramFlash, header, address and count make 9 bytes, so a count of 128 gives a length of
// 137.
constexpr CountedLayout kCounted[] = {
    {kPutFilePropertiesRemote, 7, 1, 8},
    {kWriteRam, 8, 1, 9},
    {kProgramFlash, 8, 1, 9},
    {kWriteRamLarge, 8, 2, 10},
    {kProgramFlashLarge, 8, 2, 10},
    {kProgramFlashSeq, 10, 1, 11},
    {kLoadBuffer, 6, 1, 7},
};

// Gives 0 until the whole count field has arrived. Two-byte counts are big-endian: 0x01 0x00 with
// 10 fixed bytes gives 266.
int CountedLength(const uint8_t* b, size_t n, size_t countAt, size_t width,
                  size_t fixed) {
  if (n < countAt + width) return 0;
  size_t count = b[countAt];
  if (width == 2) count = (count << 8) | b[countAt + 1];
  return int(count + fixed);
}

}  // namespace

// Length without CRC: positive when known, 0 when more bytes are needed to tell, -1 for an unknown
// request. Push depends on telling the last two apart.
int RequestLength(const uint8_t* b, size_t n) {
  if (n < 2) return 0;
  switch (b[1]) {
    case kFnPing:
      return 2;
    case kFnRequest: {
      if (n < 4) return 0;
      uint16_t code = uint16_t((b[2] << 8) | b[3]);
      int fixed = FixedRequestLength(code);
      if (fixed > 0) return fixed;
      for (const CountedLayout& c : kCounted) {
        if (c.code == code) return CountedLength(b, n, c.countAt, c.countWidth, c.fixed);
      }
      return -1;
    }
    case kFnWindow:
      if (n < 3) return 0;
      if (b[2] == kWinReadRequest) return 11;
      if (b[2] == kWinWrite) return CountedLength(b, n, 10, 1, 11);
      return -1;
    // Same layout as kFnWindow moved on by one byte, so each offset and length is one higher.
    case kFnWindowExt:
      if (n < 4) return 0;
      if (b[3] == kWinReadRequest) return 12;
      if (b[3] == kWinWrite) return CountedLength(b, n, 11, 1, 12);
      return -1;
    default:
      return -1;
  }
}

void FrameDecoder::Reset() {
  buffer_.clear();
  lengthMode_ = false;
  haveCount_ = false;
  count_ = 0;
}

FrameDecoder::Status FrameDecoder::Fail(Status status) {
  Reset();
  return status;
}

int FrameDecoder::ExpectedBodyLength() const {
  const uint8_t* b = buffer_.data();
  size_t n = buffer_.size();
  bool proxied = n >= 3 && b[1] == kFnWindow && b[2] == kProxyRequestMark;
  if (proxied) {
    if (n < 5) return 0;
    int inner = RequestLength(b + 5, n - 5);
    // The inner request starts after five wrapper bytes: an inner length of 4 gives 9. The 0 and
    // -1 results pass through unchanged.
    return inner > 0 ? inner + 5 : inner;
  }
  return RequestLength(b, n);
}

FrameDecoder::Status FrameDecoder::Complete(size_t crcEnd) {
  frame_.bytes.assign(buffer_.begin(), buffer_.begin() + long(crcEnd - 2));
  // Must be copied before Reset, which clears lengthMode_.
  frame_.lengthHeader = lengthMode_;
  Reset();
  return Status::kFrame;
}

size_t FrameDecoder::BytesBeforeOutcome(const uint8_t* next, size_t count) const {
  // Runs on a copy, so the real decoder does not move. The result counts the byte that ends the
  // frame or fails it; SIZE_MAX means none of them did.
  FrameDecoder probe = *this;
  for (size_t i = 0; i < count; ++i) {
    if (probe.Push(next[i]) != Status::kNeedMore) return i + 1;
  }
  return SIZE_MAX;
}

FrameDecoder::Status FrameDecoder::Push(uint8_t byte) {
  // Only at the start of a frame is this value a header; later it is plain data. Neither it nor
  // the count enters the buffer, so the CRC does not cover them.
  if (buffer_.empty() && !lengthMode_ && byte == kLengthHeader) {
    lengthMode_ = true;
    return Status::kNeedMore;
  }
  if (lengthMode_ && !haveCount_) {
    count_ = byte;
    haveCount_ = true;
    return Status::kNeedMore;
  }
  if (buffer_.size() >= kMaxFrame) return Fail(Status::kTooLong);
  buffer_.push_back(byte);
  size_t n = buffer_.size();

  int expected = ExpectedBodyLength();
  size_t total = 0;  // body plus CRC, once known
  if (expected > 0) {
    total = size_t(expected) + 2;
  } else if (lengthMode_ && expected < 0) {
    // Unknown request in a length frame: the count says how long it is.
    total = count_;
  }
  // Gives up as soon as the announced length is too large, without waiting for the bytes.
  if (total > kMaxFrame) return Fail(Status::kTooLong);
  if (total != 0) {
    if (n < total) return Status::kNeedMore;
    // Running the CRC over the body and its own CRC bytes gives 0 when they match.
    if (total < 3 || Crc16Modbus(buffer_.data(), total) != 0) return Fail(Status::kBadCrc);
    return Complete(total);
  }
  if (expected == 0) return Status::kNeedMore;
  // Unknown plain request: take it once its CRC checks.
  if (n >= 6 && Crc16Modbus(buffer_.data(), n) == 0) return Complete(n);
  if (n >= kMaxUnknownPlain) return Fail(Status::kTooLong);
  return Status::kNeedMore;
}

}  // namespace sim
