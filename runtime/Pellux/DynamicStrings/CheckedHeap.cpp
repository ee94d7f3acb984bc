/*
 * Hands out zeroed heap blocks wrapped in guard values and checks those guards when a block is
 * freed. Both kinds of block share one layout and differ in their magic number, so a block given
 * to the wrong free function is noticed. Checked blocks stop the program on damage or lack of
 * memory, while string blocks report damage and carry on, and return null when memory runs out.
 * Callers hold a pointer past the header, so a block must go back through its matching function
 * and not to free directly.
 */
#include "runtime/Pellux/DynamicStrings/CheckedHeap.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/FatalError.h"
#include "runtime/Pellux/DynamicStrings/DynamicString.h"

namespace {

constexpr uint32_t kCheckedMagic = 0xF1F2F3F4u;
constexpr uint32_t kStringMagic = 0x1F2F3F4Fu;
constexpr uint32_t kUnderGuard = 0xFFFFFFFFu;
constexpr uint8_t kOverGuard = 0xFF;

// Magic, total size and the under-run guard; the guard takes two words so
// the caller's bytes start 16-aligned, as the platform's allocator gives.
struct BlockHeader {
  uint32_t magic;
  // Counts header and trailer too: a request for 10 bytes stores 16 + 10 + 4 = 30.
  uint32_t total;
  uint32_t under[2];
};
constexpr int kHeaderSize = sizeof(BlockHeader);
constexpr int kTrailerSize = 4;  // over-run guard and three zero bytes
constexpr int kOverhead = kHeaderSize + kTrailerSize;

enum class Damage { kNone, kMagic, kUnder, kOver };

void* Allocate(uint32_t magic, int size) {
  // A negative size is treated as zero, which still yields a real block with its guards, not null.
  if (size < 0) size = 0;
  // Keeps the sum below from overflowing an int.
  if (size > INT_MAX - kOverhead) return nullptr;
  const int total = size + kOverhead;
  auto* base = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(total)));
  if (base == nullptr) return nullptr;
  BlockHeader header{magic, static_cast<uint32_t>(total), {kUnderGuard, kUnderGuard}};
  std::memcpy(base, &header, sizeof header);
  // Sits directly after the caller's bytes, so writing even one byte too many changes it unless
  // that byte is 0xFF. The three bytes behind it stay zero from calloc.
  base[kHeaderSize + size] = kOverGuard;
  return base + kHeaderSize;
}

uint8_t* BaseOf(void* block) { return static_cast<uint8_t*>(block) - kHeaderSize; }

// The order matters: the magic comes first because the other fields mean nothing without it, and
// the total must be at least the overhead before it is subtracted. A smaller total would wrap to a
// huge size and send the over-run check far outside the block.
Damage Inspect(void* block, uint32_t magic) {
  BlockHeader header;
  std::memcpy(&header, BaseOf(block), sizeof header);
  if (header.magic != magic) return Damage::kMagic;
  if (header.under[0] != kUnderGuard || header.under[1] != kUnderGuard ||
      header.total < static_cast<uint32_t>(kOverhead)) {
    return Damage::kUnder;
  }
  const uint32_t size = header.total - kOverhead;
  if (static_cast<uint8_t*>(block)[size] != kOverGuard) return Damage::kOver;
  return Damage::kNone;
}

// Fills the whole block, header included, so stale data and the magic don't outlive it. The length
// comes from the header and is read before the fill overwrites it, so the header must be intact.
void Wipe(void* block) {
  uint8_t* base = BaseOf(block);
  uint32_t total;
  std::memcpy(&total, base + 4, sizeof total);
  std::memset(base, 0xFF, total);
}

void ReportStringBlock(const char* text, const char* source, int line) {
  // Longer texts are cut to 159 characters and the NUL.
  char message[160];
  std::snprintf(message, sizeof message, "%s: %s(%d)", text, source, line);
  StringHeapMessage(message);
}

}  // namespace

void* CheckedAlloc(const char* source, int line, int size) {
  void* block = Allocate(kCheckedMagic, size);
  if (block == nullptr) StopWithError(source, line, "OUT OF HEAP SPACE");
  return block;
}

void CheckedFree(const char* source, int line, void* block) {
  if (block == nullptr) return;
  switch (Inspect(block, kCheckedMagic)) {
    // The damage cases have no break: they rely on StopWithError not returning, otherwise control
    // would run on to the wipe.
    case Damage::kMagic:
      StopWithError(source, line, "INVALID HEAP POINTER");
    case Damage::kUnder:
      StopWithError(source, line, "HEAP WRITE OUT OF BOUNDS (UNDER)");
    case Damage::kOver:
      StopWithError(source, line, "HEAP WRITE OUT OF BOUNDS (OVER)");
    case Damage::kNone:
      break;
  }
  Wipe(block);
  std::free(BaseOf(block));
}

// Source and line are ignored here. Null goes back to the caller, who has to handle it.
void* StringBlockAlloc(const char*, int, int size) {
  return Allocate(kStringMagic, size);
}

void StringBlockFree(const char* source, int line, void* block) {
  if (block == nullptr) return;
  switch (Inspect(block, kStringMagic)) {
    case Damage::kMagic:
      ReportStringBlock("INVALID STRING HEAP POINTER", source, line);
      return;  // not ours: leave it alone
    case Damage::kUnder:
      ReportStringBlock("STRING HEAP WRITE OUT OF BOUNDS (UNDER)", source, line);
      break;
    case Damage::kOver:
      ReportStringBlock("STRING HEAP WRITE OUT OF BOUNDS (OVER)", source, line);
      break;
    case Damage::kNone:
      // Only an undamaged block is wiped. After guard damage the block is reported and still
      // freed, but its contents are left as they are.
      Wipe(block);
      break;
  }
  std::free(BaseOf(block));
}
