// What a unit does with the update files in its file system when it
// restarts: new software (drive 1 file 0x103) and a new boot loader (0x102)
// are installed only when their appended update checksum matches, new
// manufacturing fields (0x101) replace the old ones, and an RD6 resource
// container (0x104) is unpacked into its image and font files when every
// entry's CRC is right. Each update file is used up, applied or not. The
// flash programmer file (drive 0xC1, file 0) stays for the unit's own use.
#pragma once

#include "sim/BigEndian.h"
#include "sim/Unit.h"

namespace sim {

constexpr uint8_t kUpdateDrive = 1;
constexpr uint16_t kFieldsUpdateFile = 0x101;
constexpr uint16_t kBootLoaderUpdate = 0x102;
constexpr uint16_t kSoftwareUpdate = 0x103;
constexpr uint16_t kContainerUpdate = 0x104;
constexpr uint8_t kContainerDrive = 0xB1;

// The boot loader release update images carry (the program's catalogue).
constexpr uint8_t kUpdateBootRelease = 23;

void ApplyUpdateFiles(Unit& unit);

// The entries of a resource container, or false when it is not well
// formed or an entry's CRC is wrong.
struct ContainerEntry {
  uint16_t number = 0;
  Bytes data;
};
bool UnpackContainer(const Bytes& container, std::vector<ContainerEntry>& entries);

}  // namespace sim
