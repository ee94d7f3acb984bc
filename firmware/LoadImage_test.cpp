/*
 * Builds images byte by byte with small helpers, then reads them back through the cursor and the
 * layout check. One test follows the cursor over a good image, one runs a table of images with a
 * fault each and compares text and offset, and one confirms that the limits themselves are
 * accepted.
 */
#include "firmware/LoadImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low width bytes of value, highest first: 0x2001 at width 2 is pushed as 0x20, then
// 0x01.
void Put(Bytes& out, uint32_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

Bytes Header(uint32_t entry = 0x10000000, uint32_t total = 0) {
  Bytes b;
  Put(b, entry, 4);
  Put(b, total, 4);
  return b;
}

// The count field takes 16 bits, so count must stay below 65536 to agree with the bytes appended.
void Record(Bytes& b, uint32_t address, uint32_t count, uint8_t fill = 0xA5) {
  Put(b, address, 4);
  Put(b, count, 2);
  b.insert(b.end(), count, fill);
}

void End(Bytes& b) { Put(b, endMarker, 4); }

TEST(LoadImageTest, ReaderWalksHeaderRecordsAndEnd) {
  Bytes image = Header(0x40000100, 300);
  Record(image, 0x40000000, 128, 1);
  Record(image, 0x40000200, 3, 2);
  End(image);

  LoadImageReader reader;
  LoadImageHeader header;
  ASSERT_TRUE(BeginLoadImage(reader, image.data(), uint32_t(image.size()), &header));
  EXPECT_EQ(header.entryAddress, 0x40000100u);
  EXPECT_EQ(header.progressTotal, 300u);
  LoadRecord record;
  ASSERT_EQ(NextLoadRecord(reader, &record), LoadStep::kRecord);
  EXPECT_EQ(record.address, 0x40000000u);
  EXPECT_EQ(record.count, 128);
  EXPECT_EQ(record.bytes, image.data() + 14);
  ASSERT_EQ(NextLoadRecord(reader, &record), LoadStep::kRecord);
  EXPECT_EQ(record.address, 0x40000200u);
  EXPECT_EQ(record.count, 3);
  EXPECT_EQ(record.bytes[2], 2);
  EXPECT_EQ(NextLoadRecord(reader, &record), LoadStep::kEnd);
  EXPECT_EQ(reader.position, image.size());
  // The cursor now stands at the end of the image, so a further read finds no bytes and reports a
  // broken step, not a second end.
  EXPECT_EQ(NextLoadRecord(reader, &record), LoadStep::kBroken);
  EXPECT_EQ(CheckLoadImage(image.data(), uint32_t(image.size()), 128, nullptr), nullptr);
}

TEST(LoadImageTest, CheckNamesEachFault) {
  struct Case {
    const char* label;
    Bytes image;
    uint32_t maxRecord;
    const char* fault;
    uint32_t offset;
  };
  std::vector<Case> cases;
  {
    Bytes b = Header();
    b.resize(6);
    cases.push_back({"short header", b, 128, "too short for the image header", 0});
  }
  {
    Bytes b = Header();
    // 8 header bytes, 6 of record header and 16 of data put the missing marker at offset 30.
    Record(b, 0x100, 16);
    cases.push_back({"no end marker", b, 128, "no end marker", 30});
  }
  {
    Bytes b = Header();
    Record(b, 0x100, 16);
    // Leaves 6 of the 16 data bytes. The 12 bytes from offset 8 are enough for an address, so the
    // fault is the record and not the marker.
    b.resize(b.size() - 10);
    cases.push_back({"truncated record", b, 128, "record at offset 8 runs past the end of the image", 8});
  }
  {
    Bytes b = Header();
    Record(b, 0x100, 129);
    End(b);
    cases.push_back({"long record", b, 128, "record at offset 8 holds 129 bytes, more than 128", 8});
  }
  {
    Bytes b = Header();
    // A full 8192-byte record passes first, so the fault lies at 8 + 6 + 8192 = 8206. It ends at
    // 0x2100, where the next begins, which keeps address order out of the case.
    Record(b, 0x100, 8192);
    Record(b, 0x2100, 8193);
    End(b);
    cases.push_back({"long large record", b, 8192,
                     "record at offset 8206 holds 8193 bytes, more than 8192", 8206});
  }
  {
    Bytes b = Header();
    Record(b, 0x100, 0);
    End(b);
    cases.push_back({"empty record", b, 128, "record at offset 8 is empty", 8});
  }
  {
    Bytes b = Header();
    Record(b, 0x200, 16);
    Record(b, 0x100, 16);
    End(b);
    cases.push_back({"descending", b, 128,
                     "record at offset 30 (address $00000100) is not above the previous record", 30});
  }
  {
    Bytes b = Header();
    Record(b, 0x200, 16);
    // The record before covers 0x200 to 0x20F, so this one overlaps it by a single byte.
    Record(b, 0x20F, 16);
    End(b);
    cases.push_back({"overlapping", b, 128,
                     "record at offset 30 (address $0000020F) is not above the previous record", 30});
  }
  {
    Bytes b = Header();
    Record(b, 0xFFFFFFF0, 16);
    End(b);
    cases.push_back({"address space", b, 128,
                     "record at offset 8 (address $FFFFFFF0) runs past the top of the address space", 8});
  }
  {
    Bytes b = Header();
    Record(b, 0x100, 16);
    End(b);
    // The marker occupies offsets 30 to 33, so the extra bytes are reported from 34.
    b.push_back(0);
    b.push_back(0);
    cases.push_back({"trailing bytes", b, 128, "2 bytes follow the end marker", 34});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts at a value no case expects, so an offset that was never written shows up, even where
    // 0 is expected.
    uint32_t offset = 0xDEAD;
    const char* fault = CheckLoadImage(c.image.data(), uint32_t(c.image.size()), c.maxRecord, &offset);
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(std::string(fault), c.fault);
    EXPECT_EQ(offset, c.offset);
  }
}

TEST(LoadImageTest, AdjacentRecordsAndFullRecordsAreSound) {
  Bytes b = Header();
  Record(b, 0x0, 0x300);
  Record(b, 0x400, 8192);
  // Starts exactly where the full 8192-byte record ends, while the gap from 0x300 to 0x400 shows
  // that records need not touch.
  Record(b, 0x400 + 8192, 1);
  End(b);
  EXPECT_EQ(CheckLoadImage(b.data(), uint32_t(b.size()), 8192, nullptr), nullptr);
}

}  // namespace
