// Line-time emulation for what the PC sends: the bytes reach the unit no
// faster than a UART receives them, 11 bit times a byte at the rate they
// were sent at, in the order they were written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/LinePacer.h"

namespace sim {

class LineArrival {
 public:
  // Bytes the PC wrote at nowUs with its port at baud and stopBits.
  void Add(const uint8_t* bytes, size_t count, uint32_t baud, int stopBits, int64_t nowUs);
  // The bytes whose last bit has arrived by now, from one write; false when
  // none has.
  bool Take(int64_t nowUs, std::vector<uint8_t>& bytes, uint32_t& baud, int& stopBits);
  // When the next count bytes of the write being taken will have arrived,
  // or its last byte when fewer are left (count 0 is taken as 1); -1 when
  // nothing is on its way.
  int64_t ArrivedByUs(size_t count) const;
  // The bytes of the write being taken that are still on their way, and
  // the settings they were written at; false when nothing is.
  bool Coming(const uint8_t*& bytes, size_t& count, uint32_t& baud, int& stopBits) const;
  bool Pending() const { return !chunks_.empty(); }

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    uint32_t baud = 0;
    int stopBits = 0;
    LinePacer line;  // its bytes on the line, behind the writes before it
    size_t given = 0;
  };
  std::deque<Chunk> chunks_;
  int64_t freeAtUs_ = 0;
};

}  // namespace sim
