/*
 * Chooses catalogue images for a unit from its MCU, unit type, boot loader version and buffer
 * size, and stores them in the unit record. The three public functions work independently, one for
 * the flash programmer, one for the boot loader and one for the unit software. The flash
 * programmer choice is the finest: MCU and unit type lead to a C3 and C4 pair, the buffer size to
 * its normal or large form, and SelectFromChoice takes one of the two and reports it on Debug.
 * Unsupported combinations end in FatalError and do not return, so callers see no half-made
 * choice.
 */
#include "firmware/ImageSelection.h"

#include <cstdio>

#include "firmware/FirmwareCatalogue.h"
#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/Settings.h"

namespace {

// The number tells which branch of the selection met the unit.
[[noreturn]] void UnsupportedUnit(int branch) {
  // The fixed text takes 18 characters, an int at most 11 and the terminator one: 30 of the 32
  // bytes.
  char text[32];
  std::snprintf(text, sizeof text, "Unsupported unit L%d", branch);
  FatalError(DynamicString(text));
}

[[noreturn]] void UnsupportedBootLoaderVersion() {
  FatalError(DynamicString::Literal(
      "Quillon cannot update this unit: unsupported boot loader version"));
}

FirmwareImage Image(ImageId id) { return CatalogueImage(id).image; }

// One flash programmer choice: the C3 and C4 images and the report line
// without its version suffix.
struct ProgrammerChoice {
  // Taken for boot loader version 3; the next field is for version 4.
  ImageId c3;
  ImageId c4;
  const char* line;  // followed by "C3\r\n" or "C4\r\n"
  bool largeNote;    // followed by the large packet line
};

// Version 4 takes the C4 image and anything else the C3 one, so the caller must have refused other
// versions first. For example, an LPC2478 with version 4 and a 256-byte buffer gets
// fp_RD5_LPC2478_LARGE_C4 and a line ending in "LARGE C4".
void SelectFromChoice(UnitRecord& unit, const ProgrammerChoice& choice) {
  bool c4 = unit.bootversion == 4;
  unit.flashprogrammer = Image(c4 ? choice.c4 : choice.c3);
  WriteText(Debug, choice.line);
  WriteText(Debug, c4 ? "C4\r\n" : "C3\r\n");
  if (choice.largeNote) WriteText(Debug, "-- using large packet flash programmer\r\n");
}

void SelectLpcFlashProgrammer(UnitRecord& unit) {
  using enum ImageId;
  // A buffer of 128 bytes still takes the normal programmer, 129 the large one.
  bool large = unit.buffersize > 128;
  bool c4 = unit.bootversion == 4;
  switch (unit.mcu) {
    // This MCU and the LPC4078 have one pair per size whatever the unit type, so even a test jig
    // gets an image.
    case mcuLPC2478:
      SelectFromChoice(unit, large ? ProgrammerChoice{fp_RD5_LPC2478_LARGE_C3, fp_RD5_LPC2478_LARGE_C4,
                                                      "-- selected flash programmer for RD5 LPC2478 LARGE ", false}
                                   : ProgrammerChoice{fp_RD5_LPC2478_C3, fp_RD5_LPC2478_C4,
                                                      "-- selected flash programmer for RD5 LPC2478 ", false});
      return;
    case mcuLPC4078:
      SelectFromChoice(unit, large ? ProgrammerChoice{fp_RT5_LPC4078_LARGE_C3, fp_RT5_LPC4078_LARGE_C4,
                                                      "-- selected flash programmer for RT5 LPC4078 LARGE ", false}
                                   : ProgrammerChoice{fp_RT5_LPC4078_C3, fp_RT5_LPC4078_C4,
                                                      "-- selected flash programmer for RT5 LPC4078 ", false});
      return;
    case mcuLPC1768:
      if (unit.unittype == unitTypeTransmitter) {
        SelectFromChoice(unit, large ? ProgrammerChoice{fp_RT5_LPC1768_LARGE_C3, fp_RT5_LPC1768_LARGE_C4,
                                                        "-- selected flash programmer for RT5 LPC1768 LARGE ", true}
                                     : ProgrammerChoice{fp_RT5_LPC1768_C3, fp_RT5_LPC1768_C4,
                                                        "-- selected flash programmer for RT5 LPC1768 ", false});
      } else if (unit.unittype == unitTypeIOUnit) {
        SelectFromChoice(unit, large ? ProgrammerChoice{fp_RR5_LPC1768_LARGE_C3, fp_RR5_LPC1768_LARGE_C4,
                                                        "-- selected flash programmer for RR5 LPC1768 LARGE ", true}
                                     : ProgrammerChoice{fp_RR5_LPC1768_C3, fp_RR5_LPC1768_C4,
                                                        "-- selected flash programmer for RR5 LPC1768 ", false});
      } else if (large) {
        // Four numbers tell size and version apart: a 256-byte buffer with version 4 gives L1006,
        // a 128-byte buffer with version 3 gives L960.
        UnsupportedUnit(c4 ? 1006 : 947);
      } else {
        UnsupportedUnit(c4 ? 1019 : 960);
      }
      return;
    case mcuLPC4337:
      if (unit.unittype == unitTypeDisplay) {
        SelectFromChoice(unit, large ? ProgrammerChoice{fp_RD6_LPC4337_LARGE_C3, fp_RD6_LPC4337_LARGE_C4,
                                                        "-- selected flash programmer for RD6 LPC4337 LARGE ", false}
                                     : ProgrammerChoice{fp_RD6_LPC4337_C3, fp_RD6_LPC4337_C4,
                                                        "-- selected flash programmer for RD6 LPC4337 ", false});
      } else if (unit.unittype == unitTypeTransmitter) {
        // The large image reports itself with the normal image's line.
        SelectFromChoice(unit, large ? ProgrammerChoice{fp_RT7_LPC4337_LARGE_C3, fp_RT7_LPC4337_LARGE_C4,
                                                        "-- selected flash programmer for RT7 LPC4337 ", false}
                                     : ProgrammerChoice{fp_RT7_LPC4337_C3, fp_RT7_LPC4337_C4,
                                                        "-- selected flash programmer for RT7 LPC4337 ", false});
      } else {
        FatalError(DynamicString::Literal("Unknown unit type (MCU LPC4337)"));
      }
      return;
    case mcuLPC4357:
      // The type is tested before the choice, so a unit that is no display ends here with the slot
      // untouched.
      if (unit.unittype != unitTypeDisplay) {
        FatalError(DynamicString::Literal("Unknown unit type (MCU LPC4357)"));
      }
      SelectFromChoice(unit, large ? ProgrammerChoice{fp_RD5_LPC4357_LARGE_C3, fp_RD5_LPC4357_LARGE_C4,
                                                      "-- selected flash programmer for RD5 LPC4357 LARGE ", false}
                                   : ProgrammerChoice{fp_RD5_LPC4357_C3, fp_RD5_LPC4357_C4,
                                                      "-- selected flash programmer for RD5 LPC4357 ", false});
      return;
    // Leaves the slot as it was; SelectFlashProgrammer then stops if it is empty.
    default:
      return;
  }
}

}  // namespace

