#include "packet/Crc16.h"

#include <gtest/gtest.h>

TEST(Crc16, CheckValueOfTheStandardText) {
  const char* text = "123456789";
  EXPECT_EQ(Crc16Modbus(reinterpret_cast<const uint8_t*>(text), 9), 0x4B37);
}

TEST(Crc16, FrameFollowedByItsCrcEndsAtZero) {
  // Ping-style request 01 45 10 31 with its CRC, low byte first.
  const uint8_t frame[] = {0x01, 0x45, 0x10, 0x31, 0xDC, 0x19};
  EXPECT_EQ(Crc16Modbus(frame, 4), 0x19DC);
  EXPECT_EQ(Crc16Modbus(frame, sizeof frame), 0);
}
