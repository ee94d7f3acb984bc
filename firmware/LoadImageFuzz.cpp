// Arbitrary bytes as a program image (what a QUILLON_IMAGE_DIR folder may
// hold): the check never reads outside the bytes, and an image it passes
// walks record by record to its end marker in ascending address order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "firmware/LoadImage.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t maxRecord = 1u + data[0] * 4u;
  const uint8_t* image = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  uint32_t faultOffset = 0;
  const char* fault = CheckLoadImage(image, length, maxRecord, &faultOffset);
  if (fault != nullptr) {
    Require(faultOffset <= length);
    return 0;
  }
  LoadImageReader reader;
  Require(BeginLoadImage(reader, image, length, nullptr));
  uint64_t nextFree = 0;
  for (;;) {
    LoadRecord record;
    const LoadStep step = NextLoadRecord(reader, &record);
    Require(step != LoadStep::kBroken);
    if (step == LoadStep::kEnd) break;
    Require(record.count >= 1 && record.count <= maxRecord);
    Require(record.address >= nextFree);
    Require(record.bytes >= image && record.bytes + record.count <= image + length);
    nextFree = uint64_t(record.address) + record.count;
  }
  Require(reader.position == length);
  return 0;
}
