#include "sim/UpdateFiles.h"

#include "firmware/ImageSums.h"
#include "firmware/LoadImage.h"
#include "packet/Crc16.h"
#include "unitfs/FileChecksums.h"

namespace sim {

namespace {

constexpr size_t kFieldsBytes = 40;

// The image in front of its big-endian update checksum, when that is right.
bool CheckedImage(const Bytes& file, Bytes& image) {
  if (file.size() < 4) return false;
  const size_t n = file.size() - 4;
  if (UpdateChecksum(file.data(), n) != GetBE32(file, n)) return false;
  image.assign(file.begin(), file.begin() + long(n));
  return true;
}

// Programs the image's records into flash and sums them as the unit
// reports its software; false, with nothing programmed, for a broken layout.
bool Install(Unit& u, const Bytes& image, ImageSums& sums) {
  uint32_t fault = 0;
  if (CheckLoadImage(image.data(), uint32_t(image.size()), 0xFFFF, &fault) != nullptr)
    return false;
  LoadImageReader reader;
  BeginLoadImage(reader, image.data(), uint32_t(image.size()), nullptr);
  LoadRecord record;
  while (NextLoadRecord(reader, &record) == LoadStep::kRecord) {
    u.flash.Write(record.address, record.bytes, record.count);
    AddToImageSums(sums, record.bytes, record.count);
  }
  return true;
}

// Takes the update file out of the file system; false when there is none.
bool TakeUpdateFile(Unit& u, uint16_t number, Bytes& data) {
  UnitFile* f = u.files.Find({kUpdateDrive, number});
  if (!f) return false;
  data = std::move(f->data);
  u.files.Remove({kUpdateDrive, number});
  return true;
}

// Takes an image update file and installs it when its checksum matches.
bool InstallUpdate(Unit& u, uint16_t number, ImageSums& sums) {
  Bytes file, image;
  return TakeUpdateFile(u, number, file) && CheckedImage(file, image) && Install(u, image, sums);
}

void ApplyBootLoader(Unit& u) {
  ImageSums sums;
  if (InstallUpdate(u, kBootLoaderUpdate, sums)) u.id.bootRelease = kUpdateBootRelease;
}

void ApplySoftware(Unit& u) {
  ImageSums sums;
  if (!InstallUpdate(u, kSoftwareUpdate, sums)) return;
  // New software reports what any valid new software does (`newsoftware`).
  u.id.softwareVersion = u.programming.newSoftwareVersion;
  u.id.softwareRelease = u.programming.newSoftwareRelease;
  u.id.buildIncrement = 0;
  u.id.checksum = sums.checksum;
  u.id.crc = sums.crc;
  u.id.bootFlags = uint8_t(u.id.bootFlags & ~0x01);  // software present
}

void ApplyFields(Unit& u) {
  Bytes file;
  if (TakeUpdateFile(u, kFieldsUpdateFile, file) && file.size() == kFieldsBytes)
    u.manufacturingFields = file;
}

void ApplyContainer(Unit& u) {
  Bytes file;
  std::vector<ContainerEntry> entries;
  if (!TakeUpdateFile(u, kContainerUpdate, file) || !UnpackContainer(file, entries)) return;
  for (ContainerEntry& e : entries) u.files.Store({kUpdateDrive, e.number}, std::move(e.data));
  // The unit's own copy, inverted, is what the program compares next time.
  for (uint8_t& b : file) b = uint8_t(~b);
  u.files.Store({kContainerDrive, 0}, std::move(file));
}

}  // namespace

bool UnpackContainer(const Bytes& c, std::vector<ContainerEntry>& entries) {
  entries.clear();
  size_t at = 0;
  while (at < c.size()) {
    if (c.size() - at == 2 && GetBE16(c, at) == 0) return true;  // the end mark
    if (c.size() - at < 6) return false;
    const uint16_t number = GetBE16(c, at);
    const uint32_t n = GetBE32(c, at + 2);
    if (number == 0 || c.size() - at - 6 < size_t(n) + 2) return false;
    const uint8_t* data = c.data() + at + 6;
    const uint16_t crc = Crc16Modbus(data, n);
    if (data[n] != (crc & 0xFF) || data[n + 1] != (crc >> 8)) return false;
    entries.push_back({number, Bytes(data, data + n)});
    at += size_t(n) + 8;
  }
  return true;  // filled to the last byte: no room was left for the end mark
}

void ApplyUpdateFiles(Unit& u) {
  ApplyBootLoader(u);
  ApplySoftware(u);
  ApplyFields(u);
  ApplyContainer(u);
}

}  // namespace sim
