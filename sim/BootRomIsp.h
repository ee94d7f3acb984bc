// The commands an LPC boot ROM takes once its handshake is done, as far as
// the boot tool needs them to give a blank chip its boot loader: the
// crystal line, echo, unlock, part identification, write to RAM, copy RAM
// to flash, and go. Answers are the ROM's return codes as text lines.
#pragma once

#include <cstdint>
#include <string>

#include "sim/Unit.h"

namespace sim {

// The part identification numbers the model answers, by MCU code.
struct IspPart {
  uint8_t mcu;
  uint32_t partId;
};
inline constexpr IspPart kIspParts[] = {
    {3, 0x1701FF35},  // LPC2478
    {4, 0x47193F47},  // LPC4078
    {5, 0x26013F37},  // LPC1768
    {6, 0xA001CA30},  // LPC4337
    {7, 0xA000CA30},  // LPC4357
};
// The RAM address writes go to, and the most bytes one write may carry.
constexpr uint32_t kIspRamAddress = 0x10000200;
constexpr uint32_t kIspMaxWrite = 8192;

// Return codes.
constexpr int kIspSuccess = 0;
constexpr int kIspInvalidCommand = 1;
constexpr int kIspCountError = 6;
constexpr int kIspParamError = 19;
constexpr int kIspLocked = 25;

struct IspAnswer {
  std::string text;
  bool startBootLoader = false;  // the chip runs the boot loader it was given
};

// One command line (without its CR LF). A write leaves unit.isp.dataLeft
// bytes to be taken as data with TakeIspData.
IspAnswer HandleIspCommand(Unit& unit, const std::string& line);
void TakeIspData(Unit& unit, uint8_t byte);

}  // namespace sim
