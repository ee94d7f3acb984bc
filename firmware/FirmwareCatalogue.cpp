/*
 * Builds the lookup tables for the images and resource files embedded in the program. The X-macro
 * lists supply names, roles and numbers, and the embedded arrays supply bytes, lengths and
 * reported sums; the two are joined purely by position. The tables are built once, on the first
 * lookup, and the accessors hand out references into them that stay valid until the program ends.
 */
#include "firmware/FirmwareCatalogue.h"

#include <cstring>

#include "firmware/EmbeddedImages.h"

namespace {

struct ImageFacts {
  const char* name;
  ImageRole role;
  uint8_t mcu;
};

// Expands the same list as ImageId, so an id's value is also its index here. The list's length
// column is dropped; lengths come from the embedded data.
const ImageFacts imageFacts[] = {
#define QUILLON_IMAGE_FACTS(name, role, mcu, length) {#name, role, mcu},
    QUILLON_PROGRAM_IMAGES(QUILLON_IMAGE_FACTS)
#undef QUILLON_IMAGE_FACTS
};
constexpr int kImageCount = sizeof imageFacts / sizeof imageFacts[0];

struct FileFacts {
  ResourceSetId set;
  uint16_t fileNumber;
};

const FileFacts fileFacts[] = {
#define QUILLON_FILE_FACTS(set, number, length) {ResourceSetId::set, number},
    QUILLON_RESOURCE_FILES(QUILLON_FILE_FACTS)
#undef QUILLON_FILE_FACTS
};
constexpr int kFileCount = sizeof fileFacts / sizeof fileFacts[0];

const char* const setNames[] = {
#define QUILLON_SET_NAME(set) #set,
    QUILLON_RESOURCE_SETS(QUILLON_SET_NAME)
#undef QUILLON_SET_NAME
};
constexpr int kSetCount = sizeof setNames / sizeof setNames[0];

// Built on first use: the embedded bytes are defined in another unit of
// the program, so they are not read during static initialisation.
struct Tables {
  CatalogueEntry images[kImageCount];
  ResourceFile files[kFileCount];
  ResourceSet sets[kSetCount];

  Tables() {
    for (int i = 0; i < kImageCount; ++i) {
      const EmbeddedImage& embedded = embeddedProgramImages[i];
      images[i] = CatalogueEntry{imageFacts[i].name,
                                 imageFacts[i].role,
                                 imageFacts[i].mcu,
                                 FirmwareImage{embedded.bytes, embedded.length},
                                 embedded.reportedChecksum,
                                 embedded.reportedCrc};
    }
    // Has to run before the file loop, which tells a set's first file by the null pointer.
    for (int s = 0; s < kSetCount; ++s) sets[s] = ResourceSet{setNames[s], nullptr, 0};
    for (int i = 0; i < kFileCount; ++i) {
      const EmbeddedImage& embedded = embeddedResourceFiles[i];
      files[i] = ResourceFile{FirmwareImage{embedded.bytes, embedded.length},
                              fileFacts[i].fileNumber};
      ResourceSet& set = sets[static_cast<int>(fileFacts[i].set)];
      // A set is a start pointer and a count, so its files must be adjacent in the list: lang_RT5
      // gets files[0] and count 6, and lang_RT7 starts at files[6].
      if (set.files == nullptr) set.files = &files[i];
      ++set.count;
    }
  }
};

const Tables& CatalogueTables() {
  // Must stay a single object that is not copied, as the sets point into its own files array.
  static const Tables tables;
  return tables;
}

}  // namespace

const CatalogueEntry& CatalogueImage(ImageId id) {
  return CatalogueTables().images[static_cast<int>(id)];
}

int CatalogueImageCount() { return kImageCount; }

// Not range checked: index runs from 0 to CatalogueImageCount() - 1.
const CatalogueEntry& CatalogueImageAt(int index) { return CatalogueTables().images[index]; }

const CatalogueEntry* FindCatalogueImage(const char* name) {
  for (const CatalogueEntry& entry : CatalogueTables().images) {
    if (std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

const ResourceSet& CatalogueResourceSet(ResourceSetId id) {
  return CatalogueTables().sets[static_cast<int>(id)];
}

int ResourceSetCount() { return kSetCount; }

const ResourceSet* FindResourceSet(const char* name) {
  for (const ResourceSet& set : CatalogueTables().sets) {
    if (std::strcmp(set.name, name) == 0) return &set;
  }
  return nullptr;
}
