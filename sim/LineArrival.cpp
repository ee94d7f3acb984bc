/*
 * Queues writes as chunks, each paced from where the previous write's line time ends, and hands
 * out the front chunk's bytes as the clock passes them. Only Take advances that chunk; ArrivedByUs
 * and Coming describe what it has yet to give.
 */
#include "sim/LineArrival.h"

#include <algorithm>

namespace sim {

void LineArrival::Add(const uint8_t* bytes, size_t count, uint32_t baud, int stopBits,
                      int64_t nowUs) {
  if (count == 0) return;
  Chunk c{std::vector<uint8_t>(bytes, bytes + count), baud, stopBits, {}, 0};
  // A write goes on the line when the one before it has gone.
  c.line.Begin(std::max(nowUs, freeAtUs_), baud, count);
  freeAtUs_ = c.line.FreeAtUs();
  chunks_.push_back(std::move(c));
}

bool LineArrival::Take(int64_t nowUs, std::vector<uint8_t>& bytes, uint32_t& baud,
                       int& stopBits) {
  if (chunks_.empty()) return false;
  Chunk& c = chunks_.front();
  // A byte has arrived once its last bit has.
  const size_t arrived = c.line.Ended(nowUs);
  // given counts the bytes already handed out, so a second call at the same moment returns false.
  if (arrived <= c.given) return false;
  bytes.assign(c.bytes.begin() + long(c.given), c.bytes.begin() + long(arrived));
  baud = c.baud;
  stopBits = c.stopBits;
  c.given = arrived;
  if (c.given == c.bytes.size()) chunks_.pop_front();
  return true;
}

int64_t LineArrival::ArrivedByUs(size_t count) const {
  if (chunks_.empty()) return -1;
  const Chunk& c = chunks_.front();
  // Never 0, since Add refuses empty writes and Take drops a finished chunk: with 140 of 143 bytes
  // given, a count of 9 becomes 3.
  const size_t taken = std::min(std::max<size_t>(count, 1), c.bytes.size() - c.given);
  return c.line.EndOfByteUs(c.given + taken - 1);
}

bool LineArrival::Coming(const uint8_t*& bytes, size_t& count, uint32_t& baud,
                         int& stopBits) const {
  if (chunks_.empty()) return false;
  const Chunk& c = chunks_.front();
  bytes = c.bytes.data() + c.given;
  count = c.bytes.size() - c.given;
  baud = c.baud;
  stopBits = c.stopBits;
  return true;
}

}  // namespace sim
