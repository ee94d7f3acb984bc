#include "sim/UnitFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

TEST(FileChecksumsTest, KnownValues) {
  std::string abc = "abc";
  FileChecksumSet sums = ComputeFileChecksums(reinterpret_cast<const uint8_t*>(abc.data()), 3);
  EXPECT_EQ(sums, (FileChecksumSet{0x00636261u, 0x00C6C4C2u, 0u, 0u}));
  EXPECT_EQ(ComputeFileChecksums(nullptr, 0), (FileChecksumSet{0, 0, 0, 0}));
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
    EXPECT_EQ(ComputeFileChecksums(data.data(), data.size()), c.expected) << c.word;
  }
  // C2 takes 32 words a block, so a bit from the first block has rotated
  // right round when the same bit of the second block cancels it.
  std::vector<uint8_t> two(257, 0);
  two[0] = 1;
  two[256] = 1;
  FileChecksumSet sums = ComputeFileChecksums(two.data(), two.size());
  EXPECT_EQ(sums[0], 2u);
  EXPECT_EQ(sums[1], 0u);
}

TEST(UnitFilesTest, CreateReplacesContentsAndProperties) {
  UnitFiles files;
  files.Store({1, 0x10F}, {1, 2, 3});
  files.Find({1, 0x10F})->properties = {0x01, 0x31, 0x12};
  UnitFile& f = files.Create({1, 0x10F});
  EXPECT_TRUE(f.data.empty());
  EXPECT_TRUE(f.properties.empty());
  EXPECT_TRUE(files.Exists({1, 0x10F}));
  EXPECT_FALSE(files.Exists({2, 0x10F}));
}

}  // namespace
}  // namespace sim
