// The checksum and CRC a unit reports for the software it holds. The unit
// sums the flash its software occupies, range by range in ascending address
// order: the checksum is the 32-bit sum of those bytes, the CRC their
// CRC-16/MODBUS. Gaps between ranges are not read.
#pragma once

#include <cstddef>
#include <cstdint>

struct ImageSums {
  uint32_t checksum = 0;
  uint16_t crc = 0xFFFF;
};

// Adds the bytes of the next flash range.
void AddToImageSums(ImageSums& sums, const uint8_t* bytes, size_t count);

// The sums of a software image as a unit holds it once programmed: every
// record's bytes in image order. False when the records cannot be walked.
bool ImageSumsOfSoftware(const uint8_t* image, size_t length, ImageSums* sums);
