#include "sim/MemoryImage.h"

namespace sim {

void MemoryImage::Write(uint32_t address, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t at = uint32_t(address + i);
    if (bytes[i] == erased_) {
      bytes_.erase(at);
    } else {
      bytes_[at] = bytes[i];
    }
  }
}

std::vector<uint8_t> MemoryImage::Read(uint32_t address, size_t count) const {
  std::vector<uint8_t> out(count, erased_);
  auto it = bytes_.lower_bound(address);
  for (; it != bytes_.end() && it->first - address < count; ++it) {
    out[it->first - address] = it->second;
  }
  return out;
}

void MemoryImage::Erase(uint32_t first, uint32_t last) {
  if (last < first) return;
  auto from = bytes_.lower_bound(first);
  auto to = bytes_.upper_bound(last);
  bytes_.erase(from, to);
}

}  // namespace sim
