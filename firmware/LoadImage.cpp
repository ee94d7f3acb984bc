/*
 * Walks a program image with a cursor and checks its layout in one pass. BeginLoadImage must
 * succeed before NextLoadRecord is called, as it sets the position past the header; each call then
 * moves the cursor over one record or the end marker. CheckLoadImage drives the same two functions
 * and adds the rules on size, address order and trailing bytes that the cursor itself does not
 * enforce.
 */
#include "firmware/LoadImage.h"

#include <cstdio>

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Shared by all formatted faults, so a later one overwrites the text an earlier call returned.
char faultText[160];

const char* Fault(uint32_t* faultOffset, uint32_t offset, const char* text) {
  if (faultOffset != nullptr) *faultOffset = offset;
  return text;
}

}  // namespace

bool BeginLoadImage(LoadImageReader& reader, const uint8_t* bytes, uint32_t length,
                    LoadImageHeader* header) {
  reader = LoadImageReader{bytes, length, 0};
  if (bytes == nullptr || length < kLoadHeaderBytes) return false;
  if (header != nullptr) {
    header->entryAddress = BigEndian32(bytes);
    header->progressTotal = BigEndian32(bytes + 4);
  }
  reader.position = kLoadHeaderBytes;
  return true;
}

LoadStep NextLoadRecord(LoadImageReader& reader, LoadRecord* record) {
  // Wraps when position is past length, so the next line tests position before it trusts this
  // value.
  uint32_t left = reader.length - reader.position;
  if (reader.position > reader.length || left < 4) return LoadStep::kBroken;
  const uint8_t* at = reader.bytes + reader.position;
  uint32_t address = BigEndian32(at);
  // Tested before the six-byte record header is required, because the marker is four bytes and may
  // be the last thing in the image.
  if (address == endMarker) {
    reader.position += 4;
    return LoadStep::kEnd;
  }
  if (left < kLoadRecordHeaderBytes) return LoadStep::kBroken;
  uint16_t count = BigEndian16(at + 4);
  // A broken step leaves the position where it was, so the caller can still tell where the walk
  // stopped.
  if (count > left - kLoadRecordHeaderBytes) return LoadStep::kBroken;
  record->address = address;
  record->count = count;
  // Points into the image, with no copy made; it is good for as long as the caller keeps those
  // bytes.
  record->bytes = at + kLoadRecordHeaderBytes;
  reader.position += kLoadRecordHeaderBytes + count;
  return LoadStep::kRecord;
}

const char* CheckLoadImage(const uint8_t* bytes, uint32_t length, uint32_t maxRecord,
                           uint32_t* faultOffset) {
  LoadImageReader reader;
  if (!BeginLoadImage(reader, bytes, length, nullptr)) {
    return Fault(faultOffset, 0, "too short for the image header");
  }
  uint64_t previousEnd = 0;
  bool first = true;
  for (;;) {
    uint32_t offset = reader.position;
    LoadRecord record;
    LoadStep step = NextLoadRecord(reader, &record);
    if (step == LoadStep::kEnd) break;
    if (step == LoadStep::kBroken) {
      // Fewer than four bytes cannot hold an address or the marker; with more left, a record has
      // begun but does not fit.
      if (length - offset < 4) return Fault(faultOffset, offset, "no end marker");
      std::snprintf(faultText, sizeof faultText,
                    "record at offset %u runs past the end of the image", offset);
      return Fault(faultOffset, offset, faultText);
    }
    if (record.count == 0) {
      std::snprintf(faultText, sizeof faultText, "record at offset %u is empty", offset);
      return Fault(faultOffset, offset, faultText);
    }
    if (record.count > maxRecord) {
      std::snprintf(faultText, sizeof faultText,
                    "record at offset %u holds %u bytes, more than %u", offset,
                    unsigned{record.count}, maxRecord);
      return Fault(faultOffset, offset, faultText);
    }
    // An address equal to previousEnd passes, so records may touch but not overlap.
    if (!first && record.address < previousEnd) {
      std::snprintf(faultText, sizeof faultText,
                    "record at offset %u (address $%08X) is not above the previous record",
                    offset, record.address);
      return Fault(faultOffset, offset, faultText);
    }
    // Added in 64 bits so the sum cannot wrap: 0xFFFFFFF0 + 16 gives 0x100000000, which is above
    // endMarker and refused.
    uint64_t end = uint64_t{record.address} + record.count;
    if (end > endMarker) {
      std::snprintf(faultText, sizeof faultText,
                    "record at offset %u (address $%08X) runs past the top of the address space",
                    offset, record.address);
      return Fault(faultOffset, offset, faultText);
    }
    previousEnd = end;
    first = false;
  }
  if (reader.position != length) {
    std::snprintf(faultText, sizeof faultText, "%u bytes follow the end marker",
                  length - reader.position);
    return Fault(faultOffset, reader.position, faultText);
  }
  return nullptr;
}
