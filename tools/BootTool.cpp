// quillon-boottool: a stand-in for the product family's boot tool, for the
// simulator and the tests. It knows two command lines:
//
//   COM<n> -l [-s] [-d|-dd] [-y]
//       gives the blank chip on COM<n> its boot loader through the MCU's
//       serial boot ROM: the handshake, then write, copy and go commands;
//   -g<file>;mcu=M,bootversion=V,bootflags=BB,unitflags=UU,cardnumber=CCCC,buffersize=S
//       writes the flash programmer for the unit described into <file>.
//
// Exit codes: 0 done, 1 bad arguments, 2 port not opened, 3 the boot ROM did
// not answer or refused a command, 4 no image for the unit or the file not
// written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "firmware/FirmwareCatalogue.h"
#include "firmware/ImageSelection.h"
#include "firmware/LoadImage.h"
#include "runtime/Input.h"
#include "serial/CommPort.h"
#include "sim/BootRomIsp.h"
#include "unit/UnitRecord.h"

namespace {

// Turns the command line into either a serial session or a file write, and returns the matching
// exit code. The serial path opens the port, synchronises with the boot ROM, turns its echo off,
// reads the part id, picks a boot loader by MCU and sends it record by record through RAM before
// starting it. Received bytes wait in Rom::heard until Lines takes them, so a command must collect
// its whole answer before the next one is sent. The file path needs no port: it fills a UnitRecord
// from the key=value fields and writes the image that SelectFlashProgrammer leaves in it.
constexpr int kBadArguments = 1;
constexpr int kNoPort = 2;
constexpr int kRomFailed = 3;
constexpr int kNoImage = 4;
constexpr int32_t kRomRate = 115200;
constexpr int kAnswerWaitMs = 1000;

// Silences Say only. Trace does not look at it, so -s together with -d still prints the dialogue,
// and argument errors still reach stderr.
bool quiet = false;
bool verbose = false;

void Say(const std::string& text) {
  if (!quiet) std::printf("boot tool: %s\n", text.c_str());
}

void Trace(const std::string& text) {
  if (verbose) std::printf("boot tool: %s\n", text.c_str());
}

struct Rom {
  CommPort port;
  std::string heard;  // what came and was not taken yet
};

// Succeeds only when the full count was written and the flush worked. Record data goes through
// this overload directly, which keeps binary bytes out of the trace.
bool Send(Rom& rom, const void* bytes, int count) {
  return WriteCommPortOverlapped(rom.port, static_cast<const uint8_t*>(bytes), count) == count &&
         FlushCommPortOverlapped(rom.port);
}

bool Send(Rom& rom, const std::string& text) {
  Trace("> " + text.substr(0, text.find('\r')));
  return Send(rom, text.data(), static_cast<int>(text.size()));
}

// Waits until what came holds `lines` complete lines; takes them.
bool Lines(Rom& rom, int lines, std::string& out) {
  // The limit covers the whole wait, not the gap between bytes, so a slow trickle of input does
  // not extend it.
  const uint32_t start = TickCount();
  for (;;) {
    int found = 0;
    size_t end = 0;
    // Finds the end of the last wanted line. With "0\r\n4" and one line wanted, end is 3: "0\r\n"
    // is taken and "4" stays for the next call. With two wanted, nothing is taken yet.
    for (size_t at = rom.heard.find("\r\n"); at != std::string::npos && found < lines;
         at = rom.heard.find("\r\n", at + 2)) {
      ++found;
      end = at + 2;
    }
    if (found == lines) {
      out = rom.heard.substr(0, end);
      rom.heard.erase(0, end);
      Trace("< " + out.substr(0, out.size() - 2));
      return true;
    }
    // Checked after the scan, so bytes from the last read still count. The unsigned difference
    // survives a wrap of the tick counter: start 0xFFFFFFF0 and now 0x10 give 32.
    if (TickCount() - start > static_cast<uint32_t>(kAnswerWaitMs)) return false;
    uint8_t buffer[256];
    const int n = ReadCommPortOverlapped(rom.port, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) SleepMs(2);
    rom.heard.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
}

// A command with echo off: its return code line, and `more` lines after it.
bool Command(Rom& rom, const std::string& command, int more, std::string* after = nullptr) {
  std::string answer;
  if (!Send(rom, command + "\r\n") || !Lines(rom, 1 + more, answer)) return false;
  // Comparing the line end as well makes only the exact code 0 pass; an answer such as "01" is
  // refused.
  if (answer.compare(0, 3, "0\r\n") != 0) {
    Say("the boot ROM refused \"" + command + "\": " + answer.substr(0, answer.find('\r')));
    return false;
  }
  if (after != nullptr) *after = answer.substr(3);
  return true;
}

// Tries up to three times to synchronise, then confirms each setting in turn. While echo is on, an
// answer is two lines, the echoed text and the reply, and even "A 0" is still echoed. Command
// expects no echo, so it may be used only after this has returned true.
bool Handshake(Rom& rom) {
  std::string answer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Leftovers of a failed attempt must go, both here and in the port, or the exact comparison
    // with "Synchronized" would see them in front of the answer.
    rom.heard.clear();
    // A line left open by an earlier talker ends first.
    if (attempt > 0 && !Send(rom, "\r\n")) return false;
    SleepMs(50);
    PurgeCommPort(rom.port);
    if (Send(rom, "?") && Lines(rom, 1, answer) && answer == "Synchronized\r\n") break;
    if (attempt == 2) return false;
  }
  // The ROM echoes until it is told not to.
  return Send(rom, "Synchronized\r\n") && Lines(rom, 2, answer) &&
         answer == "Synchronized\r\nOK\r\n" && Send(rom, "12000\r\n") && Lines(rom, 2, answer) &&
         answer == "12000\r\nOK\r\n" && Send(rom, "A 0\r\n") && Lines(rom, 2, answer) &&
         answer == "A 0\r\n0\r\n";
}

// Returns the first match, as a pointer into the catalogue, or nullptr when no boot loader fits.
const CatalogueEntry* BootLoaderFor(uint8_t mcu) {
  for (int i = 0; i < CatalogueImageCount(); ++i) {
    const CatalogueEntry& entry = CatalogueImageAt(i);
    if (entry.role == roleBootLoader && entry.mcu == mcu) return &entry;
  }
  return nullptr;
}

int ProgramBlankChip(int portNumber) {
  Rom rom;
  if (!OpenCommPortOverlapped(rom.port, portNumber, kRomRate, 1, false, false, false, 5)) {
    Say("cannot open COM" + std::to_string(portNumber));
    return kNoPort;
  }
  std::string partText;
  if (!Handshake(rom) || !Command(rom, "U 23130", 0) || !Command(rom, "J", 1, &partText)) {
    Say("no answer from the boot ROM");
    CloseCommPortOverlapped(rom.port);
    return kRomFailed;
  }
  // The text still ends in "\r\n"; strtoul stops there, and yields 0 if there are no digits.
  const uint32_t partId = static_cast<uint32_t>(std::strtoul(partText.c_str(), nullptr, 10));
  // Stays 0 when the table does not list the part; the loader lookup then decides whether to go
  // on.
  uint8_t mcu = 0;
  for (const sim::IspPart& part : sim::kIspParts) {
    if (part.partId == partId) mcu = part.mcu;
  }
  const CatalogueEntry* loader = BootLoaderFor(mcu);
  if (loader == nullptr) {
    Say("no boot loader for part " + std::to_string(partId));
    CloseCommPortOverlapped(rom.port);
    return kNoImage;
  }
  LoadImageReader reader;
  LoadRecord record;
  bool ok = BeginLoadImage(reader, loader->image.bytes, loader->image.length, nullptr);
  uint32_t written = 0;
  while (ok) {
    const LoadStep step = NextLoadRecord(reader, &record);
    if (step != LoadStep::kRecord) {
      // Only a proper end of the image counts as success; any other step stops the loop and
      // prevents the start command.
      ok = step == LoadStep::kEnd;
      break;
    }
    const std::string count = std::to_string(record.count);
    const std::string ram = std::to_string(sim::kIspRamAddress);
    // The ROM must accept W before the raw bytes follow, and C then copies them from RAM to their
    // address, given in decimal. Sixteen bytes for 0x400 end with "C 1024 <ram> 16". All records
    // share one RAM buffer, so each copy must be acknowledged before the next write.
    ok = record.count <= sim::kIspMaxWrite && Command(rom, "W " + ram + " " + count, 0) &&
         Send(rom, record.bytes, record.count) &&
         Command(rom, "C " + std::to_string(record.address) + " " + ram + " " + count, 0);
    written += record.count;
  }
  // Skipped after any failure, so a partly written loader is not started.
  ok = ok && Command(rom, "G 0 T", 0);
  CloseCommPortOverlapped(rom.port);
  if (!ok) return kRomFailed;
  Say("boot loader " + std::string(loader->name) + " written (" + std::to_string(written) +
      " bytes)");
  return 0;
}

// "k=v,k=v" after the ";" of the -g argument.
std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  // In "a=1,b=2" the first comma is at 3, so the next field starts at 4. The last field sets at
  // past the end, which stops the loop. Fields without "=" are dropped, and a repeated key keeps
  // its last value.
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string field = text.substr(at, end - at);
    const size_t equals = field.find('=');
    if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
    at = end + 1;
  }
  return fields;
}

