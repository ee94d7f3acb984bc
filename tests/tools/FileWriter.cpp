// A test driver of the unit file system: it opens a port, takes the unit at
// the given address to run its software, and runs the file operations named
// on its command line one after the other, one result line each. The
// end-to-end tests and the file-write benchmark run it against the unit
// simulator.
//
//   quillon-filewriter --port N --baud R [--address A] [--h-form] [--verify]
//                      [--debug] [--detail] COMMAND...
//
//   write DRIVE FILE SIZE       a patterned file, with its CRC in the properties
//   differs DRIVE FILE SIZE     whether that file would have to be written
//   resources SET               every file of a catalogue set that differs
//   container [update]          the RD6 resource container
//   update DRIVE FILE IMAGE KIND  a catalogue image as an update file
//   spoiled DRIVE FILE IMAGE    the same with an update checksum one bit off
//   fields BYTE                 manufacturing fields of 40 times BYTE, as the update file
//   checkfields BYTE            whether the unit's fields are 40 times BYTE
//   reset                       restart the unit and wait for it
//   identity                    the software version, release, checksum, CRC
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/BackupFields.h"
#include "firmware/FirmwareCatalogue.h"
#include "packet/LinkSpeed.h"
#include "packet/PacketLink.h"
#include "rpc/UnitControl.h"
#include "runtime/FatalError.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Settings.h"
#include "serial/CommLink.h"
#include "unit/Connection.h"
#include "unit/UnitInfo.h"
#include "unit/UnitRecord.h"
#include "unitfs/FileChecksums.h"
#include "unitfs/FileUpdate.h"
#include "unitfs/ResourceContainer.h"

namespace {

constexpr int kRestartWaitMs = 60000;
constexpr int kRestartPollMs = 200;

std::vector<uint8_t> Pattern(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 256 + 1);
  return bytes;
}

bool WriteWithoutCrc(UnitRecord& unit, uint8_t drive, uint16_t fileNumber, const uint8_t* bytes,
                     uint32_t length) {
  return UpdateUnitFile(unit, drive, fileNumber, bytes, length, false);
}

long Number(const std::vector<std::string>& words, size_t at) {
  if (at >= words.size()) {
    std::printf("missing argument\n");
    std::exit(2);
  }
  return std::strtol(words[at].c_str(), nullptr, 0);
}

