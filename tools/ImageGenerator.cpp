// quillon-imagegen: the build's image step.
//
//   quillon-imagegen generate <folder>       writes deterministic stand-in images
//   quillon-imagegen check <file> <maxRecord> checks one program image's layout
//   quillon-imagegen embed <folder> <out.cpp> checks a folder of images and writes
//                                            the source that links them in
//   quillon-imagegen carried <folder> <program> checks that the program holds the
//                                            bytes of every image of the folder
//
// A folder holds <name>.bin for every program image, <set>_<number>.bin
// (number in upper-case hex) for every resource file, and manifest.txt with
// one line "<name> <checksum> <crc>" (hex) per unit software image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "firmware/FirmwareCatalogue.h"
#include "firmware/ImageSums.h"
#include "firmware/LoadImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ProgramImageFacts {
  const char* name;
  ImageRole role;
  uint8_t mcu;
  uint32_t length;
};

const ProgramImageFacts programImages[] = {
#define QUILLON_GEN_IMAGE(name, role, mcu, length) {#name, role, mcu, length},
    QUILLON_PROGRAM_IMAGES(QUILLON_GEN_IMAGE)
#undef QUILLON_GEN_IMAGE
};

struct ResourceFileFacts {
  const char* set;
  uint16_t number;
  uint32_t length;
};

const ResourceFileFacts resourceFiles[] = {
#define QUILLON_GEN_FILE(set, number, length) {#set, number, length},
    QUILLON_RESOURCE_FILES(QUILLON_GEN_FILE)
#undef QUILLON_GEN_FILE
};

int Fail(const std::string& where, const std::string& fault) {
  std::fprintf(stderr, "quillon-imagegen: %s: %s\n", where.c_str(), fault.c_str());
  return 1;
}

std::string ResourceFileName(const ResourceFileFacts& file) {
  char number[8];
  std::snprintf(number, sizeof number, "%03X", unsigned{file.number});
  return std::string(file.set) + "_" + number + ".bin";
}

bool ReadFile(const std::string& path, Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const void* bytes, size_t count) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes, 1, count, f) == count;
  return std::fclose(f) == 0 && ok;
}

// ---- stand-in images -------------------------------------------------------

// Deterministic filler: a xorshift stream seeded from the image's name.
struct Filler {
  uint32_t state;
  explicit Filler(const std::string& seed) : state(0x9E3779B9u) {
    for (char c : seed) state = (state ^ static_cast<uint8_t>(c)) * 16777619u;
    if (state == 0) state = 1;
  }
  uint8_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<uint8_t>(state >> 24);
  }
};

struct Region {
  uint32_t start;
  uint32_t end;  // one past the last byte
};

// Where an image's records go in the unit. Flash programmers run from RAM;
// boot loaders sit in the low 16 KB of flash around the backup fields (which
// the write-back restores), their first record inside the first flash block;
// unit software follows from 16 KB up.
std::vector<Region> RegionsFor(ImageRole role, uint8_t mcu) {
  bool lpc43 = mcu == mcuLPC4337 || mcu == mcuLPC4357;
  switch (role) {
    case roleFlashProgrammer:
    case roleLargeFlashProgrammer:
    case roleStringsProgrammer:
      switch (mcu) {
        case mcuH8S2145: return {{0x00FFD080, 0x00FFF000}};
        case mcuLPC2478: return {{0x40000000, 0x40010000}};
        case mcuLPC4078: return {{0x10000000, 0x10010000}};
        case mcuLPC1768: return {{0x10000000, 0x10008000}};
        default: return {{0x10000000, 0x10008000}, {0x10080000, 0x1008A000}};
      }
    case roleBootLoader:
      if (lpc43) return {{0x1A000000, 0x1A000400}, {0x1A000600, 0x1A004000}};
      return {{0x00000000, 0x00000300}, {0x00000400, 0x00004000}};
    case roleUnitSoftware:
      if (lpc43) return {{0x1A004000, 0x1A080000}, {0x1B000000, 0x1B080000}};
      if (mcu == mcuLPC2478) return {{0x00004000, 0x0007E000}};
      return {{0x00004000, 0x00080000}};
  }
  return {};
}

