/*
 * Drives the string table through its functions and the class, gathering the table's reports in a
 * string. The fixture empties that string and installs the reporter, then after the test checks
 * the whole table and expects no report; a test that provokes one therefore clears it before it
 * ends. The table is shared by the tests of one process, so its counts are compared with values
 * read at the start of a test, not with fixed totals.
 */
#include "runtime/Pellux/DynamicStrings/DynamicString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string reports;
void TakeReport(const char* text) { reports += text; }

class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    SetStringHeapReporter(TakeReport);
  }
  void TearDown() override {
    // Runs while the reporter is still installed, so that what the check finds reaches the
    // comparison below.
    CheckStringHeap();
    EXPECT_EQ(reports, "") << "the table must stay consistent";
    SetStringHeapReporter(nullptr);
  }
};

// Takes the length from the string, so zero bytes inside it are kept.
std::string Text(const DynamicString& s) { return std::string(s.Chars(), s.Length()); }

TEST_F(StringTableTest, CopiesShareUntilOneChanges) {
  DynamicString first("shared");
  DynamicString second;
  AssignString(second, first);
  EXPECT_EQ(first.Handle(), second.Handle());
  EXPECT_EQ(StringReferenceCount(first), 2);

  // The entry has two holders, so first moves to an entry of its own and leaves the old one to
  // second.
  ASSERT_TRUE(AppendChar(first, '!'));
  EXPECT_NE(first.Handle(), second.Handle());
  EXPECT_EQ(Text(first), "shared!");
  EXPECT_EQ(Text(second), "shared");
  EXPECT_EQ(StringReferenceCount(first), 1);
  EXPECT_EQ(StringReferenceCount(second), 1);
}

TEST_F(StringTableTest, ClassCopiesAddAndDropReferences) {
  DynamicString original("value");
  {
    DynamicString copy(original);
    DynamicString assigned;
    assigned = copy;
    EXPECT_EQ(StringReferenceCount(original), 3);
  }
  EXPECT_EQ(StringReferenceCount(original), 1);
  DynamicString moved(std::move(original));
  EXPECT_TRUE(original.IsEmpty());
  EXPECT_EQ(StringReferenceCount(moved), 1);
}

TEST_F(StringTableTest, LiteralsStayUncopiedUntilKept) {
  static const char kText[] = "permanent";
  const int live = StringTableLiveCount();
  DynamicString literal;
  AssignLiteral(literal, kText);
  EXPECT_TRUE(literal.IsPermanent());
  // Compares addresses, not characters: the literal is still the caller's array.
  EXPECT_EQ(literal.Chars(), kText);
  EXPECT_EQ(StringTableLiveCount(), live);

  DynamicString kept;
  AssignString(kept, literal);
  EXPECT_TRUE(kept.IsHandle());
  EXPECT_EQ(Text(kept), "permanent");
  EXPECT_EQ(StringTableLiveCount(), live + 1);

  ReleaseString(literal);
  EXPECT_TRUE(literal.IsEmpty());
  EXPECT_EQ(StringTableLiveCount(), live + 1);

  DynamicString changed = DynamicString::Literal(kText);
  // The change goes to a copy in the table; the constant array must not be written.
  ASSERT_TRUE(PutStringElement(changed, 0, 'P'));
  EXPECT_EQ(Text(changed), "Permanent");
  EXPECT_STREQ(kText, "permanent");
}

TEST_F(StringTableTest, ComparesBytewiseThenByLength) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // "B" (0x42) sorts before "a" (0x61): bytes are compared, with no regard to case.
  const Case cases[] = {
      {"", "", 0},      {"ab", "abc", -1}, {"abc", "ab", 1},
      {"abc", "abd", -1}, {"B", "a", -1},  {"same", "same", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareStrings(DynamicString(c.a), DynamicString(c.b)), c.expected)
        << c.a << " against " << c.b;
  }
  EXPECT_EQ(CompareStrings(DynamicString(), DynamicString::Literal("")), 0);
  EXPECT_TRUE(DynamicString("x") == DynamicString::Literal("x"));
}