// Runs the command at words[at]; the index of the next one, or 0 when it failed.
size_t RunCommand(UnitRecord& unit, const std::vector<std::string>& w, size_t at) {
  const std::string& c = w[at];
  if (c == "write" || c == "differs") {
    const auto drive = static_cast<uint8_t>(Number(w, at + 1));
    const auto file = static_cast<uint16_t>(Number(w, at + 2));
    const std::vector<uint8_t> bytes = Pattern(static_cast<uint32_t>(Number(w, at + 3)));
    const auto size = static_cast<uint32_t>(bytes.size());
    bool ok = true;
    if (c == "write") {
      ok = UpdateUnitFile(unit, drive, file, bytes.data(), size, true);
      std::printf("write %s\n", ok ? "ok" : "failed");
    } else {
      std::printf("differs %s\n",
                  FileDiffers(unit, drive, file, bytes.data(), size, true) ? "yes" : "no");
    }
    return ok ? at + 4 : 0;
  }
  if (c == "resources") {
    const ResourceSet* set = FindResourceSet(at + 1 < w.size() ? w[at + 1].c_str() : "");
    if (!set) return 0;
    for (int i = 0; i < set->count; ++i) {
      const ResourceFile& f = set->files[i];
      bool written = false;
      if (FileDiffers(unit, kResourceDrive, f.fileNumber, f.image.bytes, f.image.length, true)) {
        if (!UpdateUnitFile(unit, kResourceDrive, f.fileNumber, f.image.bytes, f.image.length,
                            true))
          return 0;
        written = true;
      }
      std::printf("%s %04X %s\n", set->name, f.fileNumber, written ? "written" : "up to date");
    }
    return at + 2;
  }
  if (c == "container") {
    const bool updateForm = at + 1 < w.size() && w[at + 1] == "update";
    const ContainerWrite outcome = BuildResourceContainer(unit, updateForm);
    std::printf("container %s\n", outcome == ContainerWrite::kWritten    ? "written"
                                   : outcome == ContainerWrite::kUpToDate ? "up to date"
                                                                         : "failed");
    if (outcome == ContainerWrite::kFailed || outcome == ContainerWrite::kTooLarge) return 0;
    return at + (updateForm ? 2 : 1);
  }
  if (c == "update") {
    const auto drive = static_cast<uint8_t>(Number(w, at + 1));
    const auto file = static_cast<uint16_t>(Number(w, at + 2));
    const CatalogueEntry* image = FindCatalogueImage(at + 3 < w.size() ? w[at + 3].c_str() : "");
    if (!image) return 0;
    const bool ok = SendUpdateFile(unit, drive, file, image->image.bytes, image->image.length,
                                   static_cast<int>(Number(w, at + 4)));
    std::printf("update %s\n", ok ? "ok" : "failed");
    return ok ? at + 5 : 0;
  }
  if (c == "spoiled") {
    const auto drive = static_cast<uint8_t>(Number(w, at + 1));
    const auto file = static_cast<uint16_t>(Number(w, at + 2));
    const CatalogueEntry* image = FindCatalogueImage(at + 3 < w.size() ? w[at + 3].c_str() : "");
    if (!image) return 0;
    std::vector<uint8_t> bytes(image->image.bytes, image->image.bytes + image->image.length);
    const uint32_t sum = UpdateChecksum(bytes.data(), bytes.size()) ^ 1;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(sum >> shift));
    const bool ok = UpdateUnitFile(unit, drive, file, bytes.data(),
                                   static_cast<uint32_t>(bytes.size()), false);
    std::printf("spoiled %s\n", ok ? "ok" : "failed");
    return ok ? at + 4 : 0;
  }
  if (c == "fields" || c == "checkfields") {
    ManufacturingFields fields;
    std::memset(fields.bytes, static_cast<int>(Number(w, at + 1)), sizeof fields.bytes);
    if (c == "fields") {
      const bool ok = SendManufacturingFieldsFile(unit, fields, WriteWithoutCrc);
      std::printf("fields %s\n", ok ? "ok" : "failed");
      return ok ? at + 2 : 0;
    }
    bool differ = false;
    if (!CheckManufacturingFields(unit, fields, differ)) return 0;
    std::printf("fields %s\n", differ ? "differ" : "equal");
    return at + 2;
  }
  if (c == "reset") {
    if (!Reset(unit)) return 0;
    // Back once it answers again: applying update files takes the unit a while.
    for (int waited = 0; !ReadBasicInfo(unit, unit.unitid); waited += kRestartPollMs) {
      if (waited >= kRestartWaitMs) return 0;
      SleepMs(kRestartPollMs);
    }
    unit.mode = modeVarselSoftware;
    std::printf("reset ok\n");
    return at + 1;
  }
  if (c == "identity") {
    if (!ReadAdvancedInfo(unit)) return 0;
    std::printf("identity %d r%d checksum %08X crc %04X\n", unit.softwareversion,
                unit.softwarerelease, unit.checksum, unit.crc);
    return at + 1;
  }
  std::printf("unknown command %s\n", c.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Result lines and the program's own console lines in their order: both
  // go through the same unbuffered stream, the console's lines unheld.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  RunModuleInitialisers();
  SetConsoleWriter([](const uint8_t* bytes, int count) {
    std::fwrite(bytes, 1, size_t(count), stdout);
  });
  int port = 0;
  int baud = 19200;
  int address = kSearchUnitAddress;
  bool hForm = false;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--baud" && i + 1 < argc) {
      baud = std::atoi(argv[++i]);
    } else if (a == "--address" && i + 1 < argc) {
      address = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
    } else if (a == "--h-form") {
      hForm = true;
    } else if (a == "--verify") {
      Settings().verifyMode = true;
    } else if (a == "--debug") {
      Settings().debugMode = true;
    } else if (a == "--detail") {
      Settings().debugMode = true;
      Settings().detailMode = true;
    } else {
      commands.push_back(a);
    }
  }
  Comm().portNumber = port;
  Comm().baudRate = baud;
  if (!OpenCommLink()) {
    std::printf("cannot open COM%d\n", port);
    return 2;
  }
  // The reply time-out the program uses at the programming rates.
  Comm().recvTimeoutMs = mediumTimeoutMs;
  FatalCleanupSteps().closeCommLink = CloseCommLink;
  UnitRecord& unit = TargetUnit();
  unit.mode = modeVarselSoftware;
  unit.unitid = static_cast<uint8_t>(address);
  // The extended write form needs software after 6.03 in the connected unit.
  unit.softwareversion = static_cast<int16_t>(hForm ? 609 : 603);
  Connection().softwareAfter603 = hForm;
  int status = 0;
  for (size_t at = 0; at < commands.size();) {
    const size_t next = RunCommand(unit, commands, at);
    if (next == 0) {
      std::printf("%s failed\n", commands[at].c_str());
      status = 1;
      break;
    }
    at = next;
  }
  std::fflush(stdout);
  CloseCommLink();
  return status;
}
