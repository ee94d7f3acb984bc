// Line-time emulation: bytes leave no faster than a UART sends them, 11 bit
// times a byte (start bit, 8 data bits, 2 stop bits) at the rate the reply
// is sent at. Replies queue on the line: one starts only when the one ahead
// of it has gone out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class LinePacer {
 public:
  static constexpr int64_t kBitsPerByte = 11;

  // Puts a reply of count bytes on the line at baud; times in microseconds.
  void Begin(int64_t nowUs, uint32_t baud, size_t count);
  // How many of its bytes have started on the line by now.
  size_t Sent(int64_t nowUs) const;
  // How many of its bytes have left the line (their last bit out) by now.
  size_t Ended(int64_t nowUs) const;
  // When byte index (from 0) of the reply has left the line.
  int64_t EndOfByteUs(size_t index) const;
  // When the first n of its bytes will have started (n from 1).
  int64_t StartedByUs(size_t n) const;
  // When the line has sent everything it was given.
  int64_t FreeAtUs() const { return freeAtUs_; }
  void Reset() { *this = LinePacer{}; }

 private:
  int64_t startUs_ = 0;
  int64_t freeAtUs_ = 0;
  uint32_t baud_ = 0;
  size_t count_ = 0;
};

}  // namespace sim
