// Network runs that go wrong for one unit or at their end: an RD6 display
// whose resource container the unit refuses (on the network the run goes
// on with the next unit; on the line it ends), and runs stopped while the
// network is at the programming rate whose change back the unit on the line
// leaves unanswered, once or for good. None ends with the success line, and
// the run after each finds the units, without a power cycle wherever the
// rate could be returned.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/FirmwareCatalogue.h"
#include "tests/e2e/FieldScenes.h"
#include "tests/e2e/OutputChecks.h"
#include "tests/e2e/SimulatorBench.h"

namespace {

// The field runs' shared texts, request codes and scenes.
using namespace field;

constexpr const char* kStopped = "\r\n-- stopped\r\n";
constexpr const char* kNotReturned = "-- unable to return the units to 19200 baud\r\n";
// The console holds a line's end back until the next text.
constexpr const char* kLaterShown = "Software update will be applied the next time Varsel is restarted";
constexpr const char* kContainerRefused =
    "Unit reported hardware failure, cannot write to flash drive. Address=$00000000, Result=05\r\n";

// The unit fails to store the first piece of the resource container: the
// language files go before it, in pieces of 128 bytes.
std::string ContainerRefused() {
  const ResourceSet& languages = *FindResourceSet("lang_RD6");
  size_t pieces = 0;
  for (int i = 0; i < languages.count; ++i) pieces += (languages.files[i].image.length + 127) / 128;
  return "  fault writefault " + std::to_string(pieces + 1) + " result 0x05\n";
}

// An RD6 display with the catalogue's software, at `address`; `more` adds
// lines to it.
std::string Rd6(const std::string& address, const std::string& more) {
  return "unit rd6\n  card 653\n  circuit 6\n  software 609 38 0\n" + Sums(ImageId::sw_RD6_LPC4337) +
         "  serial 104600\n  unitflags 0x01\n  boot 3 23 0x02\n  buffersize 8192\n  restart 50\n" + address + more;
}

// The RT5 on the line with the RD6 at 4 on its network.
std::string Network(const std::string& rt5Software, const std::string& rt5 = "", const std::string& rd6 = "") {
  const std::string sums = rt5Software == "609 38 0" ? Sums(ImageId::sw_RT5_LPC4078) : "";
  return Rt5(rt5Software, "3 23 0x02", sums + "  restart 50\n" + rt5) +
         Rd6("  network rt5\n  modbus 4\n  address 4\n  info \"RD6 panel\"\n", rd6);
}

// The display's first language file is going over.
constexpr const char* kFirstFileUnderWay = "Updating Varsel file 30052 bytes\r\n...";

const std::vector<std::string> kFast = {"-y", "-r", "921600", "3"};

// Requests of a code that the unit took and did not answer.
size_t Ignored(const std::string& record, const char* code) {
  size_t n = 0;
  for (size_t at = 0; at < record.size();) {
    size_t end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(at, end - at);
    if (Has(line, std::string(" 45 ") + code + " ") && Has(line, " ignored ")) ++n;
    at = end + 1;
  }
  return n;
}

struct NetworkRun {
  const char* name;
  std::string scene;
  // The stop signal goes once the console shows this; none when empty.
  std::string stopAfter;
  int signalNumber;
  int exitCode;
  std::vector<std::string> shown;  // in this order
  std::vector<std::string> notShown;
  std::vector<std::pair<const char*, size_t>> requests;  // exact counts of a code
  size_t rateRequestsIgnored;
  // The unit was left where the next run cannot reach it: that run asks
  // for it to be switched off and on, and gets it.
  bool powerCycle;
  std::vector<std::string> again;  // what the next run shows, in order
  // What the run after that shows, in order (none when empty).
  std::vector<std::string> thenShown = {};
  std::vector<std::string> thenNotShown = {};
};

const std::vector<NetworkRun>& NetworkRuns() {
  static const std::vector<NetworkRun> runs = {
      // The display's failure is reported and the run goes on with the
      // unit on the line; the units are restarted and the rate with them.
      {"display on the network whose resource container is refused",
       Network("609 38 0", "", ContainerRefused()), "", 0, 0,
       {kContainerRefused, "Unable to update Varsel Unit: 4\r\n",
        "Varsel Unit: 5 updated\r\n", kSomeNotUpdated},
       {kSuccess, "Fatal Error"},
       {{kResetSystem, 1}, {kSetUnitBaudRate, 1}},
       0,
       false,
       {"Updating Varsel file 276005 bytes\r\n", "Varsel Unit: 4 updated\r\n", "Varsel Unit: 5 updated\r\n",
        kSuccess}},
      // On the line the same refusal ends the run; the display is
      // restarted out of its flash programmer on the way.
      {"display on the line whose resource container is refused",
       "manifest " QUILLON_IMAGE_MANIFEST "\n" +
           Rd6("  address 0xF0\n  baud 19200\n  bootbaud 9600\n", ContainerRefused()),
       "", 0, 1,
       {kContainerRefused, "Fatal Error: Unable to write new file\r\n", kStopped},
       {kSuccess, kSomeNotUpdated},
       {{kResetSystem, 0}},
       0,
       false,
       {"-- varsel software is already the correct version\r\n", "Updating Varsel file 276005 bytes\r\n",
        kSuccess},
       {"-- varsel software is already the correct version\r\n", kSuccess},
       {"Updating Varsel file"}},
      // Stopped while a file goes over at the raised rate; the first change
      // back is not answered, the one after it is.
      {"stop while the first change back goes unanswered", Network("606 35 0", "  fault ignore 0x1030 1 after 1\n"),
       kFirstFileUnderWay, SIGTERM, 1,
       {"Downloading software updates...\r\n", kStopped},
       {kSuccess, kSomeNotUpdated, kNotReturned, "Fatal Error"},
       {{kResetSystem, 0}, {kSetUnitBaudRate, 3}},
       1,
       false,
       {"Varsel Unit: 4 updated\r\n", "Varsel Unit: 5 updated\r\n", kSuccess}},
      // The restart goes unanswered, and the stop comes while the run's own
      // change back waits for the answer the unit does not give.
      {"stop in the run's own unanswered change back",
       Network("606 35 0", "  fault ignore 0x1018 8\n  fault ignore 0x1030 1 after 1\n"), kLaterShown, SIGINT, 1,
       {"Varsel Unit: 4 updated\r\n", "Varsel Unit: 5 updated\r\n", "Unable to restart the units\r\n", kLater,
        kStopped},
       {kSuccess, kSomeNotUpdated, kNotReturned, "Fatal Error"},
       {{kResetSystem, 8}, {kSetUnitBaudRate, 3}},
       1,
       false,
       {"Varsel Unit: 4 updated\r\n", "Varsel Unit: 5 updated\r\n", kSuccess}},
      // No change back is answered: the console says so, and the next run
      // needs the units switched off and on. (The simulated display on the
      // network stays in its boot loader after that, so the run after is
      // not asked about.)
      {"stop with the change back never answered", Network("606 35 0", "  fault ignore 0x1030 2 after 1\n"),
       kFirstFileUnderWay, SIGTERM, 1,
       {"Downloading software updates...\r\n", kStopped, kNotReturned},
       {kSuccess, kSomeNotUpdated, "Fatal Error"},
       {{kResetSystem, 0}, {kSetUnitBaudRate, 3}},
       2,
       true,
       {"-- Found Unit (varsel boot loader)\r\n", kSuccess}},
  };
  return runs;
}

ProcessResult RunStoppedAfter(const SimulatorBench& bench, const std::string& text, int signalNumber,
                              bool& sent) {
  return RunStoppedWhen(bench.Prepare(kFast, {}, "", 120000), text, signalNumber, sent);
}

// The next run, with a power cycle when it asks for one.
ProcessResult RunAgain(const SimulatorBench& bench, bool& powerCycled) {
  powerCycled = false;
  return RunProcessWatching(bench.Prepare(kFast, {}, "", 120000), [&](int, const std::string& output) {
    if (powerCycled || !Has(output, kPowerPrompt)) return true;
    bench.PowerCycleUnits();
    powerCycled = true;
    return true;
  });
}

class NetworkRunTest : public testing::TestWithParam<size_t> {};

TEST_P(NetworkRunTest, EndsWithoutSuccessAndTheNextRunFindsTheUnits) {
  const NetworkRun& c = NetworkRuns()[GetParam()];
  SCOPED_TRACE(c.name);
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, c.scene));
  bool stopped = false;
  ProcessResult r = c.stopAfter.empty() ? bench.Run(kFast) : RunStoppedAfter(bench, c.stopAfter, c.signalNumber, stopped);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(stopped, !c.stopAfter.empty()) << r.output;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  ExpectShownInOrder(r.output, c.shown);
  for (const std::string& line : c.notShown) EXPECT_FALSE(Has(r.output, line)) << line << "\n" << r.output;
  const std::string record = bench.Record();
  for (const auto& [code, count] : c.requests) EXPECT_EQ(Requests(record, code), count) << code;
  EXPECT_EQ(Ignored(record, kSetUnitBaudRate), c.rateRequestsIgnored);
  // Units restarted at once apply their update files first.
  if (Requests(record, kResetSystem) > 0) std::this_thread::sleep_for(std::chrono::seconds(2));

  bool powerCycled = false;
  ProcessResult again = RunAgain(bench, powerCycled);
  ASSERT_FALSE(again.timedOut) << again.output;
  EXPECT_EQ(powerCycled, c.powerCycle) << again.output;
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_FALSE(Has(again.output, "Fatal Error")) << again.output;
  ExpectShownInOrder(again.output, c.again);
  if (c.thenShown.empty()) return;
  ProcessResult then = bench.Run(kFast);
  ASSERT_FALSE(then.timedOut) << then.output;
  EXPECT_EQ(then.exitCode, 0) << then.output;
  EXPECT_FALSE(Has(then.output, kPowerPrompt)) << then.output;
  ExpectShownInOrder(then.output, c.thenShown);
  for (const std::string& line : c.thenNotShown) EXPECT_FALSE(Has(then.output, line)) << line << "\n" << then.output;
}

INSTANTIATE_TEST_SUITE_P(NetworkFailures, NetworkRunTest, testing::Range<size_t>(0, NetworkRuns().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return TestNameOf(NetworkRuns()[info.param].name);
                         });

}  // namespace
