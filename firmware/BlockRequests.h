// The programming requests that carry an address and a count (and the
// bytes, unless they already wait in the unit's transfer buffer), and whose
// reply echoes address and count, for flash writes followed by the unit's
// result byte.
#pragma once

#include <cstdint>
#include <functional>

struct BlockRequest {
  const char* name = "";
  uint16_t code = 0;
  uint32_t address = 0;
  uint32_t count = 0;
  const uint8_t* bytes = nullptr;  // nullptr: the bytes are in the transfer buffer
  bool wideCount = false;          // the count takes two bytes
  bool hasResult = false;          // the reply ends with a result byte
  bool marks = false;              // "!" on Screen after a failed attempt
  // The success line; nothing when not set.
  std::function<void(uint8_t result)> writeComplete;
};

// Up to 8 attempts; true once a good reply echoes address and count, with
// *result the unit's result byte (0 when the reply has none). A long frame
// is waited for until it has left the port before the reply is awaited.
bool RunBlockRequest(const BlockRequest& request, uint8_t* result);
