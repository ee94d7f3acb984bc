// Request/reply turnaround on a line, for scripts/bench-logs.sh:
//
//   quillon-pingbench PORT RATE COUNT [ADDRESS]
//
// opens COM PORT at RATE (the unit must already be at that rate), pings
// the unit COUNT times and prints the pings answered and the mean time of
// one exchange less the time its bytes take on the line, in microseconds.
#include <cstdio>
#include <cstdlib>

#include "packet/PacketLink.h"
#include "rpc/UnitListing.h"
#include "runtime/FatalError.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "serial/CommLink.h"

namespace {

// Ping and its reply: address, function and CRC each way.
constexpr double kExchangeBytes = 8;
constexpr double kBitsPerByte = 11;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: quillon-pingbench PORT RATE COUNT [ADDRESS]\n");
    return 2;
  }
  RunModuleInitialisers();
  const int port = std::atoi(argv[1]);
  const int32_t rate = int32_t(std::atol(argv[2]));
  const int count = std::atoi(argv[3]);
  const uint8_t address = uint8_t(argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 0xF0);
  Comm().portNumber = int16_t(port);
  Comm().baudRate = rate;
  if (rate <= 0 || count <= 0 || !OpenCommLink()) {
    std::fprintf(stderr, "quillon-pingbench: cannot open COM%d at %s\n", port, argv[2]);
    return 1;
  }
  Comm().recvTimeoutMs = 1000;
  Link().frameTrace = false;
  int answered = 0;
  uint64_t ticks = 0;
  for (int i = 0; i < count; ++i) {
    const uint64_t start = platform::PerformanceCounter();
    if (!Ping(address)) continue;
    ticks += platform::PerformanceCounter() - start;
    ++answered;
  }
  CloseCommLink();
  if (answered == 0) {
    std::printf("0 -\n");
    return 1;
  }
  const double meanUs = double(ticks) * 1e6 / double(platform::PerformanceFrequency()) / answered;
  const double wireUs = kExchangeBytes * kBitsPerByte * 1e6 / rate;
  std::printf("%d %.1f\n", answered, meanUs - wireUs);
  return 0;
}
