// A unit's file system: numbered files on numbered drives, each with its
// bytes and its properties record (kept as opaque bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sim {

struct FileKey {
  uint8_t drive = 0;
  uint16_t number = 0;
  auto operator<=>(const FileKey&) const = default;
};

struct UnitFile {
  std::vector<uint8_t> data;
  std::vector<uint8_t> properties;
};

class UnitFiles {
 public:
  bool Exists(FileKey key) const { return files_.count(key) != 0; }
  const UnitFile* Find(FileKey key) const;
  UnitFile* Find(FileKey key);
  void Store(FileKey key, std::vector<uint8_t> data);
  // Replaces an existing file with an empty one, or makes one.
  UnitFile& Create(FileKey key);
  void Remove(FileKey key) { files_.erase(key); }
  const std::map<FileKey, UnitFile>& All() const { return files_; }

 private:
  std::map<FileKey, UnitFile> files_;
};

}  // namespace sim
