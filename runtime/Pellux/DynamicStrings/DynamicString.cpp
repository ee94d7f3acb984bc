/*
 * Keeps strings in one growing table: a handle names an entry, and the entry's block holds the
 * characters. Readers use LengthOf and CharsOf, which hide whether a string is empty, permanent or
 * a handle; writers use Unshare, which gives the variable a block of its own before a byte
 * changes. NewEntry takes entries from the head of the free chain, and ReleaseHandle puts them
 * back there when the last reference goes. Public operations on handles call Ready to have a
 * table, then hold its recursive lock, and they report trouble through StringHeapMessage.
 */
#include "runtime/Pellux/DynamicStrings/DynamicString.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/FatalError.h"
#include "runtime/Pellux/DynamicStrings/CheckedHeap.h"
#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

constexpr const char* kSource = "DynamicStrings";

#pragma pack(push, 1)
// Packed to 4 + 2 + 1 + 2 = 9 bytes; natural alignment would make it 12, a third more for a table
// of millions. An all-zero entry reads as free, so fresh zeroed memory needs no set-up.
struct Entry {
  uint32_t data;       // used: block slot (index + 1); free: next free handle
  int16_t references;  // 0 when free
  uint8_t flags;
  int16_t size;        // length + 1; 0 when free
};
#pragma pack(pop)
static_assert(sizeof(Entry) == 9);

// The top byte of a handle is all ones and the low 24 bits are the index: entry 5 is 0xFF000005. A
// handle is therefore never 0, which leaves 0 to mean no string or the end of the free chain.
constexpr uint32_t kHandleBase = 0xFF000000u;
constexpr int kGrowthEntries = 1000000;
constexpr int kMaxEntries = 0x1000000;  // 24 bits of entry index
constexpr uint8_t kInUse = 0x01;
// Set only while CheckStringHeap runs, to tell entries on the free chain from the others.
constexpr uint8_t kMark = 0x80;
constexpr int kCapacityClass = 32;

// A used entry's block address does not fit the entry's 32-bit data word on
// a 64-bit process, so the addresses live in a column beside the entries and
// the data word names the slot.
struct StringTable {
  Entry* entries = nullptr;
  // Parallel to entries and grown with it; null for a free entry.
  char** blocks = nullptr;
  int count = 0;
  // Entries from here on are as the allocator gave them (zero) and stand
  // for free entries chained in index order: their links are written when
  // the chain reaches them, so that a new table costs no more than the
  // pages it uses.
  int chained = 0;
  int live = 0;
  uint32_t freeHead = 0;
  // Recursive because reports are made while it is held: a reporter that itself touches a table
  // string enters again on the same thread.
  std::recursive_mutex lock;
};

// Never destroyed: strings held by other program-wide state are released
// during static destruction, after any ordinary static would be gone.
StringTable& Table() {
  static StringTable* table = new StringTable;
  return *table;
}

StringHeapReporter reporter = nullptr;

uint32_t HandleOf(int index) { return kHandleBase + static_cast<uint32_t>(index); }
bool IsHandleWord(uint32_t word) { return (word & kHandleBase) == kHandleBase; }
int IndexOf(uint32_t handle) { return static_cast<int>(handle - kHandleBase); }
// Rounds up to a multiple of 32, so size 32 takes 32 bytes and size 33 takes 64. For sizes from 1
// up, ClassOf is equal for two sizes exactly when this capacity is, which lets Unshare see whether
// a block still fits.
int CapacityFor(int size) {
  return (size + kCapacityClass - 1) / kCapacityClass * kCapacityClass;
}
int ClassOf(int size) { return (size - 1) / kCapacityClass; }

bool ValidHandle(const StringTable& t, uint32_t handle) {
  return IsHandleWord(handle) && IndexOf(handle) < t.count;
}

// Writes the links of the unwritten entries up to the end.
void ChainUpTo(StringTable& t, int end) {
  for (int i = t.chained; i < end; ++i) {
    // Each free entry points to its right-hand neighbour and the last of the table to 0. The mark
    // below never moves back, so links already in use are not overwritten.
    t.entries[i] = Entry{i + 1 < t.count ? HandleOf(i + 1) : 0u, 0, 0, 0};
  }
  t.chained = std::max(t.chained, end);
}

