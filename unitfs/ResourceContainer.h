// The one resource file of RD6 displays: the image and the fonts packed as
// entries (file number, length, bytes, CRC) behind each other, then an end
// mark. The unit keeps it inverted as drive B1 file 0; as an update file it
// travels plain as drive 1 file 0x104.
#pragma once

#include <cstdint>

#include "firmware/FirmwareCatalogue.h"
#include "unit/UnitRecord.h"

// The program-wide buffer the container is built in.
constexpr uint32_t kScratchBufferSize = 4194305;
uint8_t* ScratchBuffer();

constexpr uint32_t kContainerEntryOverhead = 8;  // number, length, CRC

struct ContainerBuilder {
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;  // bytes left
  uint32_t used = 0;
};

// Appends one entry; false (nothing appended) when it does not fit.
bool AppendContainerEntry(ContainerBuilder& builder, const ResourceFile& file);
// Appends the end mark when there is room for it.
void EndContainer(ContainerBuilder& builder);
void InvertBytes(uint8_t* bytes, uint32_t count);

enum class ContainerWrite {
  kUpToDate,  // the unit's copy is the container: nothing written
  kWritten,
  kTooLarge,  // the files do not fit the buffer: nothing sent
  kFailed,    // the unit did not take the file
};

// Builds the container of the RD6 image and fonts and writes it into the
// unit when its copy differs: as the update file (updateFileForm) or as the
// unit's own inverted copy. What a failure means for the run is the
// caller's to decide.
ContainerWrite BuildResourceContainer(const UnitRecord& unit, bool updateFileForm);