struct PlannedRecord {
  uint32_t address;
  uint32_t count;
};

// Lays dataBytes into the regions in records of at most maxRecord bytes,
// each region filled from its start; empty when they do not fit.
std::vector<PlannedRecord> FillRegions(const std::vector<Region>& regions, uint32_t dataBytes,
                                       uint32_t maxRecord) {
  std::vector<PlannedRecord> records;
  uint32_t left = dataBytes;
  for (const Region& region : regions) {
    uint32_t address = region.start;
    while (left > 0 && address < region.end) {
      uint32_t count = std::min({maxRecord, left, region.end - address});
      records.push_back({address, count});
      address += count;
      left -= count;
    }
  }
  if (left > 0) records.clear();
  return records;
}

// Plans records so that header, records and end marker come to exactly the
// image's length: with n records there are length - 12 - 6n data bytes.
bool PlanRecords(const ProgramImageFacts& image, std::vector<PlannedRecord>& records) {
  std::vector<Region> regions = RegionsFor(image.role, image.mcu);
  uint32_t maxRecord = MaxRecordBytes(image.role);
  for (uint32_t n = 1; 12 + 7 * n <= image.length; ++n) {
    uint32_t dataBytes = image.length - 12 - kLoadRecordHeaderBytes * n;
    records = FillRegions(regions, dataBytes, maxRecord);
    if (records.empty() || records.size() > n) continue;
    // Fewer records than planned: split the longest until there are n.
    while (records.size() < n) {
      size_t longest = 0;
      for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].count > records[longest].count) longest = i;
      }
      if (records[longest].count < 2) return false;
      PlannedRecord& split = records[longest];
      uint32_t firstHalf = split.count / 2;
      PlannedRecord second{split.address + firstHalf, split.count - firstHalf};
      split.count = firstHalf;
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(longest) + 1, second);
    }
    return true;
  }
  return false;
}

void PutBigEndian(Bytes& out, uint32_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

Bytes BuildProgramImage(const ProgramImageFacts& image, const std::vector<PlannedRecord>& records) {
  Filler filler(image.name);
  uint32_t dataBytes = 0;
  for (const PlannedRecord& r : records) dataBytes += r.count;
  Bytes out;
  out.reserve(image.length);
  PutBigEndian(out, records.front().address, 4);  // entry address
  PutBigEndian(out, dataBytes, 4);                 // progress total
  for (const PlannedRecord& r : records) {
    PutBigEndian(out, r.address, 4);
    PutBigEndian(out, r.count, 2);
    for (uint32_t i = 0; i < r.count; ++i) out.push_back(filler.Next());
  }
  PutBigEndian(out, endMarker, 4);
  return out;
}

int Generate(const std::string& folder) {
  std::string manifest;
  for (const ProgramImageFacts& image : programImages) {
    std::vector<PlannedRecord> records;
    if (!PlanRecords(image, records)) return Fail(image.name, "cannot lay out the stand-in image");
    Bytes bytes = BuildProgramImage(image, records);
    if (bytes.size() != image.length) return Fail(image.name, "stand-in image has the wrong length");
    std::string path = folder + "/" + image.name + ".bin";
    if (!WriteFile(path, bytes.data(), bytes.size())) return Fail(path, "cannot write");
    if (image.role == roleUnitSoftware) {
      ImageSums sums;
      if (!ImageSumsOfSoftware(bytes.data(), bytes.size(), &sums)) {
        return Fail(image.name, "cannot sum the stand-in image");
      }
      char line[96];
      std::snprintf(line, sizeof line, "%s %08X %04X\n", image.name, sums.checksum,
                    unsigned{sums.crc});
      manifest += line;
    }
  }
  for (const ResourceFileFacts& file : resourceFiles) {
    std::string name = ResourceFileName(file);
    Filler filler(name);
    Bytes bytes(file.length);
    for (uint8_t& b : bytes) b = filler.Next();
    std::string path = folder + "/" + name;
    if (!WriteFile(path, bytes.data(), bytes.size())) return Fail(path, "cannot write");
  }
  // Written last: the build takes it as the sign that the folder is complete.
  std::string path = folder + "/manifest.txt";
  if (!WriteFile(path, manifest.data(), manifest.size())) return Fail(path, "cannot write");
  return 0;
}

// ---- checking and embedding ------------------------------------------------

struct Reported {
  uint32_t checksum;
  uint16_t crc;
};

bool ReadManifest(const std::string& path, std::map<std::string, Reported>& manifest,
                  std::string& fault) {
  Bytes bytes;
  if (!ReadFile(path, bytes)) {
    fault = "cannot be read";
    return false;
  }
  std::string text(bytes.begin(), bytes.end());
  size_t lineStart = 0;
  int lineNumber = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    char name[128];
    unsigned checksum = 0;
    unsigned crc = 0;
    char extra;
    if (std::sscanf(line.c_str(), "%127s %x %x %c", name, &checksum, &crc, &extra) != 3 ||
        crc > 0xFFFF) {
      fault = "line " + std::to_string(lineNumber) + " is not \"<name> <checksum> <crc>\"";
      return false;
    }
    manifest[name] = Reported{checksum, static_cast<uint16_t>(crc)};
  }
  return true;
}

