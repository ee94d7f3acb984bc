#include "update/ResourcePlan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string NameOf(const ResourceSet* set) { return set == nullptr ? "" : set->name; }

TEST(ResourcePlanTest, FilesFollowTheCard) {
  struct Case {
    uint16_t card;
    uint8_t mcu;
    int16_t version;
    bool programmer;
    bool erase;
    const char* languages;
    const char* images;
    const char* fonts;
    bool container;
  };
  const Case cases[] = {
      {648, mcuLPC1768, 609, true, false, "lang_RT5", "", "", false},
      {659, mcuLPC4337, 550, true, false, "lang_RT7", "", "", false},
      {647, mcuLPC2478, 550, true, true, "lang_RD5_LPC2478", "image_RD5", "fonts_RD5", false},
      {647, mcuLPC2478, 600, true, false, "lang_RD5_LPC2478", "image_RD5", "fonts_RD5", false},
      {647, mcuLPC4357, 550, true, false, "lang_RD5", "image_RD5", "fonts_RD5", false},
      {653, mcuLPC4337, 609, true, false, "lang_RD6", "image_RD6", "", true},
      {649, mcuLPC1768, 609, false, false, "", "", "", false},
      {652, mcuLPC1768, 609, false, false, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    UnitRecord unit;
    unit.cardnumber = c.card;
    unit.mcu = c.mcu;
    unit.softwareversion = c.version;
    const ResourcePlan plan = PlanResourceFiles(unit);
    EXPECT_EQ(plan.needsProgrammer, c.programmer);
    EXPECT_EQ(plan.eraseFileVolume, c.erase);
    EXPECT_EQ(NameOf(plan.languages), c.languages);
    EXPECT_EQ(NameOf(plan.images), c.images);
    EXPECT_EQ(NameOf(plan.fonts), c.fonts);
    EXPECT_EQ(plan.container, c.container);
  }
}

TEST(ResourcePlanTest, TransmitterLanguagesAreTheSixCatalogueFilesInOrder) {
  UnitRecord unit;
  unit.cardnumber = 648;
  const ResourcePlan plan = PlanResourceFiles(unit);
  ASSERT_EQ(plan.languages->count, 6);
  EXPECT_EQ(plan.languages->files[0].fileNumber, 0x1E0);
  EXPECT_EQ(plan.languages->files[0].image.length, 29351u);
  EXPECT_EQ(plan.languages->files[5].fileNumber, 0x1E6);
}

}  // namespace
