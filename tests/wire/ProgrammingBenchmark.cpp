// quillon-programming-bench: the line efficiency of MCU flash programming.
// The largest software image goes through the plain large-record form and
// through the overlapped 128-byte form, over the in-process wire with line
// time on, at each rate and flash write time asked for. For each run it
// prints the payload rate against the line's byte rate (rate / 11), the
// share of the line the program's frames used, the form's frame-overhead
// limit and whether the flash then holds the image byte for byte.
//
//   quillon-programming-bench [--rates R,R] [--writeus U,U]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/FirmwareCatalogue.h"
#include "firmware/McuFlash.h"
#include "packet/PacketLink.h"
#include "runtime/OutputChannel.h"
#include "tests/wire/ProgrammingBench.h"

namespace {

std::vector<long> List(const char* text) {
  std::vector<long> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(std::strtol(item.c_str(), nullptr, 10));
  return values;
}

struct FormRun {
  const char* name;
  bool overlapped;
  uint16_t bufferSize;
  // Payload share of the frames on the busier direction: a plain request
  // waits for its reply, an overlapped one does not.
  double Limit(uint32_t piece) const {
    if (overlapped) return double(piece) / (piece + 11 + 2);
    return double(piece) / (piece + 10 + 2 + 11 + 2);
  }
};

void Quiet(OutputChannel& channel) { channel = OutputChannel{[](OutputChannel&, uint8_t) {}, nullptr}; }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<long> rates = {115200, 921600};
  std::vector<long> writeUs = {0, 4};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rates") == 0) rates = List(argv[i + 1]);
    if (std::strcmp(argv[i], "--writeus") == 0) writeUs = List(argv[i + 1]);
  }
  Quiet(Screen);
  Quiet(Message);
  Quiet(Debug);
  Quiet(Detail);
  Quiet(Info);

  const CatalogueEntry& image = CatalogueImage(ImageId::sw_RD6_LPC4337);
  const FormRun forms[] = {{"plain-8192", false, 8192}, {"overlapped-128", true, 128}};
  std::printf("image %s, %u bytes\n", image.name, image.image.length);
  std::printf("%-15s %7s %8s %9s %9s %9s %8s %8s %6s\n", "form", "rate", "write_us", "seconds",
              "bytes/s", "fraction", "line_use", "limit", "check");
  int failures = 0;
  for (const FormRun& form : forms) {
    for (long rate : rates) {
      for (long us : writeUs) {
        BenchUnit u;
        u.card = 653;
        u.mcu = mcuLPC4337;
        u.unittype = unitTypeDisplay;
        u.bufferSize = form.bufferSize;
        u.extraScene = "  flashwrite " + std::to_string(us) + "\n";
        ProgrammingBench bench(u, uint32_t(rate), true);
        Link().overlappedMode = form.overlapped;
        if (!bench.StartProgrammer()) {
          std::printf("%-15s %7ld: the programmer did not start\n", form.name, rate);
          ++failures;
          continue;
        }
        UnitRecord& unit = bench.Record();
        const uint32_t sentBefore = Link().bytesSent;
        const auto started = std::chrono::steady_clock::now();
        const bool ok = ProgramMcuFlash(unit, image.image, nullptr);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::vector<LoadRecord> records = ImageRecords(image.image);
        uint64_t payload = 0;
        for (const LoadRecord& r : records) payload += r.count;
        const double lineBytes = double(rate) / 11;
        const double rateBytes = payload / seconds;
        const double lineUse = (Link().bytesSent - sentBefore) / seconds / lineBytes;
        const bool exact = ok && bench.MissingFromFlash(image.image).empty();
        if (!exact) ++failures;
        std::printf("%-15s %7ld %8ld %9.2f %9.0f %9.3f %8.3f %8.3f %6s\n", form.name, rate, us,
                    seconds, rateBytes, rateBytes / lineBytes, lineUse,
                    form.Limit(form.overlapped ? 128 : 8192), exact ? "ok" : "FAILED");
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