std::string CheckProgramImage(const Bytes& bytes, uint32_t maxRecord) {
  if (bytes.size() > 0xFFFFFFFFu) return "larger than 4 GB";
  const char* fault =
      CheckLoadImage(bytes.data(), static_cast<uint32_t>(bytes.size()), maxRecord, nullptr);
  return fault != nullptr ? fault : "";
}

void AppendArray(std::string& out, const std::string& symbol, const Bytes& bytes) {
  // A string literal of octal escapes compiles far faster than a list of
  // integers; its terminating NUL is not counted in the image's length.
  out += "alignas(4) const unsigned char " + symbol + "[] =\n";
  if (bytes.empty()) out += "\"\"";
  char escape[8];
  for (size_t i = 0; i < bytes.size(); i += 64) {
    out += '"';
    for (size_t j = i; j < bytes.size() && j < i + 64; ++j) {
      std::snprintf(escape, sizeof escape, "\\%03o", unsigned{bytes[j]});
      out += escape;
    }
    out += "\"\n";
  }
  out += ";\n";
}

int Embed(const std::string& folder, const std::string& outputPath) {
  std::map<std::string, Reported> manifest;
  std::string manifestPath = folder + "/manifest.txt";
  std::string fault;
  if (!ReadManifest(manifestPath, manifest, fault)) return Fail(manifestPath, fault);

  std::string out =
      "// Generated by quillon-imagegen from the image folder. Do not edit.\n"
      "#include \"firmware/EmbeddedImages.h\"\n\nnamespace {\n";
  std::string programTable = "const EmbeddedImage embeddedProgramImages[] = {\n";
  std::string resourceTable = "const EmbeddedImage embeddedResourceFiles[] = {\n";
  char row[160];
  int index = 0;
  for (const ProgramImageFacts& image : programImages) {
    std::string path = folder + "/" + image.name + ".bin";
    Bytes bytes;
    if (!ReadFile(path, bytes)) return Fail(path, "missing or unreadable");
    fault = CheckProgramImage(bytes, MaxRecordBytes(image.role));
    if (!fault.empty()) return Fail(path, fault);
    Reported reported{0, 0};
    if (image.role == roleUnitSoftware) {
      auto found = manifest.find(image.name);
      if (found == manifest.end()) {
        return Fail(manifestPath, std::string("no reported checksum and CRC for ") + image.name);
      }
      reported = found->second;
    }
    std::string symbol = "program" + std::to_string(index++);
    AppendArray(out, symbol, bytes);
    std::snprintf(row, sizeof row, "    {%s, %zuu, 0x%08Xu, 0x%04X},  // %s\n", symbol.c_str(),
                  bytes.size(), reported.checksum, unsigned{reported.crc}, image.name);
    programTable += row;
  }
  index = 0;
  for (const ResourceFileFacts& file : resourceFiles) {
    std::string path = folder + "/" + ResourceFileName(file);
    Bytes bytes;
    if (!ReadFile(path, bytes)) return Fail(path, "missing or unreadable");
    if (bytes.empty()) return Fail(path, "empty");
    if (bytes.size() > 0xFFFFFFFFu) return Fail(path, "larger than 4 GB");
    std::string symbol = "resource" + std::to_string(index++);
    AppendArray(out, symbol, bytes);
    std::snprintf(row, sizeof row, "    {%s, %zuu, 0, 0},  // %s\n", symbol.c_str(), bytes.size(),
                  ResourceFileName(file).c_str());
    resourceTable += row;
  }
  out += "}  // namespace\n\n" + programTable + "};\n\n" + resourceTable + "};\n";
  // Replace the output only once everything checked out.
  std::string temporary = outputPath + ".tmp";
  if (!WriteFile(temporary, out.data(), out.size())) return Fail(temporary, "cannot write");
  std::remove(outputPath.c_str());
  if (std::rename(temporary.c_str(), outputPath.c_str()) != 0) {
    return Fail(outputPath, "cannot write");
  }
  return 0;
}

