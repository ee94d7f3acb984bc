/*
 * Checks the number readers, the character sources, scripted keys and the clocks. The tables state
 * the text left unread as well as the value, because the next read depends on where a reader
 * stops. Tests that replace the key input or the time source put the system's own back.
 */
#include "runtime/Input.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

struct ReadCase {
  const char* text;
  int32_t value;
  const char* rest;  // what is left unread
};

std::string Rest(const char* cursor) { return cursor; }

TEST(ReadIntTest, Cases) {
  // The character that ends a number is used up with it, so "-12x9" leaves "9". A plus ends the
  // number before it has begun: the value is 0 and "5" is left.
  const ReadCase cases[] = {
      {"  -12x9", -12, "9"},     {"+5", 0, "5"},           {"-2147483648", INT_MIN, ""},
      {"\t42 7", 42, "7"},       {"", 0, ""},               {"abc", 0, "bc"},
      {"2147483647", INT_MAX, ""}, {"-", 0, ""},
  };
  for (const ReadCase& c : cases) {
    const char* cursor = c.text;
    InputSource source = CursorSource(&cursor);
    EXPECT_EQ(ReadInt(source), c.value) << c.text;
    EXPECT_EQ(Rest(cursor), c.rest) << c.text;
  }
}

// Numbers that do not fit are told apart from those that do, however many
// digits they have; the reader stops where ReadInt stops.
TEST(ReadIntWithinTest, Cases) {
  struct WithinCase {
    const char* text;
    int32_t low, high;
    int answer;
    int32_t value;  // -1 answers leave the 77 in place
    const char* rest;
  };
  // A positive answer counts digits, so "32767" answers 5. Out of range, the digits are still read
  // to their end: "99999999999 9" leaves only the last "9".
  const WithinCase cases[] = {
      {" 32767,4", 0, 32767, 5, 32767, "4"},
      {"32768", 0, 32767, -1, 77, ""},
      {"4294967299", 0, 32767, -1, 77, ""},    // 3 after wrapping
      {"99999999999 9", 0, 32767, -1, 77, "9"},
      {"-1", 0, 32767, -1, 77, ""},
      {"-2147483648", INT_MIN, INT_MAX, 10, INT_MIN, ""},
      {"2147483648", INT_MIN, INT_MAX, -1, 77, ""},
      {"abc", 1, INT_MAX, 0, 0, "bc"},
      {"-x", 0, 255, 0, 0, ""},
      {"9600baud", 1, INT_MAX, 4, 9600, "aud"},
  };
  for (const WithinCase& c : cases) {
    const char* cursor = c.text;
    InputSource source = CursorSource(&cursor);
    int32_t value = 77;
    EXPECT_EQ(ReadIntWithin(source, c.low, c.high, &value), c.answer) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(Rest(cursor), c.rest) << c.text;
  }
}

// On the virtual clock a long sleep costs no real time yet moves the tick
// by its length, and every look moves it on, so a wait on it always ends.
TEST(TimeSourceTest, VirtualClockMovesOnlyAsItIsUsed) {
  const uint32_t realStart = platform::TickCountMs();
  UseVirtualClock();
  const uint32_t start = TickCount();
  SleepMs(60000);
  // The later look adds 1 to the 60000 slept, so this comes to 60001.
  const uint32_t slept = TickCount() - start;
  uint32_t looks = 0;
  // Each look adds 1, so the difference runs 1, 2, 3 and the loop ends at 50, after 49 rounds.
  for (const uint32_t from = TickCount(); TickCount() - from < 50;) ++looks;
  SetTimeSource(nullptr);
  EXPECT_GE(slept, 60000u);
  EXPECT_LT(slept, 60010u);
  EXPECT_GT(looks, 0u);
  EXPECT_LT(platform::TickCountMs() - realStart, slept);  // it did not really sleep
}

TEST(ReadHexTest, Cases) {
  struct HexCase {
    const char* text;
    int bytes;
    uint32_t value;
    const char* rest;
  };
  // A number stops at two digits per byte, so "0x1F2" at one byte leaves "2". A capital X makes no
  // prefix: "0X1F" is the digit 0, ended by X. "$" and "0x" may stand together.
  const HexCase cases[] = {
      {"0x1F2", 1, 0x1F, "2"},  {"$ff", 1, 0xFF, ""},      {"0A", 1, 0x0A, ""},
      {"0X1F", 1, 0, "1F"},     {"  1234 ", 2, 0x1234, " "}, {"12345", 2, 0x1234, "5"},
      {"DEADBEEF9", 4, 0xDEADBEEF, "9"}, {"0", 4, 0, ""},  {"g", 2, 0, ""},
      {"$0x7fG", 2, 0x7F, ""},
  };
  for (const HexCase& c : cases) {
    const char* cursor = c.text;
    InputSource source = CursorSource(&cursor);
    EXPECT_EQ(ReadHex(source, c.bytes), c.value) << c.text;
    EXPECT_EQ(Rest(cursor), c.rest) << c.text;
  }
}

TEST(InputSourceTest, StringSourceFollowsTheStringAndEndsWithZero) {
  DynamicString empty;
  InputSource none = StringSource(&empty);
  EXPECT_EQ(ReadChar(none), 0);

  DynamicString s("7 8");
  InputSource source = StringSource(&s);
  EXPECT_EQ(ReadInt(source), 7);
  // The first read has used up the blank, so the appended "9" joins the unread "8" to make 89.
  AppendText(s, DynamicString("9"));
  EXPECT_EQ(ReadInt(source), 89);
  EXPECT_EQ(ReadChar(source), 0);
}

// Must be set before a key is asked for, as both functions below dereference it.
const char* scripted = nullptr;
bool ScriptWaiting() { return *scripted != '\0'; }
// The cast keeps bytes above 127 positive; as negative numbers they would pass for the end of
// input.
int ScriptRead() { return *scripted != '\0' ? static_cast<uint8_t>(*scripted++) : -1; }
const KeyInput kScript{ScriptWaiting, ScriptRead};

class KeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, because it puts the default console writer back and would undo the next line.
    ResetOutputState();
    SetConsoleWriter([](const uint8_t*, int) {});
    SetKeyInput(&kScript);
  }
  void TearDown() override {
    SetKeyInput(nullptr);
    ResetOutputState();
  }
};

TEST_F(KeyTest, KeysAndTheEndOfInput) {
  scripted = "y";
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyEcho(), 'y');
  EXPECT_TRUE(Console().afterInput);
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(ReadKeyEcho(), 0);

  scripted = "12\r";
  InputSource keys = ConsoleKeys();
  EXPECT_EQ(ReadInt(keys), 12);
}

TEST(ClockTest, CountsForwardAndWrapsBelowTheLimit) {
  ClockStart();
  const uint32_t start = MicrosecondsNow();
  SleepMs(5);
  const uint32_t later = MicrosecondsNow();
  // Less than the 5000 asked for, leaving room for a sleep that ends slightly early.
  EXPECT_GE(later - start, 4000u);
  EXPECT_LT(WrappedMicroseconds(), 1843200000u);
  const uint32_t tick = TickCount();
  SleepMs(2);
  EXPECT_GE(TickCount() - tick, 1u);
}

}  // namespace
