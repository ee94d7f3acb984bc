#include "unitfs/ResourceContainer.h"

#include "packet/PacketLink.h"
#include "runtime/OutputChannel.h"
#include "unitfs/FileUpdate.h"

namespace {

uint8_t scratchBuffer[kScratchBufferSize];

constexpr uint16_t kContainerFile = 0;

void PutBigEndian(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// False at the first file that does not fit.
bool PackSet(ContainerBuilder& builder, ResourceSetId id, bool fonts) {
  const ResourceSet& set = CatalogueResourceSet(id);
  for (int i = 0; i < set.count; ++i) {
    const ResourceFile& file = set.files[i];
    if (fonts) {
      WriteText(Debug, "-- font file: $");
      WriteHex4(Debug, file.fileNumber);
      WriteText(Debug, "(");
      WriteInt(Debug, static_cast<int32_t>(file.image.length));
      WriteText(Debug, ")\r\n");
    }
    if (!AppendContainerEntry(builder, file)) return false;
  }
  return true;
}

}  // namespace

uint8_t* ScratchBuffer() { return scratchBuffer; }

bool AppendContainerEntry(ContainerBuilder& builder, const ResourceFile& file) {
  const uint32_t n = file.image.length;
  if (builder.capacity < kContainerEntryOverhead ||
      n > builder.capacity - kContainerEntryOverhead)
    return false;
  uint8_t* at = builder.buffer + builder.used;
  PutBigEndian(at, file.fileNumber, 2);
  PutBigEndian(at + 2, n, 4);
  for (uint32_t i = 0; i < n; ++i) at[6 + i] = file.image.bytes[i];
  // CrcOfBuffer holds the low CRC byte in its high half: big-endian puts it first.
  PutBigEndian(at + 6 + n, CrcOfBuffer(file.image.bytes, n), 2);
  builder.used += n + kContainerEntryOverhead;
  builder.capacity -= n + kContainerEntryOverhead;
  return true;
}

void EndContainer(ContainerBuilder& builder) {
  if (builder.capacity < 2) return;
  builder.buffer[builder.used] = 0;
  builder.buffer[builder.used + 1] = 0;
  builder.used += 2;
  builder.capacity -= 2;
}

void InvertBytes(uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

ContainerWrite BuildResourceContainer(const UnitRecord& unit, bool updateFileForm) {
  ContainerBuilder builder{scratchBuffer, kScratchBufferSize, 0};
  if (!PackSet(builder, ResourceSetId::image_RD6, false) ||
      !PackSet(builder, ResourceSetId::fonts_RD6, true))
    return ContainerWrite::kTooLarge;
  EndContainer(builder);

  InvertBytes(builder.buffer, builder.used);
  if (!FileDiffers(unit, kResourceContainerDrive, kContainerFile, builder.buffer, builder.used,
                   false))
    return ContainerWrite::kUpToDate;
  bool written = false;
  if (updateFileForm) {
    InvertBytes(builder.buffer, builder.used);
    written = UpdateUnitFile(unit, kResourceDrive, kResourceContainerUpdateFile, builder.buffer,
                             builder.used, false);
  } else {
    written = UpdateUnitFile(unit, kResourceContainerDrive, kContainerFile, builder.buffer,
                             builder.used, false);
  }
  return written ? ContainerWrite::kWritten : ContainerWrite::kFailed;
}