// The entry, with its link written if the chain had not reached it yet.
Entry& At(StringTable& t, int i) {
  if (i >= t.chained) ChainUpTo(t, i + 1);
  return t.entries[i];
}

// Adds up to 1000000 entries, stopping at the 24-bit limit. Call it only when the free chain is
// empty: the new head replaces the old one, and free entries still chained would be lost.
bool Grow(StringTable& t) {
  if (t.count >= kMaxEntries) return false;
  ChainUpTo(t, t.count);
  const int newCount = std::min(t.count + kGrowthEntries, kMaxEntries);
  auto* entries = static_cast<Entry*>(StringBlockAlloc(
      kSource, __LINE__, newCount * static_cast<int>(sizeof(Entry))));
  auto* blocks = static_cast<char**>(StringBlockAlloc(
      kSource, __LINE__, newCount * static_cast<int>(sizeof(char*))));
  // When only one of the two columns could be had, both are given back and the old table stays in
  // use unchanged.
  if (entries == nullptr || blocks == nullptr) {
    StringBlockFree(kSource, __LINE__, entries);
    StringBlockFree(kSource, __LINE__, blocks);
    return false;
  }
  if (t.count > 0) {
    // Handles are indices, so they stay good after the move. Only the two columns move; the
    // character blocks stay where they are. An Entry reference taken before a growth, however, is
    // dead after it.
    std::memcpy(entries, t.entries, sizeof(Entry) * static_cast<size_t>(t.count));
    std::memcpy(blocks, t.blocks, sizeof(char*) * static_cast<size_t>(t.count));
  }
  StringBlockFree(kSource, __LINE__, t.entries);
  StringBlockFree(kSource, __LINE__, t.blocks);
  const int oldCount = t.count;
  t.entries = entries;
  t.blocks = blocks;
  t.count = newCount;
  t.chained = oldCount;  // the new entries are zero, as a free entry's
  t.freeHead = HandleOf(oldCount);
  return true;
}

// Creates the table on first use when the initialisers have not run.
StringTable& Ready() {
  StringTable& t = Table();
  // Runs before the caller takes the lock, since CreateStringHeap takes it itself.
  if (t.entries == nullptr && !CreateStringHeap()) ExitProgram(1);
  return t;
}

// Reports each broken rule and goes on; it repairs nothing. A used slot number is at most
// 0x1000000, so a data word with the top byte set can only be a chain link left in a used entry.
void CheckUsedEntry(const StringTable& t, int i) {
  const Entry e = t.entries[i];
  if (e.data == 0 || t.blocks[i] == nullptr) {
    StringHeapMessage("CORRUPT STRING HEAP (used block data is zero)\n");
  }
  if ((e.data & kHandleBase) == kHandleBase) {
    StringHeapMessage("CORRUPT STRING HEAP (used block data is pointing into table)\n");
  }
  if ((e.flags & kInUse) == 0) {
    StringHeapMessage("CORRUPT STRING HEAP (free block in use)\n");
  }
  if (e.references == 0) {
    StringHeapMessage("CORRUPT STRING HEAP (unreferenced block in use)\n");
  }
  if (e.size < 0) StringHeapMessage("CORRUPT STRING HEAP (empty block in use)\n");
}

void CheckFreeEntry(const StringTable& t, int i) {
  const Entry e = t.entries[i];
  if ((e.flags & kInUse) != 0) {
    StringHeapMessage("CORRUPT STRING HEAP (used block in free chain)\n");
  }
  if (e.references != 0) {
    StringHeapMessage("CORRUPT STRING HEAP (referenced block in free chain)\n");
  }
  if (e.size > 0) {
    StringHeapMessage("CORRUPT STRING HEAP (non-empty block in free chain)\n");
  }
}