int Check(const std::string& path, const std::string& maxRecordText) {
  char* end = nullptr;
  unsigned long maxRecord = std::strtoul(maxRecordText.c_str(), &end, 10);
  if (end == maxRecordText.c_str() || *end != '\0' || maxRecord == 0 || maxRecord > 65535) {
    return Fail(maxRecordText, "not a record size");
  }
  Bytes bytes;
  if (!ReadFile(path, bytes)) return Fail(path, "missing or unreadable");
  std::string fault = CheckProgramImage(bytes, static_cast<uint32_t>(maxRecord));
  if (!fault.empty()) return Fail(path, fault);
  return 0;
}

// A program that lost an image (a linker dropping data nothing refers to)
// would only fail in the field, when the unit asks for it.
int Carried(const std::string& folder, const std::string& programPath) {
  Bytes program;
  if (!ReadFile(programPath, program)) return Fail(programPath, "missing or unreadable");
  std::vector<std::string> names;
  for (const ProgramImageFacts& image : programImages) names.push_back(std::string(image.name) + ".bin");
  for (const ResourceFileFacts& file : resourceFiles) names.push_back(ResourceFileName(file));
  uint64_t total = 0;
  int missing = 0;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    Bytes bytes;
    if (!ReadFile(path, bytes) || bytes.empty()) return Fail(path, "missing or unreadable");
    total += bytes.size();
    std::boyer_moore_horspool_searcher searcher(bytes.begin(), bytes.end());
    if (std::search(program.begin(), program.end(), searcher) == program.end()) {
      Fail(programPath, "does not carry " + name);
      ++missing;
    }
  }
  if (missing > 0) return 1;
  std::printf("%s carries %zu images, %llu bytes, in %zu bytes\n", programPath.c_str(),
              names.size(), static_cast<unsigned long long>(total), program.size());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: quillon-imagegen generate <folder>\n"
               "       quillon-imagegen check <file> <maxRecord>\n"
               "       quillon-imagegen embed <folder> <out.cpp>\n"
               "       quillon-imagegen carried <folder> <program>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "generate") == 0) return Generate(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "check") == 0) return Check(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "embed") == 0) return Embed(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "carried") == 0) return Carried(argv[2], argv[3]);
  return Usage();
}
