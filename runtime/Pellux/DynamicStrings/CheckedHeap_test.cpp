/*
 * Checks what the two heaps do with sound, damaged and foreign blocks. CheckedFree ends the
 * process with exit code 1 on damage, so those cases run in a death-test child whose console
 * PrepareToDie has redirected. StringBlockFree reports and returns, so its cases run in the test
 * process while TakeReport gathers the text.
 */
#include "runtime/Pellux/DynamicStrings/CheckedHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/DynamicStrings/DynamicString.h"
#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

// In the dying child the console goes to standard error, where the death
// test looks, and the key wait ends at once.
void ToStandardError(const uint8_t* bytes, int count) { platform::WriteStandardError(bytes, count); }
bool NoKey() { return false; }
int EndOfInput() { return -1; }
const KeyInput kNoKeys{NoKey, EndOfInput};

void PrepareToDie() {
  SetConsoleWriter(ToStandardError);
  SetKeyInput(&kNoKeys);
}

// The offset counts from the first caller byte of an 8-byte block: 8 is the first byte past the
// end, -1 the last guard byte in front, and -16 lies in the header, where damage makes the block
// unrecognisable.
void FreeAfterWriting(int offset) {
  PrepareToDie();
  auto* block = static_cast<uint8_t*>(CheckedAlloc("Test", 1, 8));
  block[offset] = 0x55;
  CheckedFree("Files", 42, block);
}

TEST(CheckedHeapDeathTest, DamageIsReportedWithTheFreeingSource) {
  // The pattern is a regular expression, so the parentheses of the message are escaped.
  EXPECT_EXIT(FreeAfterWriting(8), ::testing::ExitedWithCode(1),
              "HEAP WRITE OUT OF BOUNDS \\(OVER\\):Files:42");
  EXPECT_EXIT(FreeAfterWriting(-1), ::testing::ExitedWithCode(1),
              "HEAP WRITE OUT OF BOUNDS \\(UNDER\\):Files:42");
  EXPECT_EXIT(FreeAfterWriting(-16), ::testing::ExitedWithCode(1),
              "INVALID HEAP POINTER:Files:42");
}

TEST(CheckedHeapDeathTest, AStringBlockIsNotACheckedBlock) {
  EXPECT_EXIT(
      {
        PrepareToDie();
        CheckedFree("Files", 7, StringBlockAlloc("Test", 1, 8));
      },
      ::testing::ExitedWithCode(1), "INVALID HEAP POINTER:Files:7");
}

TEST(CheckedHeapTest, BlocksComeZeroFilledAndSoundOnesFreeQuietly) {
  auto* block = static_cast<uint8_t*>(CheckedAlloc("Test", 1, 100));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0) << i;
  for (int i = 0; i < 100; ++i) block[i] = 0xA5;
  CheckedFree("Test", 2, block);
  CheckedFree("Test", 3, nullptr);
  // A negative size still gives a block that is not null and can be freed like another.
  auto* empty = CheckedAlloc("Test", 4, -5);
  ASSERT_NE(empty, nullptr);
  CheckedFree("Test", 5, empty);
}

std::string reports;
void TakeReport(const char* text) { reports += text; }

TEST(StringBlockTest, DamageIsReportedAndTheRunGoesOn) {
  reports.clear();
  SetStringHeapReporter(TakeReport);
  auto* over = static_cast<uint8_t*>(StringBlockAlloc("Test", 1, 32));
  over[32] = 0;
  StringBlockFree("DynamicStrings", 10, over);
  auto* under = static_cast<uint8_t*>(StringBlockAlloc("Test", 1, 32));
  under[-1] = 0;
  StringBlockFree("DynamicStrings", 11, under);
  auto* foreign = static_cast<uint8_t*>(CheckedAlloc("Test", 1, 32));
  StringBlockFree("DynamicStrings", 12, foreign);
  SetStringHeapReporter(nullptr);
  // The reports carry no line ends and run together; one exact comparison settles their wording,
  // number and order.
  EXPECT_EQ(reports,
            "STRING HEAP WRITE OUT OF BOUNDS (OVER): DynamicStrings(10)"
            "STRING HEAP WRITE OUT OF BOUNDS (UNDER): DynamicStrings(11)"
            "INVALID STRING HEAP POINTER: DynamicStrings(12)");
  CheckedFree("Test", 13, foreign);  // it was left alone
}

}  // namespace
