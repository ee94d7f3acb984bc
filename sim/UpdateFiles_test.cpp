/*
 * Builds update files byte by byte, stores them on a simulated unit and checks what
 * ApplyUpdateFiles leaves behind; the container format is also checked on UnpackContainer alone.
 * Entry, Join and CutShort make the containers, good or spoiled in one place, so that a refusal
 * has a single cause. Applying an update uses up its file, so each case that applies one starts
 * with a new Unit.
 */
#include "sim/UpdateFiles.h"

#include <gtest/gtest.h>

#include "packet/Crc16.h"
#include "unitfs/FileChecksums.h"

namespace sim {
namespace {

// Lays out one container entry: the number in two bytes and the length in four, both big-endian,
// then the data and its CRC. kFont's five bytes make an entry of 2 + 4 + 5 + 2 = 13 bytes.
Bytes Entry(uint16_t number, const Bytes& data, bool spoilCrc = false) {
  Bytes b;
  PutBE16(b, number);
  PutBE32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  uint16_t crc = Crc16Modbus(data.data(), data.size());
  if (spoilCrc) crc ^= 0x0100;
  // The CRC goes low byte first, the other way round from the header fields.
  b.push_back(uint8_t(crc & 0xFF));
  b.push_back(uint8_t(crc >> 8));
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes CutShort(Bytes b) {
  b.pop_back();
  return b;
}

const Bytes kImage(300, 0x5A);
const Bytes kFont{1, 2, 3, 0, 5};
const Bytes kEnd{0, 0};

TEST(ContainerTest, EntriesCountOnlyWhenEveryCrcIsRight) {
  struct Case {
    const char* what;
    Bytes container;
    bool good;
    size_t entries;
  } cases[] = {
      {"image and font", Join({Entry(0x100, kImage), Entry(0x1C0, kFont), kEnd}), true, 2},
      {"no room for the end mark", Join({Entry(0x100, kImage), Entry(0x1C0, kFont)}), true, 2},
      {"bad CRC", Join({Entry(0x100, kImage), Entry(0x1C0, kFont, true), kEnd}), false, 0},
      {"cut short", CutShort(Entry(0x100, kImage)), false, 0},
      {"bytes after the end mark", Join({Entry(0x100, kImage), kEnd, kEnd}), false, 0},
      {"empty", {}, true, 0},
  };
  for (const Case& c : cases) {
    std::vector<ContainerEntry> entries;
    EXPECT_EQ(UnpackContainer(c.container, entries), c.good) << c.what;
    if (c.good) {
      ASSERT_EQ(entries.size(), c.entries) << c.what;
    }
  }
  std::vector<ContainerEntry> entries;
  ASSERT_TRUE(UnpackContainer(Join({Entry(0x100, kImage), Entry(0x1C0, kFont), kEnd}), entries));
  EXPECT_EQ(entries[1].number, 0x1C0);
  EXPECT_EQ(entries[1].data, kFont);
}

TEST(UpdateFilesTest, ContainerIsUnpackedAndKeptInvertedOrRefusedWhole) {
  for (bool good : {true, false}) {
    Unit u;
    const Bytes container = Join({Entry(0x100, kImage), Entry(0x1C0, kFont, !good), kEnd});
    u.files.Store({1, 0x104}, container);
    // An image is already there, so a refusal shows as {9, 9} surviving. The spoiled entry is the
    // second one; writing the first before checking both would lose the old image.
    u.files.Store({1, 0x100}, {9, 9});
    ApplyUpdateFiles(u);
    EXPECT_FALSE(u.files.Exists({1, 0x104})) << good;
    EXPECT_EQ(u.files.Find({1, 0x100})->data, good ? kImage : Bytes({9, 9})) << good;
    EXPECT_EQ(u.files.Exists({1, 0x1C0}), good);
    EXPECT_EQ(u.files.Exists({0xB1, 0}), good);
    if (good) {
      Bytes kept = u.files.Find({0xB1, 0})->data;
      for (uint8_t& b : kept) b = uint8_t(~b);
      EXPECT_EQ(kept, container);
    }
  }
}

TEST(UpdateFilesTest, ManufacturingFieldsNeedAllFortyBytes) {
  // One byte short leaves the fields at forty zeros, and the file is gone all the same.
  for (size_t size : {40u, 39u}) {
    Unit u;
    u.files.Store({1, 0x101}, Bytes(size, 0xE1));
    ApplyUpdateFiles(u);
    EXPECT_EQ(u.manufacturingFields, (size == 40 ? Bytes(40, 0xE1) : Bytes(40, 0))) << size;
    EXPECT_FALSE(u.files.Exists({1, 0x101}));
  }
}

TEST(UpdateFilesTest, BootLoaderIsInstalledOnlyWithItsChecksumAndAReadableImage) {
  Bytes image;
  PutBE32(image, 0);
  PutBE32(image, 4);
  PutBE32(image, 0x200);
  PutBE16(image, 4);
  image.insert(image.end(), {0xB0, 0x07, 0x10, 0xAD});
  PutBE32(image, 0xFFFFFFFF);
  Bytes broken(image.begin(), image.end() - 4);  // no end marker
  struct Case {
    const char* what;
    Bytes image;
    uint32_t spoil;
    bool installed;
  } cases[] = {{"good", image, 0, true}, {"bad checksum", image, 1, false},
               {"broken image", broken, 0, false}};
  for (const Case& c : cases) {
    Unit u;
    u.id.bootRelease = 20;
    Bytes file = c.image;
    // The checksum is taken over the case's own image, so the broken one passes it and can be
    // refused just for its missing end marker. Spoiling flips the lowest bit.
    PutBE32(file, UpdateChecksum(c.image.data(), c.image.size()) ^ c.spoil);
    u.files.Store({1, 0x102}, file);
    ApplyUpdateFiles(u);
    EXPECT_EQ(u.id.bootRelease, c.installed ? 23 : 20) << c.what;
    EXPECT_EQ(u.flash.Read(0x200, 1)[0], c.installed ? 0xB0 : 0xFF) << c.what;
    EXPECT_FALSE(u.files.Exists({1, 0x102})) << c.what;
  }
}

TEST(UpdateFilesTest, FlashProgrammerFileStays) {
  Unit u;
  u.files.Store({0xC1, 0}, {1, 2, 3, 0x44, 0x55});
  ApplyUpdateFiles(u);
  ASSERT_TRUE(u.files.Exists({0xC1, 0}));
  EXPECT_EQ(u.files.Find({0xC1, 0})->data.size(), 5u);
}

}  // namespace
}  // namespace sim