// An MCU that is neither H8S2145 nor LPC passes both branches without a version check and depends
// on the final test of the slot. The result can only be true, since failures do not return.
bool SelectFlashProgrammer(UnitRecord& unit) {
  if (unit.mcu == mcuH8S2145) {
    // The accepted versions differ by family: 2 and 3 here, 3 and 4 for LPC units.
    if (unit.bootversion != 2 && unit.bootversion != 3) UnsupportedBootLoaderVersion();
    bool c3 = unit.bootversion == 3;
    unit.flashprogrammer = Image(c3 ? ImageId::fp_H8S2145_C3 : ImageId::fp_H8S2145_C2);
    WriteText(Debug, c3 ? "-- selected flash programmer for H8S2145 C3\r\n"
                        : "-- selected flash programmer for H8S2145 C2\r\n");
    if (unit.unittype == unitTypeTransmitter) {
      unit.stringsprogrammer = Image(c3 ? ImageId::lsp_H8S2145_C3 : ImageId::lsp_H8S2145_C2);
      WriteText(Debug, c3 ? "-- selected language strings programmer for H8S2145 C3\r\n"
                          : "-- selected language strings programmer for H8S2145 C2\r\n");
    }
  } else if (IsLpcMcu(unit.mcu)) {
    // Comes before the test software check, so a tester with version 2 is refused even when its
    // slot is filled.
    if (unit.bootversion != 3 && unit.bootversion != 4) UnsupportedBootLoaderVersion();
    if (HasTestSoftware(unit)) {
      // The boot tool's programmer was put in the slot by the caller.
      WriteText(Debug, "-- needs flash programmer for TESTER\r\n");
    } else {
      SelectLpcFlashProgrammer(unit);
    }
  }
  // Catches both an MCU without a programmer and a tester whose caller left the slot empty.
  if (unit.flashprogrammer.IsEmpty()) {
    FatalError(DynamicString::Literal("Cannot find a flash programmer for unit"));
  }
  return true;
}

