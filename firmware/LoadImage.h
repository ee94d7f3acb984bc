// The layout of every program image carried in the program: a big-endian
// header (entry address, progress total), then records of address, count
// and bytes, ended by an address field holding endMarker.
#pragma once

#include <cstdint>

constexpr uint32_t endMarker = 0xFFFFFFFF;
constexpr uint32_t kLoadHeaderBytes = 8;
constexpr uint32_t kLoadRecordHeaderBytes = 6;

struct LoadImageHeader {
  uint32_t entryAddress = 0;
  uint32_t progressTotal = 0;
};

struct LoadRecord {
  uint32_t address = 0;
  uint16_t count = 0;
  const uint8_t* bytes = nullptr;
};

// A cursor over the records of one image. The caller owns the bytes.
struct LoadImageReader {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  uint32_t position = 0;
};

enum class LoadStep {
  kRecord,  // a record was read
  kEnd,     // the end marker was read
  kBroken,  // the bytes left cannot hold what the layout says comes next
};

// Reads the header and places the cursor on the first record; false when
// the image is too short for a header.
bool BeginLoadImage(LoadImageReader& reader, const uint8_t* bytes, uint32_t length,
                    LoadImageHeader* header);
LoadStep NextLoadRecord(LoadImageReader& reader, LoadRecord* record);

// Checks the whole layout: records of 1 to maxRecord bytes in ascending,
// non-overlapping address order, the end marker, and nothing after it.
// Answers nullptr when the image is sound, else a text naming the fault
// (valid until the next call) and the offset where it was found.
const char* CheckLoadImage(const uint8_t* bytes, uint32_t length, uint32_t maxRecord,
                           uint32_t* faultOffset);
