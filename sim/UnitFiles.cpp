/*
 * Looks up, stores and creates files in one map; a key that is absent gives a null pointer.
 */
#include "sim/UnitFiles.h"

namespace sim {

const UnitFile* UnitFiles::Find(FileKey key) const {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

UnitFile* UnitFiles::Find(FileKey key) {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

void UnitFiles::Store(FileKey key, std::vector<uint8_t> data) {
  // Replaces only the bytes; an existing file keeps its properties.
  files_[key].data = std::move(data);
}

UnitFile& UnitFiles::Create(FileKey key) {
  UnitFile& f = files_[key];
  f = UnitFile{};
  return f;
}

}  // namespace sim
