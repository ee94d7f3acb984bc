// Units of the field-update runs: scenes for the unit simulator, and the
// requests a run made as the simulator recorded them. QUILLON_IMAGE_MANIFEST
// names the image manifest of the build.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "firmware/FirmwareCatalogue.h"

namespace field {

inline bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Request codes as the simulator records them.
constexpr const char* kResetSystem = "1018";
constexpr const char* kSetUnitBaudRate = "1030";

// How a field-update run ends, and what it asks for, on the console.
constexpr const char* kSuccess = "Success: all operations are complete\r\n";
constexpr const char* kSomeNotUpdated = "Complete: some units could not be updated\r\n";
constexpr const char* kPowerPrompt = "please turn the unit power off and on now";
constexpr const char* kLater = "Software update will be applied the next time Varsel is restarted\r\n";

inline size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Requests of a code (4 hex digits) in the simulator's record.
inline size_t Requests(const std::string& record, const char* code) {
  return Count(record, std::string(" 45 ") + code + " ");
}

// The sums a unit reports for a catalogue image, as a scene line.
inline std::string Sums(ImageId id) {
  char line[64];
  std::snprintf(line, sizeof line, "  checksum 0x%08X 0x%04X\n", CatalogueImage(id).reportedChecksum,
                CatalogueImage(id).reportedCrc);
  return line;
}

// An RT5 (card 648, circuit 6: LPC4078) on the line at 0xF0, 19200 baud,
// Modbus address 5.
inline std::string Rt5(const std::string& software, const std::string& boot, const std::string& more = "") {
  return "manifest " QUILLON_IMAGE_MANIFEST "\nunit rt5\n  card 648\n  circuit 6\n  product 61\n  software " +
         software + "\n  serial 104233\n  unitflags 0x01\n  info \"RT5 line 3\"\n  boot " + boot +
         "\n  modbus 5\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n  buffersize 8192\n" + more;
}

}  // namespace field
