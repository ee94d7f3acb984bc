// The two checksums of unit files: the four sums a unit reports for a
// stored file, and the check appended to update files. No dependencies, so
// the simulator sums its stored files the same way.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileChecksumSet {
  uint32_t c1 = 0;
  uint32_t c2 = 0;
  uint32_t c3 = 0;
  uint32_t c4 = 0;
  bool operator==(const FileChecksumSet&) const = default;
};

// Blocks of 256 bytes (the last padded with zeros) read as 64 little-endian
// words, folded into two running sums and two rotating XOR sums.
FileChecksumSet FileChecksums(const uint8_t* bytes, size_t length);

// Two 16-bit ones'-complement sums over big-endian words (a last odd byte
// is the high half of a word), both starting at FFFF: S1 in the high half,
// S0 in the low one.
uint32_t UpdateChecksum(const uint8_t* bytes, size_t length);
