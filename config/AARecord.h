// Typed key/value records packed into the bytes of a DynamicString: the
// properties the unit's file system keeps with every file. Entries stand in
// ascending key order; entries this program does not use are walked over
// and kept as they are.
#pragma once

#include <cstdint>

#include "runtime/Pellux/DynamicStrings/DynamicString.h"

// Entry types (high 4 bits of an entry's second byte).
enum AAType : uint8_t {
  aaNone = 0,
  aaFlag = 1,
  aaChar = 2,
  aaU8 = 3,
  aaU16 = 4,
  aaU32 = 5,
  aaS8 = 6,
  aaS16 = 7,
  aaS32 = 8,
  aaSingle = 9,
  aaDouble = 10,
  aaUnused = 11,
  aaShortText = 12,
  aaShortBytes = 13,
  aaLongText = 14,
  aaLongBytes = 15,
};

// The key the file properties keep the CRC-16 of the contents under.
constexpr uint8_t kAAKeyFileCrc = 1;

// Where a walk through a record stands.
struct AAWalk {
  uint8_t key = 0;
  int position = 0;
  uint8_t type = 0;
  int length = 0;        // data bytes of the entry
  int headerLength = 0;  // 2, or 3 for the long types
  bool started = false;
};

// The next entry, or false (walk state cleared) at the end of the record.
// An entry whose header or data would run past the end ends the walk.
bool NextAAEntry(const DynamicString& record, AAWalk& walk);
// True with the entry when the key is present. Otherwise false, with the
// position where an entry with that key belongs.
bool FindAAEntry(const DynamicString& record, uint8_t key, AAWalk& walk);
// The key's value as an unsigned number; 0 when it is absent.
uint32_t GetUnsignedAA(const DynamicString& record, uint8_t key);
// Stores the value in the smallest unsigned type; 0 removes the key.
// True when the record changed.
bool SetUnsignedAA(DynamicString& record, uint8_t key, uint32_t value);
// True when the key was present and has been removed.
bool DeleteAAEntry(DynamicString& record, uint8_t key);