bool SelectBootLoader(UnitRecord& unit) {
  if (!IsLpcMcu(unit.mcu)) return false;
  // Relies on the numeric order of the mcu constants: LPC4337 and LPC4357 get 512, the LPC MCUs
  // numbered below them 256. A new constant has to fit this order.
  unit.blocksize = unit.mcu >= mcuLPC4337 ? 512 : 256;
  // Written for both cases, so a value left from an earlier selection does not survive.
  unit.backupfields = !HasTestSoftware(unit);
  using enum ImageId;
  // The boot loader version plays no part here: each supported MCU and unit type has a single
  // image, with no C3 and C4 forms.
  switch (unit.mcu) {
    case mcuLPC2478:
      unit.bootloaderimage = Image(bl_LPC2478);
      break;
    case mcuLPC4078:
      unit.bootloaderimage = Image(bl_LPC4078);
      break;
    case mcuLPC1768:
      if (unit.unittype == unitTypeTransmitter) {
        unit.bootloaderimage = Image(bl_RT5_LPC1768);
      } else if (unit.unittype == unitTypeIOUnit) {
        unit.bootloaderimage = Image(bl_RR5_LPC1768);
      } else {
        // Does not return, so the break below is not reached and no empty image slot is handed
        // back.
        UnsupportedUnit(1464);
      }
      break;
    case mcuLPC4337:
      if (unit.unittype == unitTypeDisplay) {
        unit.bootloaderimage = Image(bl_RD6_LPC4337);
      } else if (unit.unittype == unitTypeTransmitter) {
        unit.bootloaderimage = Image(bl_RT7_LPC4337);
      } else {
        UnsupportedUnit(1476);
      }
      break;
    // Takes whatever LPC MCU has no case above. One newly added to IsLpcMcu would land here and,
    // as a display, receive the LPC4357 image.
    default:  // mcuLPC4357
      if (unit.unittype != unitTypeDisplay) UnsupportedUnit(1487);
      unit.bootloaderimage = Image(bl_RD5_LPC4357);
      break;
  }
  return true;
}

bool SelectUnitSoftware(UnitRecord& unit) {
  // Silent mode suppresses the report line only; the search below is the same.
  if (!Settings().silentMode) {
    switch (unit.unittype) {
      case unitTypeDisplay:
        WriteText(Debug, "-- selected unit is a Display\r\n");
        break;
      case unitTypeTransmitter:
        WriteText(Debug, "-- selected unit is a Transmitter\r\n");
        break;
      case unitTypeIOUnit:
        WriteText(Debug, "-- selected unit is a IOUnit\r\n");
        break;
      default:
        break;
    }
  }
  struct SoftwareRow {
    uint8_t unittype;
    uint8_t mcu;
    ImageId image;
  };
  using enum ImageId;
  // Each pair of type and MCU appears once, so the first match is the only one. A pair that is
  // absent, such as a display with an LPC1768, leaves softwareimage untouched for the check below.
  static const SoftwareRow rows[] = {
      {unitTypeDisplay, mcuLPC2478, sw_RD5_LPC2478},     {unitTypeDisplay, mcuLPC4337, sw_RD6_LPC4337},
      {unitTypeDisplay, mcuLPC4357, sw_RD5_LPC4357},     {unitTypeTransmitter, mcuLPC4078, sw_RT5_LPC4078},
      {unitTypeTransmitter, mcuLPC1768, sw_RT5_LPC1768}, {unitTypeTransmitter, mcuLPC4337, sw_RT7_LPC4337},
      {unitTypeIOUnit, mcuLPC1768, sw_RR5_LPC1768},
  };
  for (const SoftwareRow& row : rows) {
    if (row.unittype == unit.unittype && row.mcu == unit.mcu) {
      unit.softwareimage = Image(row.image);
      break;
    }
  }
  if (unit.softwareimage.IsEmpty()) {
    FatalError(DynamicString::Literal("No new software can be found for this unit"));
  }
  return true;
}
