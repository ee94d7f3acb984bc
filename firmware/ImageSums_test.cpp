/*
 * Exercises the checksum and CRC by walking a whole image and by feeding byte ranges directly, and
 * checks that a failed walk leaves the caller's sums alone.
 */
#include "firmware/ImageSums.h"

#include <gtest/gtest.h>

#include <vector>

#include "packet/Crc16.h"

namespace {

TEST(ImageSumsTest, SumsRecordBytesInOrderAcrossGaps) {
  // Two records far apart: only their bytes count.
  std::vector<uint8_t> image = {0x1A, 0, 0x40, 0, 0, 0, 0, 5,   // header
                                0x1A, 0, 0x40, 0, 0, 3, '1', '2', '3',
                                0x1B, 0, 0,    0, 0, 6, '4', '5', '6', '7', '8', '9',
                                0xFF, 0xFF, 0xFF, 0xFF};
  ImageSums sums;
  ASSERT_TRUE(ImageSumsOfSoftware(image.data(), image.size(), &sums));
  EXPECT_EQ(sums.checksum, 0x31u + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39);
  EXPECT_EQ(sums.crc, 0x4B37);  // CRC-16/MODBUS of "123456789"

  // The same data fed by hand must give equal sums. The first record's bytes start at 8 + 6 = 14
  // and end at 17, so the second's start at 17 + 6 = 23.
  ImageSums byRange;
  AddToImageSums(byRange, image.data() + 14, 3);
  AddToImageSums(byRange, image.data() + 23, 6);
  EXPECT_EQ(byRange.checksum, sums.checksum);
  EXPECT_EQ(byRange.crc, sums.crc);
}

TEST(ImageSumsTest, ChecksumWrapsAt32Bits) {
  const uint8_t bytes[] = {0x20, 0x01};
  ImageSums sums;
  // 0xFFFFFFF0 + 0x21 is 0x100000011, which keeps 0x11 in 32 bits.
  sums.checksum = 0xFFFFFFF0;
  AddToImageSums(sums, bytes, sizeof bytes);
  EXPECT_EQ(sums.checksum, 0x11u);
  EXPECT_EQ(sums.crc, Crc16Modbus(bytes, sizeof bytes));
}

TEST(ImageSumsTest, BrokenImagesAreRefused) {
  ImageSums sums;
  sums.checksum = 7;
  std::vector<uint8_t> noEnd = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2};
  EXPECT_FALSE(ImageSumsOfSoftware(noEnd.data(), noEnd.size(), &sums));
  // The count says 9, but 20 - 14 = 6 bytes are left, end marker included.
  std::vector<uint8_t> longCount = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(ImageSumsOfSoftware(longCount.data(), longCount.size(), &sums));
  EXPECT_FALSE(ImageSumsOfSoftware(noEnd.data(), 4, &sums));
  EXPECT_EQ(sums.checksum, 7u);
}

}  // namespace