int WriteFlashProgrammer(const std::string& argument) {
  const size_t semicolon = argument.find(';');
  if (semicolon == std::string::npos || semicolon == 0) return kBadArguments;
  const std::string file = argument.substr(0, semicolon);
  auto fields = Fields(argument.substr(semicolon + 1));
  // Tests presence only: a key with an empty value passes and is read as 0.
  for (const char* key : {"mcu", "bootversion", "bootflags", "unitflags", "cardnumber", "buffersize"}) {
    if (fields.count(key) == 0) return kBadArguments;
  }
  UnitRecord unit;
  // The MCU, boot version and buffer size are decimal; both flag fields and the card number are
  // hex, so bootflags=10 means 16.
  unit.mcu = static_cast<uint8_t>(std::strtoul(fields["mcu"].c_str(), nullptr, 10));
  unit.bootversion = static_cast<uint8_t>(std::strtoul(fields["bootversion"].c_str(), nullptr, 10));
  // The programmer a unit with test software needs is the one it would get
  // without it.
  const uint8_t testBits = bootTestSoftware | bootJtagActive;
  unit.bootflags = static_cast<uint8_t>(std::strtoul(fields["bootflags"].c_str(), nullptr, 16)) &
                   uint8_t(~testBits);
  unit.unitflags = static_cast<uint8_t>(std::strtoul(fields["unitflags"].c_str(), nullptr, 16)) &
                   uint8_t(~testBits);
  unit.cardnumber = static_cast<uint16_t>(std::strtoul(fields["cardnumber"].c_str(), nullptr, 16));
  unit.buffersize = static_cast<int32_t>(std::strtol(fields["buffersize"].c_str(), nullptr, 10));
  const CardEntry* card = FindCard(unit.cardnumber);
  if (card == nullptr) {
    Say("unknown card " + fields["cardnumber"]);
    return kNoImage;
  }
  unit.unittype = card->unittype;
  SelectFlashProgrammer(unit);
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    Say("cannot create " + file);
    return kNoImage;
  }
  const size_t length = unit.flashprogrammer.length;
  const bool written = std::fwrite(unit.flashprogrammer.bytes, 1, length, out) == length;
  // fclose comes first so that the file is closed even after a short write; it can also report
  // buffered data that failed to reach the disk.
  if (std::fclose(out) != 0 || !written) {
    Say("cannot write " + file);
    return kNoImage;
  }
  Say("flash programmer written to " + file + " (" + std::to_string(length) + " bytes)");
  return 0;
}

