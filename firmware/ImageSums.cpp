#include "firmware/ImageSums.h"

#include "packet/Crc16.h"

void AddToImageSums(ImageSums& sums, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) sums.checksum += bytes[i];
  sums.crc = Crc16Modbus(bytes, count, sums.crc);
}

bool ImageSumsOfSoftware(const uint8_t* image, size_t length, ImageSums* sums) {
  // Header of entry address and progress total, then address (4), count (2)
  // and bytes per record, up to the all-ones address.
  ImageSums result;
  size_t position = 8;
  for (;;) {
    if (position > length || length - position < 4) return false;
    const uint8_t* at = image + position;
    if (at[0] == 0xFF && at[1] == 0xFF && at[2] == 0xFF && at[3] == 0xFF) break;
    if (length - position < 6) return false;
    size_t count = (size_t{at[4]} << 8) | at[5];
    if (count > length - position - 6) return false;
    AddToImageSums(result, at + 6, count);
    position += 6 + count;
  }
  *sums = result;
  return true;
}
