// Big-endian field helpers for the simulated unit's replies and for reading
// request arguments. Every multi-byte field on the wire is most significant
// byte first; only the frame CRC goes low byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

inline void PutBE8(Bytes& out, uint32_t v) { out.push_back(uint8_t(v)); }
inline void PutBE16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void PutBE32(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Readers take what is there: a field past the end reads as zero bytes.
inline uint32_t GetBE(const Bytes& in, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v = (v << 8) | (at + i < in.size() ? in[at + i] : 0u);
  }
  return v;
}
inline uint8_t GetBE8(const Bytes& in, size_t at) { return uint8_t(GetBE(in, at, 1)); }
inline uint16_t GetBE16(const Bytes& in, size_t at) { return uint16_t(GetBE(in, at, 2)); }
inline uint32_t GetBE32(const Bytes& in, size_t at) { return GetBE(in, at, 4); }

}  // namespace sim
