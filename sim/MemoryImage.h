// Byte-addressed memory of a unit (MCU flash or RAM): sparse, reading as
// the erased value where nothing was written. The flash programmer's writes
// and the installed images land here. Kept in pages, so that writing a
// megabyte of flash costs about what copying it does.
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
  // Bytes that hold something other than the erased value.
  size_t WrittenBytes() const { return written_; }

 private:
  static constexpr uint32_t kPageBytes = 4096;
  struct Page {
    std::vector<uint8_t> bytes;
    size_t written = 0;  // bytes other than the erased value
  };
  // Sets one run inside a page; a nullptr source erases it.
  void Store(uint32_t address, const uint8_t* bytes, size_t count);

  uint8_t erased_;
  std::map<uint32_t, Page> pages_;  // by page number
  size_t written_ = 0;
};

}  // namespace sim
