/*
 * Answers a boot ROM's text commands one line at a time, with the progress kept in the unit's isp
 * state. The first accepted line is a bare number; later ones are a letter with decimal arguments.
 * Loading a chip takes an unlock, a W that announces data, the data bytes going to RAM through
 * TakeIspData, a C that copies them to flash, and a G to start.
 */
#include "sim/BootRomIsp.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace sim {

namespace {

std::string Code(int code) { return std::to_string(code) + "\r\n"; }

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The command letter and its decimal arguments; false when an argument is
// not a number.
bool SplitCommand(const std::string& line, char& letter, std::vector<uint32_t>& args) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word.size() != 1) return false;
  letter = word[0];
  while (in >> word) {
    // Signs and hex prefixes fail here, so an argument such as 0x200 or -1 makes the whole line a
    // parameter error.
    if (AllDigits(word)) {
      args.push_back(static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 10)));
    } else if (word.size() == 1 && letter == 'G') {
      continue;  // the ARM/Thumb mode letter
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

IspAnswer HandleIspCommand(Unit& unit, const std::string& line) {
  IspState& isp = unit.isp;
  if (!isp.frequencySet) {
    // Anything but digits is refused and the state stays put, so the number can be sent again; its
    // value is not kept.
    if (!AllDigits(line)) return {Code(kIspInvalidCommand)};
    isp.frequencySet = true;
    return {"OK\r\n"};
  }
  char letter = 0;
  std::vector<uint32_t> args;
  if (!SplitCommand(line, letter, args)) return {Code(kIspParamError)};
  switch (letter) {
    case 'A':
      if (args.size() != 1) return {Code(kIspParamError)};
      isp.echo = args[0] != 0;
      return {Code(kIspSuccess)};
    case 'U':
      if (args.size() != 1 || args[0] != 23130) return {Code(kIspParamError)};
      isp.unlocked = true;
      return {Code(kIspSuccess)};
    case 'J':
      for (const IspPart& part : kIspParts) {
        // The part number follows in decimal on a line of its own: MCU code 5 gives "0", then
        // "637615927".
        if (part.mcu == unit.id.mcu) return {Code(kIspSuccess) + std::to_string(part.partId) + "\r\n"};
      }
      return {Code(kIspInvalidCommand)};
    case 'W':
      if (args.size() != 2) return {Code(kIspParamError)};
      // The count is judged before the address, so a line with both wrong gets the count error.
      // 8192 passes, 8193 does not.
      if (args[1] == 0 || args[1] > kIspMaxWrite) return {Code(kIspCountError)};
      if (args[0] < kIspRamAddress) return {Code(kIspParamError)};
      isp.dataAddress = args[0];
      isp.dataLeft = args[1];
      return {Code(kIspSuccess)};
    case 'C': {
      if (args.size() != 3) return {Code(kIspParamError)};
      if (!isp.unlocked) return {Code(kIspLocked)};
      if (args[2] == 0 || args[2] > kIspMaxWrite) return {Code(kIspCountError)};
      // Arguments are flash destination, RAM source and count, in that order.
      const std::vector<uint8_t> bytes = unit.ram.Read(args[1], args[2]);
      unit.flash.Write(args[0], bytes.data(), bytes.size());
      return {Code(kIspSuccess)};
    }
    case 'G':
      if (args.size() != 1) return {Code(kIspParamError)};
      // Go succeeds even with blank flash; only the start flag tells whether there is something to
      // run.
      return {Code(kIspSuccess), unit.flash.WrittenBytes() > 0};
    default:
      return {Code(kIspInvalidCommand)};
  }
}

void TakeIspData(Unit& unit, uint8_t byte) {
  // Bytes beyond the announced count are dropped without touching RAM.
  if (unit.isp.dataLeft == 0) return;
  unit.ram.Write(unit.isp.dataAddress++, &byte, 1);
  --unit.isp.dataLeft;
}

}  // namespace sim