// A new entry of the size (length + 1) with a zero-filled block; 0 when
// memory runs out.
uint32_t NewEntry(StringTable& t, int size) {
  if (t.freeHead == 0 && !Grow(t)) {
    StringHeapMessage("OUT OF HEAP SPACE\n");
    return 0;
  }
  // The block is obtained before the entry leaves the chain, so a failure here leaves the table as
  // it was. The size must be at most 32767 to fit the entry's 16-bit field; callers hold to this
  // through kMaxStringLength.
  auto* block = static_cast<char*>(StringBlockAlloc(kSource, __LINE__, CapacityFor(size)));
  if (block == nullptr) {
    StringHeapMessage("OUT OF HEAP SPACE\n");
    return 0;
  }
  const uint32_t handle = t.freeHead;
  const int i = IndexOf(handle);
  // Goes through At because the head may be the first entry whose link is not written yet; reading
  // it directly would give 0 and end the chain early.
  uint32_t next = At(t, i).data;
  CheckFreeEntry(t, i);
  if (next != 0 && !ValidHandle(t, next)) {
    // A broken link would hand out memory outside the table: drop the rest
    // of the chain; the table grows when it is needed again.
    StringHeapMessage("CORRUPT STRING HEAP (bad free chain)\n");
    next = 0;
  }
  t.freeHead = next;
  // The slot is index + 1, so that a used entry never has a zero data word: entry 0 stores 1. The
  // single reference belongs to whoever receives the handle.
  t.entries[i] = Entry{static_cast<uint32_t>(i) + 1, 1, kInUse, static_cast<int16_t>(size)};
  t.blocks[i] = block;
  ++t.live;
  return handle;
}

uint32_t NewEntryWith(StringTable& t, const char* chars, int length) {
  const uint32_t handle = NewEntry(t, length + 1);
  // Writes no terminator: the zero-filled block supplies it. The characters may belong to another
  // entry, as in AddReference, because a growth in NewEntry does not move them.
  if (handle != 0 && length > 0) std::memcpy(t.blocks[IndexOf(handle)], chars, static_cast<size_t>(length));
  return handle;
}

void ReleaseHandle(StringTable& t, uint32_t handle) {
  if (!ValidHandle(t, handle)) {
    StringHeapMessage("CORRUPT STRING HEAP\n");
    return;
  }
  const int i = IndexOf(handle);
  Entry& e = At(t, i);
  CheckUsedEntry(t, i);
  // An entry already free must not be chained a second time, or two later strings would be given
  // the same entry.
  if (e.references == 0) {
    StringHeapMessage("string heap: attempt to free unused block\n");
    return;
  }
  e.references = static_cast<int16_t>(e.references - 1);
  if (e.references != 0) return;
  StringBlockFree(kSource, __LINE__, t.blocks[i]);
  t.blocks[i] = nullptr;
  // The freed entry becomes the head, so the last one given back is the first to be used again.
  e = Entry{t.freeHead, 0, 0, 0};
  t.freeHead = handle;
  --t.live;
}

// The handle a new holder of the entry gets: the same one with one more
// reference, or its own copy once the entry has all the references it can.
uint32_t AddReference(StringTable& t, uint32_t handle) {
  if (!ValidHandle(t, handle)) {
    StringHeapMessage("CORRUPT STRING HEAP\n");
    return 0;
  }
  const int i = IndexOf(handle);
  Entry& e = At(t, i);
  if (e.references == 0) {
    StringHeapMessage("string heap: refcount error\n");
    return 0;
  }
  // At 32767 the 16-bit count is full and one more would overflow it. The caller must therefore
  // store the handle returned, which can differ from the one passed in.
  if (e.references >= kMaxStringReferences) {
    return NewEntryWith(t, t.blocks[i], e.size - 1);
  }
  e.references = static_cast<int16_t>(e.references + 1);
  return handle;
}