TEST_F(StringTableTest, SubstringAndRangesClamp) {
  const DynamicString s("abcdef");
  EXPECT_EQ(Text(Substring(s, 10, 2)), "");
  EXPECT_EQ(Text(Substring(s, 2, 100)), "cdef");
  EXPECT_EQ(Text(Substring(s, -3, 2)), "ab");

  DynamicString r("abcdef");
  ASSERT_TRUE(ReplaceRange(r, 1, 2, DynamicString("XYZW")));
  EXPECT_EQ(Text(r), "aXYZWdef");
  ASSERT_TRUE(DeleteRange(r, 5, 100));
  EXPECT_EQ(Text(r), "aXYZW");
  // The string is inserted into itself, which works only because ReplaceRange copies the insert
  // before it changes the block.
  ASSERT_TRUE(ReplaceRange(r, 0, 0, r));
  EXPECT_EQ(Text(r), "aXYZWaXYZW");
  ASSERT_TRUE(AppendText(r, r));
  EXPECT_EQ(Text(r), "aXYZWaXYZWaXYZWaXYZW");
  EXPECT_EQ(Text(ConcatStrings(DynamicString("ab"), DynamicString::Literal("cd"))), "abcd");
  // A permanent text in front: nothing past its end is read (the
  // sanitizers see it).
  static const char kFront[] = "front ";
  EXPECT_EQ(Text(ConcatStrings(DynamicString::Literal(kFront), DynamicString("and a longer back"))),
            "front and a longer back");
}

TEST_F(StringTableTest, PutElementOutOfRangeChangesNothing) {
  DynamicString s("abc");
  // Index 3 is the terminating NUL, which is not an element.
  EXPECT_FALSE(PutStringElement(s, 3, 'x'));
  EXPECT_FALSE(PutStringElement(s, -1, 'x'));
  EXPECT_EQ(Text(s), "abc");
  EXPECT_EQ(reports,
            "_PutStringElement: Index out of range\n"
            "_PutStringElement: Index out of range\n");
  reports.clear();
}

TEST_F(StringTableTest, AppendsStayInTheBlockWithinTheirCapacityClass) {
  DynamicString s;
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(AppendChar(s, 'a'));
  const char* block = s.Chars();
  ASSERT_TRUE(AppendChar(s, 'b'));  // 31 characters and the NUL: 32 bytes
  EXPECT_EQ(s.Chars(), block);
  ASSERT_TRUE(AppendChar(s, 'c'));  // 32 characters need 33 bytes
  EXPECT_NE(s.Chars(), block);
  EXPECT_EQ(s.Length(), 32);
  EXPECT_EQ(Text(s), std::string(30, 'a') + "bc");
  EXPECT_EQ(s.Chars()[32], '\0');

  // Four bytes fall back into the first capacity class, so the text moves to a smaller block. The
  // step to 6 stays in that block and must fill with zeros.
  ASSERT_TRUE(SetStringLength(s, 3, true));
  EXPECT_EQ(Text(s), "aaa");
  ASSERT_TRUE(SetStringLength(s, 6, true));
  EXPECT_EQ(std::string(s.Chars(), 6), std::string("aaa\0\0\0", 6));
}

TEST_F(StringTableTest, WritableCharsUnsharesFirst) {
  DynamicString a("text");
  DynamicString b(a);
  char* chars = WritableChars(b);
  ASSERT_NE(chars, nullptr);
  chars[0] = 'n';
  EXPECT_EQ(Text(a), "text");
  EXPECT_EQ(Text(b), "next");
}

TEST_F(StringTableTest, RefusesToPassTheLengthLimit) {
  DynamicString s;
  // 32766 characters and the NUL make 32767, the largest size the entry can store.
  ASSERT_TRUE(SetStringLength(s, kMaxStringLength, false));
  EXPECT_EQ(s.Length(), kMaxStringLength);
  EXPECT_FALSE(AppendChar(s, 'x'));
  EXPECT_FALSE(AppendText(s, DynamicString("yz")));
  // Two characters for one would make 32767, one too many; two for two, further down, keeps the
  // length and is accepted. These refusals are silent, so the one report expected comes from
  // ConcatStrings.
  EXPECT_FALSE(ReplaceRange(s, 0, 1, DynamicString("ab")));
  EXPECT_EQ(s.Length(), kMaxStringLength);
  EXPECT_TRUE(ReplaceRange(s, 0, 2, DynamicString("ab")));

  EXPECT_TRUE(ConcatStrings(s, DynamicString("x")).IsEmpty());
  EXPECT_EQ(reports, "string heap: string too long\n");
  reports.clear();
}

