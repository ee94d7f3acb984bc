// The flash programming side of a simulated unit: the boot loader's RAM
// writes (plain, large and through the transfer buffer), read-back and the
// start of the downloaded programmer; then the programmer's requests
// (rates, buffer size, erase, flash writes in all forms, backup-field and
// manufacturing-field requests, reset). Flash and RAM are the unit's
// MemoryImages; an erase fills its range with 0xFF and is recorded. When
// the programmer resets the unit, it restarts from what its flash holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/UnitRequests.h"

namespace sim {

struct Scene;

// Requests the boot loader answers beyond identity and rates; answered
// false when the code is not one of them.
bool HandleBootLoaderProgramming(Unit& unit, const Bytes& request, RequestContext& ctx,
                                 Response& response);
// Every request of the running flash programmer.
Response HandleProgrammerRequest(Unit& unit, const Bytes& request, RequestContext& ctx);

// The backup-fields area of the unit's MCU and the bytes it holds before
// anything is programmed: recognisable, and different for every unit.
struct FlashRange {
  uint32_t first = 0;
  uint32_t end = 0;  // exclusive
};
FlashRange BackupArea(uint8_t mcu);
std::vector<uint8_t> InitialBackupFields(const Unit& unit);
// Puts the initial backup fields into flash once.
void SeedFlash(Unit& unit);

// What the unit finds in its flash when it starts again: once software
// flash was written or erased, software whose sums are a catalogue image's
// (any, without a manifest) runs and reports them; anything else leaves it
// marked as holding no software.
void SettleSoftware(Unit& unit, const Scene& scene);

// Scene keys of the programming side: 1 taken, 0 not one of them, -1 bad
// (error says why).
int ParseProgrammingKey(Unit& unit, const std::vector<std::string>& words, std::string& error);
// Reads an image manifest (lines "<name> <checksum> <crc>", hex).
bool LoadSoftwareManifest(const std::string& path, Scene& scene, std::string& error);

}  // namespace sim