// Table strings carry their length, so zero bytes inside them count; a permanent text is measured
// to its first NUL at each call. An invalid handle counts as empty.
int LengthOf(const StringTable& t, const DynamicString& s) {
  if (s.IsHandle()) {
    if (!ValidHandle(t, s.Handle())) return 0;
    const int size = t.entries[IndexOf(s.Handle())].size;
    return size > 0 ? size - 1 : 0;
  }
  if (s.IsPermanent()) return static_cast<int>(std::strlen(s.PermanentText()));
  return 0;
}

// The pointer leads into the block itself, not to a copy, and stays good when the table grows.
const char* CharsOf(const StringTable& t, const DynamicString& s) {
  if (s.IsHandle()) {
    if (!ValidHandle(t, s.Handle())) return "";
    const char* block = t.blocks[IndexOf(s.Handle())];
    return block != nullptr ? block : "";
  }
  if (s.IsPermanent()) return s.PermanentText();
  return "";
}

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

// The representation behind the class, for the operations of this file.
struct StringTableAccess {
  // Overwrites without releasing, as Clear does: the old reference must already have been given
  // back. The struct sits outside the unnamed namespace because the class befriends the global
  // name.
  static void Set(DynamicString& s, uint32_t handle) {
    s.permanent_ = nullptr;
    s.handle_ = handle;
  }
  static void SetPermanent(DynamicString& s, const char* text) {
    s.handle_ = 0;
    // An empty text is stored as no text, so a permanent string has at least one character.
    s.permanent_ = (text != nullptr && *text != '\0') ? text : nullptr;
  }
  static DynamicString Make(uint32_t handle) {
    DynamicString s;
    s.handle_ = handle;
    return s;
  }
  static void Clear(DynamicString& s) {
    s.permanent_ = nullptr;
    s.handle_ = 0;
  }
};

namespace {

DynamicString NewString(StringTable& t, const char* chars, int length) {
  if (length <= 0) return DynamicString();
  if (length > kMaxStringLength) {
    StringHeapMessage("string heap: string too long\n");
    return DynamicString();
  }
  return StringTableAccess::Make(NewEntryWith(t, chars, length));
}

void Release(StringTable& t, DynamicString& variable) {
  if (variable.IsHandle()) ReleaseHandle(t, variable.Handle());
  StringTableAccess::Clear(variable);
}

// Makes the variable the only holder of a handle whose string is exactly
// newLength characters long, keeping the old characters up to that length
// and zero beyond them. Answers the entry index, -1 when refused.
int Unshare(StringTable& t, DynamicString& variable, int newLength) {
  // Every refusal returns before the variable is touched, so it keeps its old text.
  if (newLength < 0 || newLength > kMaxStringLength) return -1;
  const int newSize = newLength + 1;
  const int oldLength = LengthOf(t, variable);
  if (variable.IsHandle() && ValidHandle(t, variable.Handle()) &&
      t.entries[IndexOf(variable.Handle())].references == 1) {
    const int i = IndexOf(variable.Handle());
    Entry& e = t.entries[i];
    char* block = t.blocks[i];
    // Same capacity class: the block is changed in place. From 30 to 31 characters the size goes
    // from 31 to 32 and stays in class 0; one more makes 33, class 1, and takes the path below.
    if (block != nullptr && ClassOf(e.size) == ClassOf(newSize)) {
      if (newLength > oldLength) {
        // An earlier shortening may have left characters behind: "abcdef" cut to 3 still has "ef"
        // after the NUL, and they would reappear when it is lengthened to 6.
        std::memset(block + oldLength, 0, static_cast<size_t>(newLength - oldLength));
      }
      block[newLength] = '\0';
      e.size = static_cast<int16_t>(newSize);
      return i;
    }
    auto* moved = static_cast<char*>(StringBlockAlloc(kSource, __LINE__, CapacityFor(newSize)));
    if (moved == nullptr) {
      StringHeapMessage("OUT OF HEAP SPACE\n");
      return -1;
    }
    if (block != nullptr) {
      // No terminator is copied; the rest of the new block is relied on to be zero. The handle
      // stays the same, only its block changes.
      std::memcpy(moved, block, static_cast<size_t>(std::min(oldLength, newLength)));
      StringBlockFree(kSource, __LINE__, block);
    }
    t.blocks[i] = moved;
    e.size = static_cast<int16_t>(newSize);
    return i;
  }
  // Empty, permanent or shared: the variable gets an entry of its own.
  const uint32_t handle = NewEntry(t, newSize);
  if (handle == 0) return -1;
  const int i = IndexOf(handle);
  // The copy comes before the release, which may free the block being read. No Entry reference is
  // held here, since NewEntry may have moved the entries.
  std::memcpy(t.blocks[i], CharsOf(t, variable), static_cast<size_t>(std::min(oldLength, newLength)));
  Release(t, variable);
  StringTableAccess::Set(variable, handle);
  return i;
}

}  // namespace

