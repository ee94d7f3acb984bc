#include "sim/LinePacer.h"

#include <algorithm>

namespace sim {

namespace {
constexpr int64_t kUsPerSecond = 1000000;
}  // namespace

void LinePacer::Begin(int64_t nowUs, uint32_t baud, size_t count) {
  startUs_ = std::max(nowUs, freeAtUs_);
  baud_ = baud == 0 ? 1 : baud;
  count_ = count;
  // Rounded up: the line is never free before the last stop bit is out.
  int64_t bits = int64_t(count) * kBitsPerByte * kUsPerSecond;
  freeAtUs_ = startUs_ + (bits + baud_ - 1) / baud_;
}

int64_t LinePacer::EndOfByteUs(size_t index) const {
  int64_t bits = int64_t(index + 1) * kBitsPerByte * kUsPerSecond;
  return startUs_ + (bits + baud_ - 1) / baud_;
}

int64_t LinePacer::StartedByUs(size_t n) const {
  // Byte n - 1 starts as byte n - 2 ends.
  return n <= 1 ? startUs_ : EndOfByteUs(n - 2);
}

size_t LinePacer::Sent(int64_t nowUs) const {
  if (count_ == 0 || nowUs < startUs_) return 0;
  int64_t started = (nowUs - startUs_) * int64_t(baud_) / (kBitsPerByte * kUsPerSecond) + 1;
  return size_t(std::min<int64_t>(started, int64_t(count_)));
}

size_t LinePacer::Ended(int64_t nowUs) const {
  if (nowUs < startUs_) return 0;
  int64_t ended = (nowUs - startUs_) * int64_t(baud_) / (kBitsPerByte * kUsPerSecond);
  return size_t(std::min<int64_t>(ended, int64_t(count_)));
}

}  // namespace sim
