// A unit held in its boot loader, served by the simulator through the
// in-process wire, and the program's link opened on it: the bench of the
// programming runs (download of the flash programmer, MCU flash, backup
// fields) in every transfer form.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "firmware/LoadImage.h"
#include "tests/wire/InProcessWire.h"
#include "unit/UnitRecord.h"

struct BenchUnit {
  uint16_t card = 648;
  uint8_t mcu = mcuLPC1768;
  uint8_t unittype = unitTypeTransmitter;
  uint8_t bootRelease = 23;
  uint16_t bufferSize = 128;
  uint32_t bootBaud = 115200;
  std::string extraScene;  // more lines for the unit
};

class ProgrammingBench {
 public:
  // Opens the link at the boot loader's rate; programmingRate is the rate
  // the transfers run at.
  ProgrammingBench(const BenchUnit& unit, uint32_t programmingRate, bool lineTime = false,
                   uint32_t seed = 1);
  ~ProgrammingBench();

  InProcessWire& Wire() { return *wire_; }
  sim::Unit& SimUnit() { return wire_->Unit(0); }
  UnitRecord& Record() { return unit_; }

  // The image's records as the unit's memory holds them: the first record
  // that differs, as "address: why", or "" when all are there.
  std::string MissingFromFlash(const FirmwareImage& image);
  std::string MissingFromRam(const FirmwareImage& image);
  // The codes of the requests the unit took, in order.
  std::vector<int> Codes() const;

 private:
  std::unique_ptr<InProcessWire> wire_;
  UnitRecord unit_;
};

// The records of an image, in order.
std::vector<LoadRecord> ImageRecords(const FirmwareImage& image);
