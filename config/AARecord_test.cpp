/*
 * Checks the record functions against exact byte sequences, both sound and broken. Records are
 * either built up through SetUnsignedAA or written out by hand, then read back as numbers or
 * compared as bytes. The fixture sends console output to a string, so a test can also tell whether
 * a diagnostic appeared. A parameterised suite runs malformed records through walking, reading and
 * inserting.
 */
#include "config/AARecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/OutputChannel.h"

namespace {

// Passes the size explicitly, so zero bytes inside a record are part of it.
DynamicString Record(const std::vector<uint8_t>& bytes) {
  return StringFromChars(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
}

std::vector<uint8_t> BytesOf(const DynamicString& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(record.Chars());
  return std::vector<uint8_t>(p, p + record.Length());
}

// Lives outside the fixture because the console writer is a plain function with no way to reach a
// test object. SetUp empties it for each test.
std::string screen;
void CaptureScreen(const uint8_t* bytes, int count) {
  screen.append(reinterpret_cast<const char*>(bytes), count);
}

class AARecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOutputState();
    screen.clear();
    SetConsoleWriter(CaptureScreen);
  }
  void TearDown() override { SetConsoleWriter(nullptr); }
};

// Goes from two data bytes to one and then to four, so the replacement both shrinks and grows the
// record.
TEST_F(AARecordTest, SetPicksSmallestTypeAndZeroRemoves) {
  DynamicString record;
  EXPECT_TRUE(SetUnsignedAA(record, 1, 0x1234));
  EXPECT_EQ(BytesOf(record), (std::vector<uint8_t>{0x01, 0x42, 0x12, 0x34}));
  EXPECT_TRUE(SetUnsignedAA(record, 1, 0x12));
  EXPECT_EQ(BytesOf(record), (std::vector<uint8_t>{0x01, 0x31, 0x12}));
  EXPECT_TRUE(SetUnsignedAA(record, 1, 0x12345678));
  EXPECT_EQ(BytesOf(record), (std::vector<uint8_t>{0x01, 0x54, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(GetUnsignedAA(record, 1), 0x12345678u);
  EXPECT_TRUE(SetUnsignedAA(record, 1, 0));
  EXPECT_EQ(record.Length(), 0);
  // The key is gone by now, so storing 0 again changes nothing and must report false.
  EXPECT_FALSE(SetUnsignedAA(record, 1, 0));
}

TEST_F(AARecordTest, SameValueTwiceChangesOnlyOnce) {
  DynamicString record;
  // 300 is 0x012C and takes the two-byte type; the second call finds the same type and bytes.
  EXPECT_TRUE(SetUnsignedAA(record, 7, 300));
  EXPECT_FALSE(SetUnsignedAA(record, 7, 300));
  EXPECT_EQ(GetUnsignedAA(record, 7), 300u);
}

// Keys arrive as 9, 2, 5, which covers an insert before the first entry and one between two
// others.
TEST_F(AARecordTest, InsertBetweenKeepsNeighboursAndOrder) {
  DynamicString record;
  ASSERT_TRUE(SetUnsignedAA(record, 9, 0xAB));
  ASSERT_TRUE(SetUnsignedAA(record, 2, 0x0102));
  ASSERT_TRUE(SetUnsignedAA(record, 5, 0x07));
  EXPECT_EQ(BytesOf(record), (std::vector<uint8_t>{0x02, 0x42, 0x01, 0x02,  //
                                                   0x05, 0x31, 0x07,        //
                                                   0x09, 0x31, 0xAB}));
  EXPECT_TRUE(DeleteAAEntry(record, 5));
  EXPECT_FALSE(DeleteAAEntry(record, 5));
  EXPECT_EQ(BytesOf(record), (std::vector<uint8_t>{0x02, 0x42, 0x01, 0x02, 0x09, 0x31, 0xAB}));
}

// Signed values come back as their raw bits, real numbers lose their fraction, and text is read as
// hex up to the first character that is no hex digit: "1f2G" gives 0x1F2.
TEST_F(AARecordTest, GetConvertsEveryType) {
  // key, type/length, data ... one entry per type, keys ascending.
  DynamicString record = Record({
      0x01, 0x10,                                      // flag
      0x02, 0x21, 'A',                                 // character
      0x03, 0x62, 0xFF, 0xFE,                          // signed 8 with stray length
      0x04, 0x72, 0xFF, 0xFE,                          // signed 16: no sign extension
      0x05, 0x84, 0xFF, 0xFF, 0xFF, 0xFE,              // signed 32
      0x06, 0x94, 0x42, 0xF6, 0xE6, 0x66,              // single 123.45
      0x07, 0xA8, 0x40, 0x93, 0x4A, 0x00, 0, 0, 0, 0,  // double 1234.5
      0x08, 0xC4, '1', 'f', '2', 'G',                  // short text, hex
      0x09, 0xE0, 0x03, '$', 'A', 'B',                 // long text
      0x0A, 0xB1, 0x55,                                // unused type
      0x0B, 0x00,                                      // none
  });
  EXPECT_EQ(GetUnsignedAA(record, 1), 1u);
  EXPECT_EQ(GetUnsignedAA(record, 2), uint32_t{'A'});
  // The entry claims two data bytes, but an 8-bit type uses just the first.
  EXPECT_EQ(GetUnsignedAA(record, 3), 0xFFu);
  EXPECT_EQ(GetUnsignedAA(record, 4), 0xFFFEu);
  EXPECT_EQ(GetUnsignedAA(record, 5), 0xFFFFFFFEu);
  EXPECT_EQ(GetUnsignedAA(record, 6), 123u);
  EXPECT_EQ(GetUnsignedAA(record, 7), 1234u);
  EXPECT_EQ(GetUnsignedAA(record, 8), 0x1F2u);
  EXPECT_EQ(GetUnsignedAA(record, 9), 0xABu);
  // An unused or empty type gives 0, as an absent key does, and without a message on the screen.
  EXPECT_EQ(GetUnsignedAA(record, 10), 0u);
  EXPECT_EQ(GetUnsignedAA(record, 11), 0u);
  EXPECT_EQ(GetUnsignedAA(record, 12), 0u);  // absent
  EXPECT_EQ(screen, "");
}

TEST_F(AARecordTest, BytesEntryGivesZeroWithDiagnostic) {
  // Type 15 has the three-byte header: 0xF0 and 0x02 give a length of 2.
  DynamicString record = Record({0x01, 0xF0, 0x02, 0x12, 0x34});
  EXPECT_EQ(GetUnsignedAA(record, 1), 0u);
  EXPECT_NE(screen.find(" !!! GetLargeIntAA: Cannot read bytes as largeint"), std::string::npos);
}

TEST_F(AARecordTest, LongEntryBeforeKeyIsWalked) {
  std::vector<uint8_t> bytes = {0x00, 0xF1, 0x04};  // key 0, long bytes, 0x104 data bytes
  // The filler equals the key searched for, so a walk that misjudged the long length would land on
  // a false entry 1.
  bytes.resize(3 + 0x104, 0x01);                     // data full of bytes that look like keys
  bytes.insert(bytes.end(), {0x01, 0x42, 0xBE, 0xEF});
  DynamicString record = Record(bytes);
  EXPECT_EQ(GetUnsignedAA(record, 1), 0xBEEFu);
  EXPECT_TRUE(SetUnsignedAA(record, 1, 0x55));
  std::vector<uint8_t> after = BytesOf(record);
  // The long entry keeps its 3 + 260 bytes, while the last one shrinks from four bytes to three.
  ASSERT_EQ(after.size(), 3 + 0x104 + 3u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 3 + 0x104, after.begin()));
  EXPECT_EQ(GetUnsignedAA(record, 1), 0x55u);
}

// The second entry starts at 3 and has a three-byte header and two data bytes, so the third starts
// at 3 + 3 + 2 = 8.
TEST_F(AARecordTest, WalkVisitsEntriesWithHeaderLengths) {
  DynamicString record = Record({0x01, 0x31, 0x05, 0x02, 0xE0, 0x02, 'h', 'i', 0x03, 0x10});
  AAWalk walk;
  std::vector<std::vector<int>> seen;
  while (NextAAEntry(record, walk))
    seen.push_back({walk.key, walk.position, walk.type, walk.length, walk.headerLength});
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{
                      {1, 0, 3, 1, 2}, {2, 3, 14, 2, 3}, {3, 8, 1, 0, 2}}));
  EXPECT_FALSE(walk.started);
}

