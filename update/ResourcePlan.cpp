#include "update/ResourcePlan.h"

namespace {

constexpr uint16_t kCardRD5 = 647;
constexpr uint16_t kCardRT5 = 648;
constexpr uint16_t kCardRD6 = 653;
constexpr uint16_t kCardRT7 = 659;
constexpr int16_t kFirstVersion6 = 600;

const ResourceSet* Set(ResourceSetId id) { return &CatalogueResourceSet(id); }

}  // namespace

ResourcePlan PlanResourceFiles(const UnitRecord& unit) {
  ResourcePlan plan;
  switch (unit.cardnumber) {
    case kCardRT5:
    case kCardRT7:
      plan.needsProgrammer = true;
      plan.languages = Set(unit.cardnumber == kCardRT5 ? ResourceSetId::lang_RT5 : ResourceSetId::lang_RT7);
      break;
    case kCardRD5:
      plan.needsProgrammer = true;
      plan.eraseFileVolume = unit.mcu == mcuLPC2478 && unit.softwareversion < kFirstVersion6;
      plan.languages = Set(unit.mcu == mcuLPC2478 ? ResourceSetId::lang_RD5_LPC2478 : ResourceSetId::lang_RD5);
      plan.images = Set(ResourceSetId::image_RD5);
      plan.fonts = Set(ResourceSetId::fonts_RD5);
      break;
    case kCardRD6:
      plan.needsProgrammer = true;
      plan.languages = Set(ResourceSetId::lang_RD6);
      plan.images = Set(ResourceSetId::image_RD6);
      plan.container = true;
      break;
    default:
      break;
  }
  return plan;
}
