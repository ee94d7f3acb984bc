// Arbitrary bytes as a file properties record (as a unit sends them): the
// walk stays inside the record and moves forward, and a number set on a
// record that walks whole reads back as set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/AARecord.h"
#include "runtime/FatalError.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

bool Started() {
  RunModuleInitialisers();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Started();
  if (!started || size < 5 || size > 240) return 0;
  const uint8_t key = data[0];
  const uint32_t value = uint32_t(data[1]) << 24 | uint32_t(data[2]) << 16 |
                         uint32_t(data[3]) << 8 | data[4];
  DynamicString record = StringFromChars(reinterpret_cast<const char*>(data + 5),
                                         static_cast<int>(size - 5));
  AAWalk walk;
  int last = -1;
  int end = 0;
  int lastKey = -1;
  bool ascending = true;  // as a sound record's keys are
  while (NextAAEntry(record, walk)) {
    Require(walk.position > last);
    Require(walk.position + walk.headerLength + walk.length <= record.Length());
    last = walk.position;
    end = walk.position + walk.headerLength + walk.length;
    if (walk.key <= lastKey) ascending = false;
    lastKey = walk.key;
  }
  AAWalk found;
  FindAAEntry(record, key, found);
  GetUnsignedAA(record, key);
  if (ascending && end == record.Length() && key != 0) {
    SetUnsignedAA(record, key, value);
    Require(GetUnsignedAA(record, key) == value);
    DeleteAAEntry(record, key);
    Require(GetUnsignedAA(record, key) == 0);
  }
  return 0;
}
