#include "sim/LineArrival.h"

#include <algorithm>

namespace sim {

void LineArrival::Add(const uint8_t* bytes, size_t count, uint32_t baud, int stopBits,
                      int64_t nowUs) {
  if (count == 0) return;
  chunks_.push_back({std::vector<uint8_t>(bytes, bytes + count), baud, stopBits, nowUs, 0, false});
}

bool LineArrival::Take(int64_t nowUs, std::vector<uint8_t>& bytes, uint32_t& baud,
                       int& stopBits) {
  if (chunks_.empty()) return false;
  Chunk& c = chunks_.front();
  if (!c.started) {
    // A write goes on the line when the one before it has gone.
    c.startUs = std::max(c.writtenUs, freeAtUs_);
    pacer_.Begin(c.startUs, c.baud, c.bytes.size());
    freeAtUs_ = pacer_.FreeAtUs();
    c.started = true;
  }
  // A byte has arrived once its last bit has.
  const int64_t bits = nowUs < c.startUs ? 0 : (nowUs - c.startUs) * int64_t(c.baud);
  const size_t arrived = size_t(std::min<int64_t>(bits / (LinePacer::kBitsPerByte * 1000000),
                                                  int64_t(c.bytes.size())));
  if (arrived <= c.given) return false;
  bytes.assign(c.bytes.begin() + long(c.given), c.bytes.begin() + long(arrived));
  baud = c.baud;
  stopBits = c.stopBits;
  c.given = arrived;
  if (c.given == c.bytes.size()) chunks_.pop_front();
  return true;
}

}  // namespace sim
