// Takes the bytes a unit's UART receives, one at a time, and says when they
// form a frame. A frame is either plain (request bytes, CRC) with its length
// known from its function and request code, or length-framed (F1, count,
// bytes, CRC), which also carries the proxy header. The decoder owns no I/O;
// the caller resets it when the line falls silent or changes rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Total length (CRC not counted) of the request starting at bytes, as far as
// it can be told from the first count bytes: > 0 the length, 0 more bytes
// are needed to tell, -1 an unknown request.
int RequestLength(const uint8_t* bytes, size_t count);

struct Frame {
  std::vector<uint8_t> bytes;  // proxy header (if any) and request, no CRC
  bool lengthHeader = false;
};

class FrameDecoder {
 public:
  enum class Status { kNeedMore, kFrame, kBadCrc, kTooLong };

  static constexpr size_t kMaxFrame = 20016;
  // An unknown plain request is taken as soon as its CRC checks, up to this.
  static constexpr size_t kMaxUnknownPlain = 300;

  Status Push(uint8_t byte);
  // The frame of the last kFrame status; valid until the next Push.
  const Frame& frame() const { return frame_; }
  void Reset();
  bool Idle() const { return buffer_.empty() && !lengthMode_; }
  // How many of the next count bytes, pushed, bring an answer other than
  // kNeedMore (the bytes before that may be handed over together); SIZE_MAX
  // when none of them would. The decoder itself is left as it is.
  size_t BytesBeforeOutcome(const uint8_t* next, size_t count) const;

 private:
  Status Complete(size_t crcEnd);
  Status Fail(Status status);
  int ExpectedBodyLength() const;

  std::vector<uint8_t> buffer_;  // body bytes (after any length header)
  bool lengthMode_ = false;
  bool haveCount_ = false;
  uint8_t count_ = 0;
  Frame frame_;
};

}  // namespace sim
