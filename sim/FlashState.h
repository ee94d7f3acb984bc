// What the flash programmer side of a simulated unit keeps: its transfer
// buffer, the erases it was asked for, the flash ranges programmed since
// power-on, how long a flash write takes and the results it reports.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

struct EraseRecord {
  uint32_t first = 0;
  uint32_t last = 0;  // inclusive
};

struct FlashState {
  std::vector<uint8_t> transferBuffer;
  std::vector<EraseRecord> erases;
  // Software-area ranges written since power-on: start -> end (exclusive),
  // merged, for the sums the unit reports once it restarts.
  std::map<uint32_t, uint32_t> softwareWritten;
  bool softwareTouched = false;  // written or erased since power-on
  bool ramLoaded = false;        // a program was written into RAM
  bool seeded = false;           // the backup fields are in place
  // The vector table at the start of flash is blank: the MCU starts its
  // serial boot ROM instead of the boot loader.
  bool vectorsLost = false;
  int writeUsPerByte = 0;        // flash write time (scene `flashwrite`)
  bool partTiming = false;       // erase and write take the MCU's own times
  int64_t busyUntilUs = 0;
  uint8_t updateResult = 0;      // UpdateManufacturingFields answers this
  uint8_t preserveResult = 0;    // PreserveManufacturingFields answers this
  int16_t newSoftwareVersion = 609;  // what valid new software reports
  uint8_t newSoftwareRelease = 38;
};

// The sums a catalogue software image reports, from the image manifest.
struct SoftwareManifestEntry {
  uint32_t checksum = 0;
  uint16_t crc = 0;
};

}  // namespace sim
