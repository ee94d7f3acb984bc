// CRC-16/MODBUS: reflected polynomial A001, initial value FFFF, no final
// XOR. The plain form shared by the link, the simulator and the tools; the
// link's own register operations (CrcUpdate, CrcTake, CrcOfBuffer) are in
// PacketLink.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kCrc16Initial = 0xFFFF;

// Feeds one byte into a CRC register.
uint16_t Crc16Step(uint16_t crc, uint8_t byte);
// The CRC of the bytes (register value, low byte sent first on the wire).
uint16_t Crc16Modbus(const uint8_t* bytes, size_t count,
                     uint16_t crc = kCrc16Initial);