// Answers 0 for anything that is not a port, which includes COM0 and mixed case such as "Com3".
// "COM12" gives 12.
int PortNumber(const char* word) {
  if (std::strncmp(word, "COM", 3) != 0 && std::strncmp(word, "com", 3) != 0) return 0;
  const char* digits = word + 3;
  if (*digits == '\0') return 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
  }
  return std::atoi(digits);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool bootLoader = false;
  std::string programmer;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-l") {
      bootLoader = true;
    } else if (word == "-s") {
      quiet = true;
    } else if (word == "-d" || word == "-dd") {
      verbose = true;
    } else if (word == "-y") {
      // Accepted without effect, so that it is not reported as unknown.
      continue;
    } else if (word.compare(0, 2, "-g") == 0) {
      programmer = word.substr(2);
    } else if (PortNumber(argv[i]) > 0) {
      port = PortNumber(argv[i]);
    } else {
      std::fprintf(stderr, "boot tool: unknown argument %s\n", argv[i]);
      return kBadArguments;
    }
  }
  // Acts only after all arguments are read, so -s or -d may come last. Naming a port together with
  // -g matches neither job and ends in the usage text.
  if (!programmer.empty() && port == 0) return WriteFlashProgrammer(programmer);
  if (bootLoader && port > 0 && programmer.empty()) return ProgramBlankChip(port);
  std::fprintf(stderr, "usage: %s COM<n> -l [-s] | -g<file>;mcu=...\n", argv[0]);
  return kBadArguments;
}