void SetStringHeapReporter(StringHeapReporter r) { reporter = r; }

void StringHeapMessage(const char* text) {
  if (reporter != nullptr) {
    reporter(text);
    return;
  }
  platform::WriteConsole(text, static_cast<int>(std::strlen(text)));
}

bool CreateStringHeap() {
  StringTable& t = Table();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  if (t.entries != nullptr) return true;
  if (!Grow(t)) {
    StringHeapMessage("Unable to create string heap\n");
    return false;
  }
  return true;
}

void CheckStringHeap() {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  if (t.freeHead != 0 && !IsHandleWord(t.freeHead)) {
    StringHeapMessage("CORRUPT STRING HEAP\n");
  }
  // The walk below reads links directly, so they must all be written first. Otherwise the
  // untouched end would look like the end of the chain, and its entries would be checked as used
  // ones.
  ChainUpTo(t, t.count);
  for (int i = 0; i < t.count; ++i) t.entries[i].flags &= static_cast<uint8_t>(~kMark);
  uint32_t link = t.freeHead;
  int steps = 0;
  while (link != 0) {
    if (!ValidHandle(t, link)) {
      StringHeapMessage("CORRUPT STRING HEAP (bad free chain)\n");
      break;
    }
    // A sound chain visits each entry at most once, so more steps than entries means it runs in a
    // circle.
    if (++steps > t.count) {
      StringHeapMessage("CORRUPT STRING HEAP (free chain loop)\n");
      break;
    }
    Entry& e = t.entries[IndexOf(link)];
    e.flags |= kMark;
    link = e.data;
  }
  // An entry the walk did not reach must be in use, so one lost from the chain is reported here by
  // the rules for used entries.
  for (int i = 0; i < t.count; ++i) {
    if ((t.entries[i].flags & kMark) != 0) {
      CheckFreeEntry(t, i);
    } else {
      CheckUsedEntry(t, i);
    }
  }
  for (int i = 0; i < t.count; ++i) t.entries[i].flags &= static_cast<uint8_t>(~kMark);
}

int StringTableEntryCount() {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  return t.count;
}

int StringTableLiveCount() {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  return t.live;
}

int StringReferenceCount(const DynamicString& s) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  if (!s.IsHandle() || !ValidHandle(t, s.Handle())) return 0;
  return t.entries[IndexOf(s.Handle())].references;
}

int StringLength(const DynamicString& s) {
  if (!s.IsHandle()) return s.IsPermanent() ? static_cast<int>(std::strlen(s.PermanentText())) : 0;
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  return LengthOf(t, s);
}

// The pointer outlives the lock. It holds until the string is changed or the last reference to its
// entry goes.
const char* StringChars(const DynamicString& s) {
  if (!s.IsHandle()) return s.IsPermanent() ? s.PermanentText() : "";
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  return CharsOf(t, s);
}

int CompareStrings(const DynamicString& a, const DynamicString& b) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const int lengthA = LengthOf(t, a);
  const int lengthB = LengthOf(t, b);
  const int common = std::min(lengthA, lengthB);
  // memcmp compares unsigned bytes and does not stop at zero bytes. For "ab" and "abc" the two
  // common bytes are equal, so the lengths 2 and 3 decide and the answer is -1.
  const int order = common > 0 ? std::memcmp(CharsOf(t, a), CharsOf(t, b), static_cast<size_t>(common)) : 0;
  if (order != 0) return order < 0 ? -1 : 1;
  if (lengthA == lengthB) return 0;
  return lengthA < lengthB ? -1 : 1;
}