TEST_F(StringTableTest, AFullEntryGivesTheNextHolderItsOwnCopy) {
  DynamicString original("many");
  // The vector's 32766 copies and the original fill the count to 32767, so the next copy cannot
  // share the entry.
  std::vector<DynamicString> holders(kMaxStringReferences - 1, original);
  EXPECT_EQ(StringReferenceCount(original), kMaxStringReferences);
  DynamicString extra(original);
  EXPECT_NE(extra.Handle(), original.Handle());
  EXPECT_EQ(Text(extra), "many");
  EXPECT_EQ(StringReferenceCount(original), kMaxStringReferences);
  holders.clear();
  EXPECT_EQ(StringReferenceCount(original), 1);
}

TEST_F(StringTableTest, GrowsWhenTheFreeChainRunsOutAndKeepsHandles) {
  const int size = StringTableEntryCount();
  // Uses up the free entries and asks for one more, which forces exactly one growth.
  const int needed = size - StringTableLiveCount() + 1;
  std::vector<DynamicString> strings;
  strings.reserve(needed);
  char text[16];
  for (int i = 0; i < needed; ++i) {
    std::snprintf(text, sizeof text, "%d", i);
    strings.emplace_back(text);
  }
  EXPECT_EQ(StringTableEntryCount(), size + 1000000);
  // Samples the old part in wide steps; the last string, checked after the loop, is the one that
  // lies in the added part.
  for (int i = 0; i < needed; i += 99991) {
    std::snprintf(text, sizeof text, "%d", i);
    EXPECT_EQ(Text(strings[i]), text);
  }
  EXPECT_EQ(Text(strings.back()), std::to_string(needed - 1));
}

// Free entries come in index order, the last one given back first; the
// table's untouched end serves them as a written chain would, and the check
// (in TearDown) finds the chain whole across it.
TEST_F(StringTableTest, FreeEntriesComeInIndexOrderTheLastGivenBackFirst) {
  DynamicString first("a");
  DynamicString second("b");
  const uint32_t firstHandle = first.Handle();
  const uint32_t secondHandle = second.Handle();
  // Releasing second and then first leaves first at the head of the chain with second behind it.
  ReleaseString(second);
  ReleaseString(first);
  DynamicString again("c");
  DynamicString next("d");
  EXPECT_EQ(again.Handle(), firstHandle);
  EXPECT_EQ(next.Handle(), secondHandle);
}

// A new table (a process of its own, as the program's) gives its entries
// in index order from the first, the untouched end of it included, and the
// check finds its chain whole.
TEST_F(StringTableTest, ANewTableGivesItsEntriesInIndexOrder) {
  // This style starts the test program anew for the child, so its table is fresh. The child exits
  // before TearDown, hence its own check and printed reports. Entry 5 is released and must be the
  // next one given out, one below the handle of string 6.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<DynamicString> many;
        for (int i = 0; i < 20000; ++i) many.emplace_back("m");
        int outOfOrder = 0;
        for (int i = 1; i < 20000; ++i) {
          if (many[i].Handle() != many[i - 1].Handle() + 1) ++outOfOrder;
        }
        ReleaseString(many[5]);
        DynamicString again("again");
        CheckStringHeap();
        std::fprintf(stderr, "first %08X out of order %d again %d reports [%s]",
                     many[0].Handle(), outOfOrder, again.Handle() == many[6].Handle() - 1,
                     reports.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "first FF000000 out of order 0 again 1 reports \\[\\]");
}

TEST_F(StringTableTest, CheckReportsABrokenEntry) {
  // A released entry whose reference was given back twice.
  DynamicString s("gone");
  DynamicString alias;
  // Copying the raw bytes makes a second holder the count knows nothing of. The second release
  // finds the entry already free, reports it and does not chain it again, so the check in TearDown
  // still passes.
  std::memcpy(static_cast<void*>(&alias), static_cast<const void*>(&s), sizeof s);
  ReleaseString(s);
  ReleaseString(alias);
  EXPECT_NE(reports.find("CORRUPT STRING HEAP"), std::string::npos);
  reports.clear();
}

}  // namespace
