// The catalogue of images carried in the program: flash programmers,
// strings programmers, boot loaders, unit software and resource files.
#pragma once

#include <cstdint>

#include "firmware/CatalogueList.h"
#include "unit/UnitRecord.h"

// The version and release of every unit software image in the catalogue,
// and the release of its boot loaders.
constexpr int catalogueSoftwareVersion = 609;
constexpr int catalogueSoftwareRelease = 38;
constexpr int catalogueBootRelease = 23;

enum ImageRole : uint8_t {
  roleFlashProgrammer,
  roleLargeFlashProgrammer,
  roleStringsProgrammer,
  roleBootLoader,
  roleUnitSoftware,
};

// The longest record an image of the role may hold.
constexpr uint32_t MaxRecordBytes(ImageRole role) {
  return role == roleFlashProgrammer || role == roleStringsProgrammer ? 128 : 8192;
}

enum class ImageId : uint16_t {
#define QUILLON_IMAGE_ID(name, role, mcu, length) name,
  QUILLON_PROGRAM_IMAGES(QUILLON_IMAGE_ID)
#undef QUILLON_IMAGE_ID
};

struct CatalogueEntry {
  const char* name;
  ImageRole role;
  uint8_t mcu;
  FirmwareImage image;
  uint32_t reportedChecksum;  // what a unit running this software reports
  uint16_t reportedCrc;
};

const CatalogueEntry& CatalogueImage(ImageId id);
int CatalogueImageCount();
const CatalogueEntry& CatalogueImageAt(int index);
// nullptr for a name outside the catalogue.
const CatalogueEntry* FindCatalogueImage(const char* name);

// An image stored in the unit under a file number.
struct ResourceFile {
  FirmwareImage image;
  uint16_t fileNumber;
};

struct ResourceSet {
  const char* name;
  const ResourceFile* files;
  int count;
};

enum class ResourceSetId : uint8_t {
#define QUILLON_SET_ID(set) set,
  QUILLON_RESOURCE_SETS(QUILLON_SET_ID)
#undef QUILLON_SET_ID
};

const ResourceSet& CatalogueResourceSet(ResourceSetId id);
int ResourceSetCount();
// nullptr for a name outside the catalogue.
const ResourceSet* FindResourceSet(const char* name);
