#include "sim/UnitFiles.h"

namespace sim {

namespace {
uint32_t RotateRight1(uint32_t v) { return (v >> 1) | (v << 31); }
}  // namespace

FileChecksumSet ComputeFileChecksums(const uint8_t* bytes, size_t count) {
  uint32_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  for (size_t block = 0; block < count; block += 256) {
    for (size_t j = 0; j < 64; ++j) {
      uint32_t w = 0;
      for (size_t k = 0; k < 4; ++k) {
        size_t at = block + j * 4 + k;
        uint32_t b = at < count ? bytes[at] : 0;
        w |= b << (8 * k);
      }
      switch (j % 4) {
        case 0: c1 += w; c2 = w ^ RotateRight1(c2); break;
        case 1: c3 = w ^ RotateRight1(c3); c4 += w; break;
        case 2: c1 += w; c3 = w ^ RotateRight1(c3); break;
        case 3: c2 = w ^ RotateRight1(c2); c4 += w; break;
      }
    }
  }
  return {c1, c2, c3, c4};
}

const UnitFile* UnitFiles::Find(FileKey key) const {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

UnitFile* UnitFiles::Find(FileKey key) {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

void UnitFiles::Store(FileKey key, std::vector<uint8_t> data) {
  files_[key].data = std::move(data);
}

UnitFile& UnitFiles::Create(FileKey key) {
  UnitFile& f = files_[key];
  f = UnitFile{};
  return f;
}

}  // namespace sim
