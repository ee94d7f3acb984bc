/*
 * Checks the embedded catalogue against lists written out by hand and against the memory maps of
 * the MCUs. Each image is found by name, validated as a whole, then walked record by record to see
 * that it writes only where its role allows. Further cases check lookup by id and name, the sums
 * reported for unit software, and the content and order of the resource sets. Changing the image
 * set means changing the expected lists here as well.
 */
#include "firmware/FirmwareCatalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/ImageSums.h"
#include "firmware/LoadImage.h"

namespace {

// Compared with the length of the embedded data, not with the length column of the catalogue list,
// so the two lists are kept in step by hand.
struct ExpectedImage {
  const char* name;
  uint32_t length;
};

// The lengths of the current image set.
const ExpectedImage expectedImages[] = {
    {"fp_H8S2145_C2", 6144},
    {"fp_H8S2145_C3", 6144},
    {"lsp_H8S2145_C2", 4768},
    {"lsp_H8S2145_C3", 4768},
    {"fp_RD5_LPC2478_C3", 34322},
    {"fp_RD5_LPC2478_C4", 34322},
    {"fp_RD5_LPC2478_LARGE_C3", 32810},
    {"fp_RD5_LPC2478_LARGE_C4", 32810},
    {"fp_RD5_LPC4357_C3", 33212},
    {"fp_RD5_LPC4357_C4", 33212},
    {"fp_RD5_LPC4357_LARGE_C3", 31748},
    {"fp_RD5_LPC4357_LARGE_C4", 31748},
    {"fp_RD6_LPC4337_C3", 40050},
    {"fp_RD6_LPC4337_C4", 40050},
    {"fp_RD6_LPC4337_LARGE_C3", 38286},
    {"fp_RD6_LPC4337_LARGE_C4", 38286},
    {"fp_RT5_LPC1768_C3", 30028},
    {"fp_RT5_LPC1768_C4", 30028},
    {"fp_RT5_LPC1768_LARGE_C3", 28708},
    {"fp_RT5_LPC1768_LARGE_C4", 28708},
    {"fp_RT5_LPC4078_C3", 30354},
    {"fp_RT5_LPC4078_C4", 30354},
    {"fp_RT5_LPC4078_LARGE_C3", 29016},
    {"fp_RT5_LPC4078_LARGE_C4", 29016},
    {"fp_RT7_LPC4337_C3", 31292},
    {"fp_RT7_LPC4337_C4", 31292},
    {"fp_RT7_LPC4337_LARGE_C3", 29912},
    {"fp_RT7_LPC4337_LARGE_C4", 29912},
    {"fp_RR5_LPC1768_C3", 30314},
    {"fp_RR5_LPC1768_C4", 30314},
    {"fp_RR5_LPC1768_LARGE_C3", 28976},
    {"fp_RR5_LPC1768_LARGE_C4", 28976},
    {"bl_LPC2478", 13348},
    {"bl_LPC4078", 12324},
    {"bl_RT5_LPC1768", 12068},
    {"bl_RR5_LPC1768", 12324},
    {"bl_RD6_LPC4337", 14372},
    {"bl_RT7_LPC4337", 13860},
    {"bl_RD5_LPC4357", 15396},
    {"sw_RD5_LPC2478", 375072},
    {"sw_RD5_LPC4357", 734760},
    {"sw_RD6_LPC4337", 931000},
    {"sw_RT5_LPC1768", 420676},
    {"sw_RT5_LPC4078", 451676},
    {"sw_RT7_LPC4337", 549284},
    {"sw_RR5_LPC1768", 166282},
};

// Drops the top address byte, so that LPC43xx flash at 0x1A000400 compares like 0x400 on the other
// parts.
uint32_t Low24(uint32_t address) { return address & 0xFFFFFF; }

bool IsLpc43(uint8_t mcu) { return mcu == mcuLPC4337 || mcu == mcuLPC4357; }

// The backup fields the write-back restores after the boot loader.
void BackupArea(uint8_t mcu, uint32_t* start, uint32_t* end) {
  *start = IsLpc43(mcu) ? 0x1A000400 : 0x300;
  *end = IsLpc43(mcu) ? 0x1A0005FF : 0x3FF;
}

// Address ranges (end exclusive) that an image's records may occupy.
struct Range {
  // Unlike BackupArea, whose end is the last byte itself, the end here is the first address past
  // the range.
  uint32_t start;
  uint32_t end;
};

// On-chip RAM a flash programmer is loaded into.
std::vector<Range> RamOf(uint8_t mcu) {
  switch (mcu) {
    case mcuH8S2145: return {{0x00FFD080, 0x00FFF000}};
    case mcuLPC2478: return {{0x40000000, 0x40010000}};
    case mcuLPC4078: return {{0x10000000, 0x10010000}};
    case mcuLPC1768: return {{0x10000000, 0x10008000}};
    // The LPC43xx parts have two separate RAM blocks, and a record has to fit wholly in one of
    // them.
    default: return {{0x10000000, 0x10008000}, {0x10080000, 0x1008A000}};
  }
}

// Flash a boot loader may write: the low 16 KB without the backup fields.
std::vector<Range> BootFlashOf(uint8_t mcu) {
  // The gap from 0x1A000400 to 0x1A000600 is the backup area; on the other parts it is 0x300 to
  // 0x400.
  if (IsLpc43(mcu)) return {{0x1A000000, 0x1A000400}, {0x1A000600, 0x1A004000}};
  return {{0x0, 0x300}, {0x400, 0x4000}};
}

// Flash above the boot loader; the LPC2478's top 8 KB hold its boot block.
std::vector<Range> SoftwareFlashOf(uint8_t mcu) {
  // Two flash banks with unused addresses between them, hence two ranges rather than one long one.
  if (IsLpc43(mcu)) return {{0x1A004000, 0x1A080000}, {0x1B000000, 0x1B080000}};
  if (mcu == mcuLPC2478) return {{0x4000, 0x7E000}};
  return {{0x4000, 0x80000}};
}

// The whole record must lie in a single range; one that spans two is refused even if they touch.
bool InsideOne(const std::vector<Range>& ranges, uint32_t address, uint32_t count) {
  for (const Range& r : ranges) {
    // The sum is taken in 64 bits so that it cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010
    // instead of a small address that would pass.
    if (address >= r.start && uint64_t{address} + count <= r.end) return true;
  }
  return false;
}

TEST(FirmwareCatalogueTest, EveryImageHasItsLengthAndLayout) {
  // Together with the lookups by name below, equal counts mean that the catalogue holds no image
  // the expected list lacks.
  ASSERT_EQ(CatalogueImageCount(), int(sizeof expectedImages / sizeof expectedImages[0]));
  for (const ExpectedImage& expected : expectedImages) {
    SCOPED_TRACE(expected.name);
    const CatalogueEntry* entry = FindCatalogueImage(expected.name);
    ASSERT_NE(entry, nullptr);
    ASSERT_FALSE(entry->image.IsEmpty());
    EXPECT_EQ(entry->image.length, expected.length);

    uint32_t faultOffset = 0;
    // Validates the complete image before the reader walks it, so the loop below works on records
    // already known to be well formed. A null answer means no fault; the text is streamed only
    // when the assertion fails, and so is never null there.
    const char* fault = CheckLoadImage(entry->image.bytes, entry->image.length,
                                       MaxRecordBytes(entry->role), &faultOffset);
    ASSERT_EQ(fault, nullptr) << fault << " at " << faultOffset;

    LoadImageReader reader;
    LoadImageHeader header;
    ASSERT_TRUE(BeginLoadImage(reader, entry->image.bytes, entry->image.length, &header));
    LoadRecord record;
    uint32_t first = 0;
    // Follows the latest record, so after the loop it is the end of the last record in file order,
    // which is the highest address only if the records ascend.
    uint32_t last = 0;
    uint32_t data = 0;
    int records = 0;
    bool touchesBackup = false;
    bool aboveBackup = false;
    uint32_t backupStart;
    uint32_t backupEnd;
    BackupArea(entry->mcu, &backupStart, &backupEnd);
    // Boot loaders and unit software go to flash; the three programmer roles are all loaded into
    // RAM.
    std::vector<Range> allowed = entry->role == roleBootLoader     ? BootFlashOf(entry->mcu)
                                 : entry->role == roleUnitSoftware ? SoftwareFlashOf(entry->mcu)
                                                                   : RamOf(entry->mcu);
    while (NextLoadRecord(reader, &record) == LoadStep::kRecord) {
      EXPECT_TRUE(InsideOne(allowed, record.address, record.count))
          << "record at $" << std::hex << record.address << " (" << std::dec << record.count
          << ") is outside the memory the image is for";
      if (records++ == 0) first = record.address;
      last = record.address + record.count - 1;
      data += record.count;
      // Overlap of two inclusive ranges: 128 bytes at 0x280 end at 0x2FF and stay clear, one byte
      // more would touch 0x300.
      if (record.address <= backupEnd && last >= backupStart) touchesBackup = true;
      if (record.address > backupEnd) aboveBackup = true;
    }
    // Shows that the walk ended at the end of the image, with no bytes left over and no early
    // stop.
    EXPECT_EQ(reader.position, entry->image.length);
    EXPECT_LE(header.progressTotal, entry->image.length);
    // Only bounds the header's figure: for 10000 data bytes it must be at least 5000, and never
    // more than the image length.
    EXPECT_GE(header.progressTotal, data / 2);

    switch (entry->role) {
      case roleFlashProgrammer:
      case roleLargeFlashProgrammer:
      case roleStringsProgrammer:
        // Runs from RAM: the entry address lies in what is loaded, and no
        // record reaches the MCU flash.
        EXPECT_GE(header.entryAddress, first);
        EXPECT_LE(header.entryAddress, last);
        if (entry->mcu == mcuH8S2145) {
          EXPECT_GE(first, 0x00FF0000u);
        } else if (IsLpc43(entry->mcu)) {
          // Above the start of RAM and below 0x1A000000, where the flash of these parts begins.
          EXPECT_TRUE(first >= 0x10000000 && last < 0x1A000000) << std::hex << first;
        } else {
          EXPECT_GE(first, 0x10000000u);
        }
        break;
      case roleBootLoader:
        // Erase is skipped, the write-back is armed by the first record and
        // runs before a later one; the backup fields are left to it.
        EXPECT_LE(Low24(last), 0x4000u);
        // The first record has to start within the first 256 bytes of flash, or 512 on the
        // LPC43xx, and so below the backup area.
        EXPECT_LT(Low24(first), IsLpc43(entry->mcu) ? 512u : 256u);
        // Low24 hides the top byte, so this makes sure that the image is in the same flash bank as
        // the backup fields.
        EXPECT_EQ(first & 0xFF000000, backupStart & 0xFF000000);
        EXPECT_FALSE(touchesBackup);
        // Without a record past the backup area there would be no later one for the write-back to
        // run before.
        EXPECT_TRUE(aboveBackup);
        break;
      case roleUnitSoftware:
        // Software starts no lower than 16 KB into flash, which leaves the boot loader's part
        // untouched.
        EXPECT_GE(first, IsLpc43(entry->mcu) ? 0x1A004000u : 0x4000u);
        EXPECT_GT(Low24(last), 0x4000u);
        if (!IsLpc43(entry->mcu)) {
          EXPECT_LT(last, 0x80000u);
        }
        break;
    }
  }
}

TEST(FirmwareCatalogueTest, ImagesAreFoundByIdAndName) {
  // These are the first and last entries of the list, so a shift between ids and table positions
  // would show here.
  EXPECT_STREQ(CatalogueImage(ImageId::fp_H8S2145_C2).name, "fp_H8S2145_C2");
  EXPECT_STREQ(CatalogueImage(ImageId::sw_RR5_LPC1768).name, "sw_RR5_LPC1768");
  EXPECT_EQ(CatalogueImage(ImageId::bl_RD6_LPC4337).mcu, mcuLPC4337);
  EXPECT_EQ(CatalogueImage(ImageId::fp_RT7_LPC4337_LARGE_C4).role, roleLargeFlashProgrammer);
  EXPECT_EQ(FindCatalogueImage("fp_RD5_LPC2478_C5"), nullptr);
  // The C3 and C4 programmers are separate images.
  EXPECT_NE(CatalogueImage(ImageId::fp_RD5_LPC2478_C3).image.bytes,
            CatalogueImage(ImageId::fp_RD5_LPC2478_C4).image.bytes);
}

TEST(FirmwareCatalogueTest, SoftwareImagesCarryWhatTheUnitReports) {
  for (int i = 0; i < CatalogueImageCount(); ++i) {
    const CatalogueEntry& entry = CatalogueImageAt(i);
    SCOPED_TRACE(entry.name);
    // Only unit software reports sums; for the other roles both fields have to be zero.
    if (entry.role != roleUnitSoftware) {
      EXPECT_EQ(entry.reportedChecksum, 0u);
      EXPECT_EQ(entry.reportedCrc, 0);
      continue;
    }
#ifdef QUILLON_STANDIN_IMAGES
    // When the macro is defined, the reported values must equal sums computed afresh from the
    // image bytes; otherwise only a nonzero checksum is asked for.
    ImageSums sums;
    ASSERT_TRUE(ImageSumsOfSoftware(entry.image.bytes, entry.image.length, &sums));
    EXPECT_EQ(entry.reportedChecksum, sums.checksum);
    EXPECT_EQ(entry.reportedCrc, sums.crc);
#endif
    EXPECT_NE(entry.reportedChecksum, 0u);
  }
}

struct ExpectedSet {
  const char* name;
  // Numbers need not be consecutive: the language sets go from 0x1E3 to 0x1E5.
  std::vector<std::pair<uint16_t, uint32_t>> files;  // number, length
};

const ExpectedSet expectedSets[] = {
    {"lang_RT5",
     {{0x1E0, 29351}, {0x1E1, 20027}, {0x1E2, 21209}, {0x1E3, 21335}, {0x1E5, 16774}, {0x1E6, 4079}}},
    {"lang_RT7",
     {{0x1E0, 28862}, {0x1E1, 20027}, {0x1E2, 21209}, {0x1E3, 21335}, {0x1E5, 16774}, {0x1E6, 4079}}},
    {"lang_RD5_LPC2478",
     {{0x1E0, 12396}, {0x1E1, 8562}, {0x1E2, 8335}, {0x1E3, 8985}, {0x1E5, 8901}, {0x1E6, 972}}},
    {"lang_RD5",
     {{0x1E0, 30162}, {0x1E1, 20716}, {0x1E2, 21288}, {0x1E3, 21402}, {0x1E5, 17646}, {0x1E6, 4051}}},
    {"lang_RD6",
     {{0x1E0, 30052}, {0x1E1, 20716}, {0x1E2, 21288}, {0x1E3, 21402}, {0x1E5, 17646}, {0x1E6, 4051}}},
    {"image_RD5", {{0x100, 152083}}},
    {"image_RD6", {{0x100, 110123}}},
    {"fonts_RD5",
     {{0x1C0, 3583}, {0x1C1, 104853}, {0x1C2, 858}, {0x1C3, 972}, {0x1C4, 1444}, {0x1C5, 1446},
      {0x1C6, 1557}, {0x1C7, 1638}, {0x1C8, 1690}, {0x1C9, 1733}, {0x1CA, 2762}, {0x1CB, 3648},
      {0x1CC, 4553}, {0x1CD, 5554}, {0x1CE, 7316}, {0x1CF, 10613}}},
    {"fonts_RD6",
     {{0x1C0, 3583}, {0x1C1, 33643}, {0x1C2, 94186}, {0x1C3, 605}, {0x1C4, 684}, {0x1C5, 866},
      {0x1C6, 906}, {0x1C7, 1095}, {0x1C8, 1448}, {0x1C9, 1559}, {0x1CA, 1638}, {0x1CB, 1690},
      {0x1CC, 2762}, {0x1CD, 3648}, {0x1CE, 4553}, {0x1CF, 5554}, {0x1D0, 7316}}},
};

TEST(FirmwareCatalogueTest, ResourceSetsHoldTheirFilesInOrder) {
  ASSERT_EQ(ResourceSetCount(), int(sizeof expectedSets / sizeof expectedSets[0]));
  for (const ExpectedSet& expected : expectedSets) {
    SCOPED_TRACE(expected.name);
    const ResourceSet* set = FindResourceSet(expected.name);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->name, expected.name);
    // Fatal on a mismatch, because the loop uses the set's count to index the expected files.
    ASSERT_EQ(set->count, int(expected.files.size()));
    for (int i = 0; i < set->count; ++i) {
      // Compared position by position, so the right files in another order also fail.
      EXPECT_EQ(set->files[i].fileNumber, expected.files[i].first) << "file " << i;
      EXPECT_EQ(set->files[i].image.length, expected.files[i].second) << "file " << i;
      EXPECT_FALSE(set->files[i].image.IsEmpty());
    }
  }
  // Compares addresses: id and name must lead to the same table entry, not merely to equal ones.
  EXPECT_EQ(&CatalogueResourceSet(ResourceSetId::fonts_RD6), FindResourceSet("fonts_RD6"));
  EXPECT_EQ(FindResourceSet("lang_RT6"), nullptr);
}

}  // namespace
