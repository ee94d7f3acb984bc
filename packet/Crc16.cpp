#include "packet/Crc16.h"

uint16_t Crc16Step(uint16_t crc, uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                    : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

uint16_t Crc16Modbus(const uint8_t* bytes, size_t count, uint16_t crc) {
  for (size_t i = 0; i < count; ++i) crc = Crc16Step(crc, bytes[i]);
  return crc;
}
