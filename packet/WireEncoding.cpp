#include "packet/WireEncoding.h"

#include <cstring>

namespace {

void PutBytes(OutputChannel& sink, uint64_t value, int width) {
  for (int k = width - 1; k >= 0; --k) {
    sink.put(sink, static_cast<uint8_t>(value >> (8 * k)));
  }
}

uint64_t GetBytes(InputSource& source, int width) {
  uint64_t value = 0;
  for (int k = 0; k < width; ++k) value = (value << 8) | source.get(source);
  return value;
}

}  // namespace

void PutU8(OutputChannel& sink, uint32_t value) { PutBytes(sink, value, 1); }
void PutU16(OutputChannel& sink, uint32_t value) { PutBytes(sink, value, 2); }
void PutU32(OutputChannel& sink, uint32_t value) { PutBytes(sink, value, 4); }

void PutF64(OutputChannel& sink, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutU32(sink, static_cast<uint32_t>(bits >> 32));
  PutU32(sink, static_cast<uint32_t>(bits));
}

void GetU8(InputSource& source, uint8_t& value) {
  value = static_cast<uint8_t>(GetBytes(source, 1));
}
void GetS8(InputSource& source, int8_t& value) {
  value = static_cast<int8_t>(GetBytes(source, 1));
}
void GetU16(InputSource& source, uint16_t& value) {
  value = static_cast<uint16_t>(GetBytes(source, 2));
}
void GetS16(InputSource& source, int16_t& value) {
  value = static_cast<int16_t>(GetBytes(source, 2));
}
void GetU32(InputSource& source, uint32_t& value) {
  value = static_cast<uint32_t>(GetBytes(source, 4));
}
void GetS32(InputSource& source, int32_t& value) {
  value = static_cast<int32_t>(GetBytes(source, 4));
}

void GetF64(InputSource& source, double& value) {
  uint32_t high = 0;
  uint32_t low = 0;
  GetU32(source, high);
  GetU32(source, low);
  const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
  std::memcpy(&value, &bits, sizeof value);
}
