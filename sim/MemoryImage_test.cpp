#include "sim/MemoryImage.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// Runs across page boundaries, erased in part, and bytes written back to
// the erased value: what is read is what was written, and only bytes that
// differ from the erased value count as written.
TEST(MemoryImage, WritesReadsAndErasesAcrossPages) {
  MemoryImage flash(0xFF);
  std::vector<uint8_t> run(10000);
  auto notErased = [](const std::vector<uint8_t>& bytes) {
    size_t n = 0;
    for (uint8_t b : bytes) n += b != 0xFF;
    return n;
  };
  for (size_t i = 0; i < run.size(); ++i) run[i] = uint8_t(i % 257);  // FF among them
  flash.Write(0x1A000F00, run.data(), run.size());
  EXPECT_EQ(flash.Read(0x1A000F00, run.size()), run);
  EXPECT_EQ(flash.WrittenBytes(), notErased(run));
  EXPECT_LT(flash.WrittenBytes(), run.size());

  flash.Erase(0x1A001000, 0x1A001FFF);  // one whole page in the middle
  std::vector<uint8_t> expected = run;
  std::fill(expected.begin() + 0x100, expected.begin() + 0x1100, 0xFF);
  EXPECT_EQ(flash.Read(0x1A000F00, run.size()), expected);

  const uint8_t erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  flash.Write(0x1A000F00, erased, 4);
  std::fill(expected.begin(), expected.begin() + 4, 0xFF);
  EXPECT_EQ(flash.Read(0x1A000F00, run.size()), expected);
  EXPECT_EQ(flash.WrittenBytes(), notErased(expected));

  flash.Erase(0, 0xFFFFFFFF);
  EXPECT_EQ(flash.WrittenBytes(), 0u);
  EXPECT_EQ(flash.Read(0xFFFFFFF0, 16), std::vector<uint8_t>(16, 0xFF));
}

}  // namespace
}  // namespace sim
