/*
 * Splits reads, writes and erases at page boundaries and keeps, per page and overall, a count of
 * the bytes that differ from the erased value. Write and Erase both change memory through Store,
 * which creates a page on its first write and drops it once it is all erased, so an absent page
 * reads as erased.
 */
#include "sim/MemoryImage.h"

#include <algorithm>

namespace sim {

void MemoryImage::Store(uint32_t address, const uint8_t* bytes, size_t count) {
  const uint32_t number = address / kPageBytes;
  auto found = pages_.find(number);
  if (found == pages_.end()) {
    // An absent page already reads as erased, so erasing it must not create one.
    if (bytes == nullptr) return;
    found = pages_.emplace(number, Page{std::vector<uint8_t>(kPageBytes, erased_), 0}).first;
  }
  Page& page = found->second;
  const size_t at = address % kPageBytes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t value = bytes != nullptr ? bytes[i] : erased_;
    uint8_t& held = page.bytes[at + i];
    // The old byte leaves both counts before the new one enters, so overwriting one written byte
    // with another changes neither.
    if (held != erased_) --page.written, --written_;
    held = value;
    if (held != erased_) ++page.written, ++written_;
  }
  if (page.written == 0) pages_.erase(found);
}

void MemoryImage::Write(uint32_t address, const uint8_t* bytes, size_t count) {
  // Addresses wrap at 4 GiB, as the byte-by-byte form did.
  while (count > 0) {
    const size_t room = kPageBytes - address % kPageBytes;
    const size_t n = std::min(room, count);
    Store(address, bytes, n);
    address = uint32_t(address + n);
    bytes += n;
    count -= n;
  }
}

std::vector<uint8_t> MemoryImage::Read(uint32_t address, size_t count) const {
  std::vector<uint8_t> out(count, erased_);
  size_t done = 0;
  while (done < count) {
    const uint32_t at = uint32_t(address + done);
    const size_t n = std::min<size_t>(kPageBytes - at % kPageBytes, count - done);
    auto found = pages_.find(at / kPageBytes);
    if (found != pages_.end()) {
      std::copy_n(found->second.bytes.begin() + long(at % kPageBytes), n, out.begin() + long(done));
    }
    done += n;
  }
  return out;
}

void MemoryImage::Erase(uint32_t first, uint32_t last) {
  if (last < first) return;
  // Only pages that exist need work: walk them, not the whole range.
  auto it = pages_.lower_bound(first / kPageBytes);
  while (it != pages_.end() && uint64_t(it->first) * kPageBytes <= last) {
    const uint64_t pageStart = uint64_t(it->first) * kPageBytes;
    const uint64_t from = std::max<uint64_t>(first, pageStart);
    // Clipped to the page: 0x0F00 to 0x10FF erases 256 bytes in page 0, then 256 in page 1.
    const uint64_t to = std::min<uint64_t>(last, pageStart + kPageBytes - 1);
    ++it;  // Store may drop the page
    Store(uint32_t(from), nullptr, size_t(to - from + 1));
  }
}

}  // namespace sim
