// Byte-addressed memory of a unit (MCU flash or RAM): sparse, reading as
// the erased value where nothing was written. The flash programmer's writes
// and the installed images land here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace sim {

class MemoryImage {
 public:
  explicit MemoryImage(uint8_t erased = 0xFF) : erased_(erased) {}

  void Write(uint32_t address, const uint8_t* bytes, size_t count);
  std::vector<uint8_t> Read(uint32_t address, size_t count) const;
  // Erases first to last inclusive.
  void Erase(uint32_t first, uint32_t last);
  size_t WrittenBytes() const { return bytes_.size(); }

 private:
  uint8_t erased_;
  std::map<uint32_t, uint8_t> bytes_;
};

}  // namespace sim
