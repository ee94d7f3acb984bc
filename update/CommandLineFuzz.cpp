// Arbitrary command lines (words split at zero bytes): parsing never fails
// in a way other than refusing, and whatever it takes stays in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/Settings.h"
#include "unit/UnitRecord.h"
#include "update/CommandLine.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

void Drop(OutputChannel&, uint8_t) {}

bool Started() {
  RunModuleInitialisers();
  Screen = OutputChannel{Drop, nullptr};
  Message = OutputChannel{Drop, nullptr};
  Debug = OutputChannel{Drop, nullptr};
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Started();
  if (!started || size > 512) return 0;
  std::vector<DynamicString> words;
  size_t start = 0;
  for (size_t at = 0; at <= size; ++at) {
    if (at == size || data[at] == 0) {
      words.push_back(StringFromChars(reinterpret_cast<const char*>(data + start),
                                      static_cast<int>(at - start)));
      start = at + 1;
    }
  }
  ResetSettings();
  ResetUnitState();
  CommLink link;
  if (ParseCommandLine(static_cast<int>(words.size()), words.data(), link)) {
    Require(link.portNumber >= 0);
    Require(link.baudRate > 0);
    Require(link.programmingRate >= 0);
  }
  return 0;
}