bool operator==(const DynamicString& a, const DynamicString& b) {
  return CompareStrings(a, b) == 0;
}

void AssignString(DynamicString& variable, const DynamicString& s) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  uint32_t handle = 0;
  if (s.IsHandle()) {
    // The new reference is taken before the old one is released. With one variable on both sides
    // and one reference, the count goes 1, 2, 1; the other order would free the text first.
    handle = AddReference(t, s.Handle());
  } else if (s.IsPermanent()) {
    const int length = LengthOf(t, s);
    if (length > kMaxStringLength) {
      StringHeapMessage("string heap: string too long\n");
    } else {
      handle = NewEntryWith(t, s.PermanentText(), length);
    }
  }
  Release(t, variable);
  StringTableAccess::Set(variable, handle);
}

// Keeps the pointer without copying, so the text must outlive the variable and any copies that
// share it.
void AssignLiteral(DynamicString& variable, const char* permanentText) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  Release(t, variable);
  StringTableAccess::SetPermanent(variable, permanentText);
}

void ReleaseString(DynamicString& variable) {
  if (!variable.IsHandle()) {
    StringTableAccess::Clear(variable);
    return;
  }
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  Release(t, variable);
}

DynamicString ConcatStrings(const DynamicString& a, const DynamicString& b) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const int lengthA = LengthOf(t, a);
  const int lengthB = LengthOf(t, b);
  if (lengthA + lengthB > kMaxStringLength) {
    StringHeapMessage("string heap: string too long\n");
    return DynamicString();
  }
  // Only lengthA characters of a may be read: a permanent text ends there.
  std::string joined(CharsOf(t, a), static_cast<size_t>(lengthA));
  joined.append(CharsOf(t, b), static_cast<size_t>(lengthB));
  return NewString(t, joined.data(), lengthA + lengthB);
}

DynamicString StringFromChars(const char* chars, int count) {
  if (chars == nullptr || count <= 0) return DynamicString();
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  return NewString(t, chars, count);
}

DynamicString Substring(const DynamicString& s, int position, int count) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const int length = LengthOf(t, s);
  position = Clamp(position, 0, length);
  // Limited by what is left after the position, so position + count cannot pass the end. For
  // "abcdef", (2, 100) gives 4 characters and (10, 2) gives none; (-3, 2) starts at 0 and still
  // takes 2.
  count = Clamp(count, 0, length - position);
  return NewString(t, CharsOf(t, s) + position, count);
}

bool AppendChar(DynamicString& variable, uint8_t byte) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const int length = LengthOf(t, variable);
  // Lengthening by one makes room and places the terminator; the new zero at the old end is then
  // overwritten with the byte.
  const int i = Unshare(t, variable, length + 1);
  if (i < 0) return false;
  t.blocks[i][length] = static_cast<char>(byte);
  return true;
}

bool AppendText(DynamicString& variable, const DynamicString& s) {
  // A position above the length limit is clamped to the end of the string, which turns the
  // replacement into an append.
  return ReplaceRange(variable, kMaxStringLength + 1, 0, s);
}

bool ReplaceRange(DynamicString& variable, int position, int count, const DynamicString& s) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const int length = LengthOf(t, variable);
  position = Clamp(position, 0, length);
  count = Clamp(count, 0, length - position);
  const int insertLength = LengthOf(t, s);
  const int newLength = length - count + insertLength;
  if (newLength > kMaxStringLength) return false;
  // An empty or permanent variable that ends up empty needs no table entry. A handle cut to
  // nothing keeps its entry, with size 1 for the NUL.
  if (newLength == 0 && !variable.IsHandle()) {
    ReleaseString(variable);
    return true;
  }
  // The inserted text may be the variable's own: take it before changing.
  std::string insert(CharsOf(t, s), static_cast<size_t>(insertLength));
  // Replacing 2 characters at 1 of "abcdef" by "XYZW" gives a new length of 6 - 2 + 4 = 8 and a
  // tail of 3. "XYZW" goes to 1 and "def" to 1 + 4 = 5, making "aXYZWdef".
  const int tail = length - position - count;
  std::string tailChars(CharsOf(t, variable) + position + count, static_cast<size_t>(tail));
  const int i = Unshare(t, variable, std::max(length, newLength));
  if (i < 0) return false;
  char* block = t.blocks[i];
  std::memcpy(block + position, insert.data(), insert.size());
  std::memcpy(block + position + insertLength, tailChars.data(), tailChars.size());
  return Unshare(t, variable, newLength) >= 0;
}

