/*
 * Reads and edits byte records made of small entries: a key byte, a byte holding type and length,
 * for long types a second length byte, then the data. NextAAEntry does the parsing and the bounds
 * checks, and FindAAEntry builds on it to give either the entry or the place to insert one.
 * Getting, setting and deleting start from FindAAEntry and work on the range it reports. The
 * caller's AAWalk carries the state from step to step.
 */
#include "config/AARecord.h"

#include <cmath>
#include <cstring>

#include "runtime/Input.h"
#include "runtime/OutputChannel.h"

namespace {

const uint8_t* Bytes(const DynamicString& record) {
  return reinterpret_cast<const uint8_t*>(record.Chars());
}

// Keeps the last four bytes when length is above 4, as the shift drops the earlier ones; length 0
// gives 0.
uint32_t BigEndianValue(const uint8_t* data, int length) {
  uint32_t value = 0;
  for (int i = 0; i < length; ++i) value = (value << 8) | data[i];
  return value;
}

// Truncates towards zero; values outside 32 bits keep their low bits, and a
// value that is not a number gives 0.
uint32_t TruncatedReal(double real) {
  if (std::isnan(real)) return 0;
  // The limits lie just inside the int64_t range (about 9.22e18), because casting a double beyond
  // it is undefined. In between, -1.0 becomes 0xFFFFFFFF.
  if (real >= 9.2e18) return 0xFFFFFFFFu;
  if (real <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(real));
}

uint32_t HexTextValue(const uint8_t* data, int length) {
  // Kept in a named string, because the source is given its address and ReadHex reads through it.
  DynamicString text = StringFromChars(reinterpret_cast<const char*>(data), length);
  InputSource source = StringSource(&text);
  return ReadHex(source, 4);
}

}  // namespace

bool NextAAEntry(const DynamicString& record, AAWalk& walk) {
  const int size = record.Length();
  int position = 0;
  // Steps over the current entry by its own lengths. A cleared walk begins at 0, so a call after
  // the end starts the record again.
  if (walk.started) position = walk.position + walk.headerLength + walk.length;
  const uint8_t* bytes = Bytes(record);
  if (position >= size || position + 2 > size) {
    walk = AAWalk{};
    return false;
  }
  const uint8_t type = bytes[position + 1] >> 4;
  int length = bytes[position + 1] & 0x0F;
  int headerLength = 2;
  if (type > aaShortBytes) {
    if (position + 3 > size) {
      walk = AAWalk{};
      return false;
    }
    // Long types have a 12-bit length: low nibble 1 and byte 0x04 give 1 * 256 + 4 = 260.
    length = length * 256 + bytes[position + 2];
    headerLength = 3;
  }
  if (position + headerLength + length > size) {
    walk = AAWalk{};
    return false;
  }
  walk.key = bytes[position];
  walk.position = position;
  walk.type = type;
  walk.length = length;
  walk.headerLength = headerLength;
  walk.started = true;
  return true;
}

bool FindAAEntry(const DynamicString& record, uint8_t key, AAWalk& walk) {
  walk = AAWalk{};
  int end = 0;  // just past the last whole entry
  while (NextAAEntry(record, walk)) {
    if (walk.key == key) return true;
    // Keys ascend, so the first larger key ends the search and marks the insert position. started
    // stays false: this walk cannot be continued from there.
    if (walk.key > key) {
      const int position = walk.position;
      walk = AAWalk{};
      walk.position = position;
      return false;
    }
    end = walk.position + walk.headerLength + walk.length;
  }
  // Past the last entry. Bytes of a broken entry at the end stay behind
  // whatever is inserted, so they never swallow the new entry.
  walk = AAWalk{};
  walk.position = end;
  return false;
}

uint32_t GetUnsignedAA(const DynamicString& record, uint8_t key) {
  AAWalk walk;
  if (!FindAAEntry(record, key, walk)) return 0;
  const uint8_t* data = Bytes(record) + walk.position + walk.headerLength;
  switch (walk.type) {
    case aaFlag:
      return 1;
    case aaChar:
    case aaU8:
    case aaS8:
      return walk.length >= 1 ? data[0] : 0;
    case aaU16:
    case aaU32:
    case aaS16:
    case aaS32:
      return BigEndianValue(data, walk.length);
    case aaSingle: {
      // Any other length gives 0, which also keeps the four-byte read inside the entry.
      if (walk.length != 4) return 0;
      const uint32_t bits = BigEndianValue(data, 4);
      float real;
      std::memcpy(&real, &bits, sizeof real);
      return TruncatedReal(real);
    }
    case aaDouble: {
      if (walk.length != 8) return 0;
      const uint64_t bits =
          (static_cast<uint64_t>(BigEndianValue(data, 4)) << 32) | BigEndianValue(data + 4, 4);
      double real;
      std::memcpy(&real, &bits, sizeof real);
      return TruncatedReal(real);
    }
    case aaShortText:
    case aaLongText:
      return HexTextValue(data, walk.length);
    case aaShortBytes:
    case aaLongBytes:
      WriteText(DiagScreen, "\r !!! GetLargeIntAA: Cannot read bytes as largeint");
      return 0;
    default:
      return 0;
  }
}

bool SetUnsignedAA(DynamicString& record, uint8_t key, uint32_t value) {
  if (value == 0) return DeleteAAEntry(record, key);
  uint8_t type = aaU32;
  int length = 4;
  if (value < 256) {
    type = aaU8;
    length = 1;
  } else if (value < 65536) {
    type = aaU16;
    length = 2;
  }
  char entry[6];
  entry[0] = static_cast<char>(key);
  // Type and length share one byte: 0x1234 under key 1 becomes 01 42 12 34.
  entry[1] = static_cast<char>(type * 16 + length);
  for (int i = 0; i < length; ++i)
    entry[2 + i] = static_cast<char>(value >> (8 * (length - 1 - i)));

  AAWalk walk;
  if (FindAAEntry(record, key, walk)) {
    const uint8_t* old = Bytes(record) + walk.position;
    // The type must match as well: a 5 held in two bytes is rewritten in one.
    if (walk.type == type && walk.length == length &&
        std::memcmp(old + walk.headerLength, entry + 2, length) == 0)
      return false;
    return ReplaceRange(record, walk.position, walk.headerLength + walk.length,
                        StringFromChars(entry, 2 + length));
  }
  return ReplaceRange(record, walk.position, 0, StringFromChars(entry, 2 + length));
}

bool DeleteAAEntry(DynamicString& record, uint8_t key) {
  AAWalk walk;
  if (!FindAAEntry(record, key, walk)) return false;
  return DeleteRange(record, walk.position, walk.headerLength + walk.length);
}
