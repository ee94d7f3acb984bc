// Runs through the simulator's USB adapter profiles and with the MCU's own
// flash times: the program tells the user when the adapter holds replies
// back, and waits out a unit that erases its flash without trying again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/SimulatorBench.h"

namespace {

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// An RT5 (card 648, circuit 6: LPC4078) on the line at 0xF0, 19200 baud.
std::string Rt5(const std::string& software, const std::string& more = "") {
  return "manifest " QUILLON_IMAGE_MANIFEST "\nunit rt5\n  card 648\n  circuit 6\n  product 61\n"
         "  software " + software + "\n  serial 104233\n  unitflags 0x01\n  boot 3 23 0x02\n"
         "  modbus 5\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n  buffersize 8192\n" + more;
}

constexpr const char* kSlowReplies = " ms after each request (the adapter holds them back); to lower it, write 1 to ";

// With a sysfs folder the simulated FTDI adapter publishes its timer file
// and follows what is written into it: the program lowers it to 1 ms for
// the run (so nothing is slow) and puts 16 back at the end.
TEST(RealAdapterTest, SlowAdapterIsNamedWithHowToLowerItsLatencyTimer) {
  struct Case {
    const char* adapter;
    bool sysfs;
    bool told;
  } cases[] = {{"ideal", false, false},
               {"usb1ms", false, false},
               {"ftdi1ms", false, false},
               {"ftdi16ms", false, true},
               {"ftdi16ms", true, false}};
  for (const Case& c : cases) {
    SimulatorBench bench;
    const std::string sysfs = bench.Path("sys");
    std::vector<std::string> options = {"--adapter", c.adapter};
    if (c.sysfs) options.insert(options.end(), {"--sysfs", sysfs});
    ASSERT_TRUE(bench.StartUnit(3, Rt5("609 38 0"), options)) << c.adapter;
    const std::string device = std::filesystem::canonical(bench.Port(3)).filename().string();
    const std::string timer = sysfs + "/bus/usb-serial/devices/" + device + "/latency_timer";
    ProcessResult run = bench.Run({"-i", "-y", "-d", "3"}, {{"QUILLON_SYSFS_DIR", sysfs}});
    EXPECT_EQ(run.exitCode, 0) << c.adapter << run.output;
    EXPECT_EQ(Count(run.output, kSlowReplies), c.told ? 1u : 0u) << c.adapter << run.output;
    if (c.told) {
      EXPECT_NE(run.output.find("COM3: replies come "), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("latency_timer"), std::string::npos) << run.output;
    }
    if (c.sysfs) {
      EXPECT_NE(run.output.find("COM3: latency timer 1 ms for the run"), std::string::npos) << run.output;
      std::ifstream in(timer);
      std::string value;
      in >> value;
      EXPECT_EQ(value, "16") << "put back at the end";
    }
  }
}

// With the part's flash times the erase of the software area takes 2.6 s,
// longer than the link's own wait; the run asks once and waits.
TEST(RealAdapterTest, UnitBusyErasingIsWaitedForWithoutAnotherAttempt) {
  for (const char* adapter : {"ideal", "ftdi16ms"}) {
    SimulatorBench bench;
    ASSERT_TRUE(bench.StartUnit(3, Rt5("606 35 0", "  flashtiming datasheet\n"), {"--adapter", adapter}));
    ProcessResult run = bench.Run({"-y", "-r", "921600", "3"}, {}, "", 240000);
    EXPECT_EQ(run.exitCode, 0) << adapter << run.output;
    EXPECT_NE(run.output.find("Success: all operations are complete"), std::string::npos) << run.output;
    EXPECT_EQ(Count(bench.Record(), " 45 1035 "), 1u) << adapter << ": one erase request\n" << bench.Record();
    const size_t writing = run.output.find("Updating Varsel software (do not turn off the power!)");
    ASSERT_NE(writing, std::string::npos) << run.output;
    EXPECT_EQ(Count(run.output.substr(writing), "!"), 1u) << adapter << ": no failed attempt\n" << run.output;
  }
}

// The overlapped form waits for the unit's CTS, which a pseudo-terminal
// does not have; the benchmarks' preload library reports it on. With it the
// whole update takes the overlapped form over the simulator's line; without
// it the request is refused and the run says so.
TEST(RealAdapterTest, OverlappedFormRunsWhereCtsIsReported) {
#ifndef QUILLON_PTYCTS_LIB
  GTEST_SKIP() << "no CTS preload library in this build";
#else
  const char* asan = std::getenv("ASAN_OPTIONS");
  // A sanitized quillon accepts a library preloaded before its runtime.
  const std::string asanOptions =
      std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  struct Case {
    bool preload;
    std::vector<std::string> arguments;
    const char* told;
  } cases[] = {
      {true, {"-y", "-o", "-r", "921600", "3"}, "-- CTS signal received from unit\r\n"},
      {false, {"-y", "-o", "-i", "3"}, "-- no CTS signal received from unit, overlapped mode disabled\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preload ? "CTS reported" : "no CTS");
    SimulatorBench bench;
    ASSERT_TRUE(bench.StartUnit(3, Rt5("606 35 0")));
    std::vector<std::pair<std::string, std::string>> environment = {{"ASAN_OPTIONS", asanOptions}};
    if (c.preload) environment.push_back({"LD_PRELOAD", QUILLON_PTYCTS_LIB});
    ProcessResult run = bench.Run(c.arguments, environment, "", 240000);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.told), std::string::npos) << run.output;
    if (!c.preload) continue;
    EXPECT_NE(run.output.find("Success: all operations are complete"), std::string::npos) << run.output;
    const std::string log = bench.RunLog();
    EXPECT_GE(Count(log, "-- using overlapped (duplex) comms"), 2u) << "programmer and software";
    EXPECT_GT(Count(bench.Record(), " 45 1041 "), 1000u) << "the software in 128-byte pieces";
    EXPECT_EQ(Count(bench.Record(), " 45 1042 "), 0u) << "no large record";
    const size_t writing = run.output.find("Updating Varsel software (do not turn off the power!)");
    ASSERT_NE(writing, std::string::npos) << run.output;
    EXPECT_EQ(Count(run.output.substr(writing), "!"), 1u) << "no failed attempt\n" << run.output;
    ProcessResult again = bench.Run({"-y", "3"});
    EXPECT_NE(again.output.find("already the correct version"), std::string::npos) << again.output;
  }
#endif
}

}  // namespace
