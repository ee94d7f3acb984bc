#include "unitfs/FileChecksums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(FileChecksumsTest, KnownValues) {
  EXPECT_EQ(FileChecksums(Bytes("abc"), 3), (FileChecksumSet{0x00636261u, 0x00C6C4C2u, 0u, 0u}));
  EXPECT_EQ(FileChecksums(nullptr, 0), (FileChecksumSet{0, 0, 0, 0}));
}

TEST(FileChecksumsTest, EveryWordPositionAndBlockCounts) {
  // One word of 1 at each of the four positions of a block lands in the
  // accumulators its position feeds; the XOR sums then rotate once for each
  // later word they take (32 a block each).
  struct Case {
    size_t word;
    FileChecksumSet expected;
  } cases[] = {
      {0, {1, 2, 0, 0}},  // C2 rotated 31 times
      {1, {0, 0, 2, 1}},  // C3 rotated 31 times
      {2, {1, 0, 4, 0}},  // C3 rotated 30 times
      {3, {0, 4, 0, 1}},  // C2 rotated 30 times
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(256, 0);
    data[c.word * 4] = 1;
    EXPECT_EQ(FileChecksums(data.data(), data.size()), c.expected) << c.word;
  }
  // C2 takes 32 words a block, so a bit from the first block has rotated
  // right round when the same bit of the second block cancels it.
  std::vector<uint8_t> two(257, 0);
  two[0] = 1;
  two[256] = 1;
  FileChecksumSet sums = FileChecksums(two.data(), two.size());
  EXPECT_EQ(sums.c1, 2u);
  EXPECT_EQ(sums.c2, 0u);
}

TEST(FileChecksumsTest, BytesOfAWordAreLittleEndian) {
  const uint8_t word[] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(FileChecksums(word, 4).c1, 0x44332211u);
}

TEST(UpdateChecksumTest, KnownValues) {
  EXPECT_EQ(UpdateChecksum(Bytes("abc"), 3), 0x25C5C462u);
  EXPECT_EQ(UpdateChecksum(nullptr, 0), 0xFFFFFFFFu);
}

// The checksum as it is defined, one byte at a time.
uint32_t ByteAtATime(const std::vector<uint8_t>& bytes) {
  uint32_t s0 = 0xFFFF, s1 = 0xFFFF;
  int n = 0;
  for (uint8_t b : bytes) {
    if (n % 2 == 0) {
      s0 += b * 256u;
    } else {
      s0 += b;
      s1 += s0;
    }
    if (++n == 718) {
      s0 = (s0 & 0xFFFF) + (s0 >> 16);
      s1 = (s1 & 0xFFFF) + (s1 >> 16);
      n = 0;
    }
  }
  if (n % 2 == 1) s1 += s0;
  for (int i = 0; i < 2; ++i) {
    s0 = (s0 & 0xFFFF) + (s0 >> 16);
    s1 = (s1 & 0xFFFF) + (s1 >> 16);
  }
  return s1 * 65536 + s0;
}

TEST(UpdateChecksumTest, FoldsAndOddEndsAtEveryBoundary) {
  // All-FF bytes drive the sums as high as they go between folds.
  for (size_t length : {1u, 2u, 717u, 718u, 719u, 1435u, 1436u, 1437u, 931000u}) {
    for (uint8_t fill : {uint8_t{0xFF}, uint8_t{0x5A}}) {
      std::vector<uint8_t> bytes(length, fill);
      bytes[length / 2] = 0x01;
      EXPECT_EQ(UpdateChecksum(bytes.data(), bytes.size()), ByteAtATime(bytes))
          << length << " of " << int(fill);
    }
  }
}

TEST(UpdateChecksumTest, ALastOddByteIsTheHighHalfOfAWord) {
  const uint8_t odd[] = {0x12, 0x34, 0x56};
  const uint8_t even[] = {0x12, 0x34, 0x56, 0x00};
  EXPECT_EQ(UpdateChecksum(odd, 3), UpdateChecksum(even, 4));
  const uint8_t swapped[] = {0x34, 0x12, 0x56};
  EXPECT_NE(UpdateChecksum(odd, 3), UpdateChecksum(swapped, 3));
}

}  // namespace