// Covers the three places a missing key can belong: between entries, before the first and at the
// end.
TEST_F(AARecordTest, FindGivesInsertPosition) {
  DynamicString record = Record({0x02, 0x31, 0x05, 0x08, 0x31, 0x06});
  AAWalk walk;
  EXPECT_FALSE(FindAAEntry(record, 5, walk));
  EXPECT_EQ(walk.position, 3);
  EXPECT_FALSE(FindAAEntry(record, 1, walk));
  EXPECT_EQ(walk.position, 0);
  EXPECT_FALSE(FindAAEntry(record, 9, walk));
  EXPECT_EQ(walk.position, 6);
  EXPECT_TRUE(FindAAEntry(record, 8, walk));
  EXPECT_EQ(walk.position, 3);
}

// Broken records: the walk never reaches beyond the record's bytes.
struct BrokenCase {
  // Becomes part of the test's name, where GoogleTest accepts letters and digits but no spaces.
  const char* name;
  std::vector<uint8_t> bytes;
  // How many entries the walk yields before it stops at the broken part.
  int wholeEntries;
};

class AABrokenRecordTest : public AARecordTest,
                           public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(AABrokenRecordTest, WalkStopsInsideRecord) {
  const BrokenCase& c = GetParam();
  DynamicString record = Record(c.bytes);
  AAWalk walk;
  int entries = 0;
  while (NextAAEntry(record, walk)) {
    ++entries;
    ASSERT_LE(walk.position + walk.headerLength + walk.length, record.Length());
  }
  EXPECT_EQ(entries, c.wholeEntries);
  // Reads and changes stay inside the record too (the sanitizers watch).
  for (int key = 0; key < 256; ++key) GetUnsignedAA(record, static_cast<uint8_t>(key));
  // Key 200 is above the keys in these records, so the entry goes after the last whole one and
  // before any broken bytes, and must still be readable there.
  EXPECT_TRUE(SetUnsignedAA(record, 200, 1));
  EXPECT_EQ(GetUnsignedAA(record, 200), 1u);
}

// The first four cases stop the walk early: 0x54 asks for four data bytes where one is left, and
// 0xFF 0xFF asks for 4095. The last two walk to the end; their fault lies in the key order or in a
// double of two bytes.
INSTANTIATE_TEST_SUITE_P(
    Malformed, AABrokenRecordTest,
    ::testing::Values(
        BrokenCase{"DataPastEnd", {0x01, 0x31, 0x05, 0x02, 0x54, 0x01}, 1},
        BrokenCase{"LongHeaderCut", {0x01, 0x31, 0x05, 0x02, 0xF0}, 1},
        BrokenCase{"LongDataPastEnd", {0x02, 0xFF, 0xFF, 0x00}, 0},
        BrokenCase{"OneStrayByte", {0x01, 0x31, 0x05, 0x07}, 1},
        BrokenCase{"OutOfOrder", {0x09, 0x31, 0x05, 0x03, 0x31, 0x06, 0x09, 0x31, 0x07}, 3},
        BrokenCase{"DoubleTooShort", {0x01, 0xA2, 0x40, 0x93}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