bool DeleteRange(DynamicString& variable, int position, int count) {
  return ReplaceRange(variable, position, count, DynamicString());
}

bool SetStringLength(DynamicString& variable, int length, bool /*keep*/) {
  if (length < 0) length = 0;
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  if (length == 0 && !variable.IsHandle()) {
    ReleaseString(variable);
    return true;
  }
  // The old characters are always kept: callers without keep overwrite them.
  return Unshare(t, variable, length) >= 0;
}

bool PutStringElement(DynamicString& variable, int index, uint8_t byte) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const int length = LengthOf(t, variable);
  if (index < 0 || index >= length) {
    StringHeapMessage("_PutStringElement: Index out of range\n");
    return false;
  }
  // The length stays the same; the call is made for its other effect, that a shared or permanent
  // text is copied before the byte is written.
  const int i = Unshare(t, variable, length);
  if (i < 0) return false;
  t.blocks[i][index] = static_cast<char>(byte);
  return true;
}

char* WritableChars(DynamicString& variable) {
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  // An empty variable also gets an entry, so the answer then points to a lone NUL. Write through
  // the pointer before the string is copied: later copies share the block and would see the
  // change.
  const int i = Unshare(t, variable, LengthOf(t, variable));
  return i < 0 ? nullptr : t.blocks[i];
}

// The class.

DynamicString::DynamicString(const char* text) {
  if (text == nullptr || *text == '\0') return;
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const size_t length = std::strlen(text);
  // Compared as size_t before the narrowing to int, so that a huge length cannot pass as a small
  // one.
  if (length > static_cast<size_t>(kMaxStringLength)) {
    StringHeapMessage("string heap: string too long\n");
    return;
  }
  handle_ = NewEntryWith(t, text, static_cast<int>(length));
}

DynamicString DynamicString::Literal(const char* permanentText) {
  DynamicString s;
  StringTableAccess::SetPermanent(s, permanentText);
  return s;
}

DynamicString::DynamicString(const DynamicString& other) : permanent_(other.permanent_) {
  if (other.handle_ == 0) return;
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  handle_ = AddReference(t, other.handle_);
}

DynamicString::DynamicString(DynamicString&& other) noexcept
    : permanent_(other.permanent_), handle_(other.handle_) {
  // The reference changes hands without being counted, so the source must forget it or it would be
  // released twice.
  other.permanent_ = nullptr;
  other.handle_ = 0;
}

DynamicString& DynamicString::operator=(const DynamicString& other) {
  if (other.handle_ == 0) {
    ReleaseString(*this);
    permanent_ = other.permanent_;
    return *this;
  }
  StringTable& t = Ready();
  std::lock_guard<std::recursive_mutex> guard(t.lock);
  const uint32_t handle = AddReference(t, other.handle_);
  Release(t, *this);
  handle_ = handle;
  return *this;
}

DynamicString& DynamicString::operator=(DynamicString&& other) noexcept {
  // Without this test a self-move would release the string and then clear it.
  if (this == &other) return *this;
  ReleaseString(*this);
  permanent_ = other.permanent_;
  handle_ = other.handle_;
  other.permanent_ = nullptr;
  other.handle_ = 0;
  return *this;
}

DynamicString::~DynamicString() {
  if (handle_ != 0) ReleaseString(*this);
}

int DynamicString::Length() const { return StringLength(*this); }

const char* DynamicString::Chars() const { return StringChars(*this); }
