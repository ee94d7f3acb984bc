// Which resource files (language strings, images, fonts) a unit carries,
// by its card.
#pragma once

#include "firmware/FirmwareCatalogue.h"
#include "unit/UnitRecord.h"

struct ResourcePlan {
  // The files are written through the flash programmer when the unit is
  // programmed directly.
  bool needsProgrammer = false;
  // Software before 6.00 on an LPC2478 display left files the new software
  // cannot read: its file volume is erased first.
  bool eraseFileVolume = false;
  const ResourceSet* languages = nullptr;
  const ResourceSet* images = nullptr;
  const ResourceSet* fonts = nullptr;
  // The images and fonts go to the unit packed in one container file
  // instead of one file each.
  bool container = false;
};

ResourcePlan PlanResourceFiles(const UnitRecord& unit);
