// Runs that go wrong part of the way: a flash write the unit refuses, a
// restart of the network nobody answers, a unit on the network that is
// silent from the start or falls silent while its software goes over, a
// run stopped or ended by a refused rate change while the network runs at
// the programming rate, and a refused display that takes seconds to
// restart. None ends with the
// success line while a unit is left half-written or with updates pending,
// and the run after each finds every unit without a power cycle: a unit
// left running its flash programmer is restarted from its flash on the
// way out.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "firmware/FirmwareCatalogue.h"
#include "tests/e2e/FieldScenes.h"
#include "tests/e2e/OutputChecks.h"
#include "tests/e2e/SimulatorBench.h"

namespace {

// The field runs' shared texts, request codes and scenes.
using namespace field;

constexpr const char* kReset = "1032";

// An RR5 at 3 on the RT5's network, and an RD5 at 9 whose boot loader
// (release 13) takes no update files; `rr5` adds lines to the RR5.
std::string Network(const std::string& rt5 = "", const std::string& rr5 = "") {
  return Rt5("606 35 0", "3 23 0x02", "  restart 50\n" + rt5) +
         "unit rr5\n  network rt5\n  card 649\n  circuit 3\n  product 52\n  software 607 12 0\n"
         "  serial 104300\n  unitflags 0x01\n  boot 3 23 0x02\n  modbus 3\n  address 3\n"
         "  info \"RR5 I/O rack A\"\n  restart 50\n" + rr5 +
         "unit rd5\n  network rt5\n  card 647\n  circuit 6\n  product 53\n  software 609 38 0\n"
         "  serial 104411\n  unitflags 0x00\n  boot 3 13 0x02\n  modbus 9\n  address 9\n"
         "  info \"RD5 front panel\"\n  restart 50\n";
}

const std::vector<std::string> kFast = {"-y", "-r", "921600", "3"};

// The run after a failed one, without switching anything off: it finds the
// unit on the line and its network, and ends the specified way.
const std::vector<std::string> kNetworkAgain = {"Varsel Unit(s) found:\r\n", "      3  RR5 I/O rack A\r\n",
                                                "      5  RT5 line 3\r\n", "      9  RD5 front panel\r\n",
                                                "Unable to update Varsel Unit: 9\r\n", kSomeNotUpdated};

void ExpectFoundAgain(const SimulatorBench& bench, const std::vector<std::string>& shown,
                      const std::vector<std::string>& options = kFast) {
  ProcessResult again = bench.Run(options);
  ASSERT_FALSE(again.timedOut) << again.output;
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_FALSE(Has(again.output, kPowerPrompt)) << again.output;
  EXPECT_FALSE(Has(again.output, "Fatal Error")) << again.output;
  ExpectShownInOrder(again.output, shown);
}

struct FailedRun {
  const char* name;
  std::string scene;
  std::vector<std::string> options;
  int exitCode;
  std::vector<std::string> shown;  // in this order
  std::vector<std::string> notShown;
  std::vector<std::pair<const char*, size_t>> requests;  // exact counts of a code
  std::vector<std::string> again;  // what the next run shows, in order
  // The options of the runs after it.
  std::vector<std::string> againOptions = kFast;
  // When the next run brought the unit up to date: what the one after
  // that shows.
  std::vector<std::string> third = {};
};

const std::vector<FailedRun>& FailedRuns() {
  static const std::vector<FailedRun> runs = {
      {"boot loader whose first block is refused",
       Rt5("609 38 0", "3 22 0x02", Sums(ImageId::sw_RT5_LPC4078) + "  restart 50\n  fault flashfault 0 0x12\n"),
       {"-y", "-r", "921600", "-l", "3"}, 1,
       {"Preparing to update Boot Loader...\r\n",
        "Unit reported hardware failure, cannot write to MCU flash memory. Address=$00000000, Result=12\r\n",
        "Fatal Error: Unable to write new software\r\n", "-- stopped\r\n"},
       {kSuccess, "Writing backup fields", "-- the unit did not answer its restart"},
       {{kReset, 1}},
       {"-- varsel boot loader will be updated\r\n", "Preparing to update Boot Loader...\r\n",
        kSuccess},
       {"-y", "-r", "921600", "-l", "3"},
       {"-- varsel software is already the correct version\r\n", kSuccess}},
      // Left with half its software: restarted, it stays in its boot
      // loader, where the next run finds it.
      {"software whose write is refused half way",
       Rt5("607 12 0", "3 23 0x02", "  restart 50\n  fault flashfault 0x20000 0x12\n"), kFast, 1,
       {"Updating Varsel software (do not turn off the power!)...\r\n",
        "Unit reported hardware failure, cannot write to MCU flash memory. Address=$00020000, Result=12\r\n",
        "Fatal Error: Unable to write new software\r\n", "-- stopped\r\n"},
       {kSuccess, "-- the unit did not answer its restart"},
       {{kReset, 1}},
       {"There is no Varsel software in the unit\r\n", "-- varsel software will be updated to 6.09r38\r\n",
        kSuccess},
       kFast,
       {"-- varsel software is already the correct version\r\n", kSuccess}},
      {"restart of the network not answered", Network("  fault ignore 0x1018 8\n"), kFast, 0,
       {"Varsel Unit: 3 updated\r\n", "Varsel Unit: 5 updated\r\n", "Unable to update Varsel Unit: 9\r\n",
        "Unable to restart the units\r\n", kLater, kSomeNotUpdated},
       {kSuccess, "Fatal Error"},
       {{kResetSystem, 8}, {kSetUnitBaudRate, 2}},
       kNetworkAgain},
      // The line unit takes the programming rate, then refuses the change
      // back (all four requests it hears at the raised rate): the run stops,
      // and its end asks once more, which the unit now answers.
      {"line unit that refuses the change back to its own rate",
       Network("  fault ignore 0x1018 8\n  fault ignore 0x1030 4 after 1\n"), kFast, 1,
       {"Varsel Unit: 3 updated\r\n", "Varsel Unit: 5 updated\r\n", "Unable to restart the units\r\n", kLater,
        "Fatal Error: Unable to change baud rate\r\n", "-- stopped\r\n"},
       {kSuccess, kSomeNotUpdated, "-- unable to return the units"},
       {{kResetSystem, 8}, {kSetUnitBaudRate, 6}},
       kNetworkAgain},
      {"unit on the network that falls silent while its software goes over",
       Network("", "  fault silentafter 60\n"), kFast, 0,
       {"Downloading software updates...\r\n", "Unable to update Varsel Unit: 3\r\n", "Varsel Unit: 5 updated\r\n",
        "Unable to update Varsel Unit: 9\r\n", kSomeNotUpdated},
       {kSuccess, "Fatal Error"},
       {{kResetSystem, 1}},
       {"Varsel Unit 3 did not answer\r\n", "Varsel Unit: 5 updated\r\n", kSomeNotUpdated}},
  };
  return runs;
}

class FailedRunTest : public testing::TestWithParam<size_t> {};

TEST_P(FailedRunTest, EndsWithoutSuccessAndTheNextRunFindsTheUnits) {
  const FailedRun& c = FailedRuns()[GetParam()];
  SCOPED_TRACE(c.name);
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, c.scene));
  ProcessResult r = bench.Run(c.options);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  ExpectShownInOrder(r.output, c.shown);
  for (const std::string& line : c.notShown) EXPECT_FALSE(Has(r.output, line)) << line << "\n" << r.output;
  const std::string record = bench.Record();
  for (const auto& [code, count] : c.requests) EXPECT_EQ(Requests(record, code), count) << code;
  // Units restarted at once apply their update files first.
  if (Requests(record, kResetSystem) > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
  ExpectFoundAgain(bench, c.again, c.againOptions);
  if (!c.third.empty()) ExpectFoundAgain(bench, c.third, c.againOptions);
}

INSTANTIATE_TEST_SUITE_P(UpdateFailures, FailedRunTest, testing::Range<size_t>(0, FailedRuns().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return TestNameOf(FailedRuns()[info.param].name);
                         });

// Units this program does not update: the run ends with the reason before
// anything is written, and the unit is left running its own software (the
// next run talks to it at its unit ID, not to its boot loader).
TEST(RefusedUnitTest, OldCpusEndTheRunWithTheirReason) {
  struct Case {
    const char* name;
    const char* unit;
    const char* fatal;
  } cases[] = {
      {"H8 unit", "  card 611\n  circuit 1\n  boot 3 5 0x02\n",
       "Fatal Error: This version of Quillon is unable to update the software in old H8 units. Please use the "
       "older Quillon\r\n"},
      {"TYPE 1 CPU", "  card 648\n  circuit 6\n  mcu 1\n  boot 3 23 0x02\n",
       "Fatal Error: This Varsel unit cannot be upgraded as it contains a TYPE 1 CPU, please contact your "
       "supplier for further information\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorBench bench;
    ASSERT_TRUE(bench.StartUnit(3, std::string("manifest " QUILLON_IMAGE_MANIFEST "\nunit old\n") + c.unit +
                                       "  software 550 3 0\n  serial 104001\n  unitflags 0x01\n"
                                       "  address 0xF0\n  baud 19200\n  bootbaud 9600\n  buffersize 8192\n"));
    ProcessResult r = bench.Run(kFast);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 1) << r.output;
    ExpectShownInOrder(r.output, {c.fatal, "-- stopped\r\n"});
    EXPECT_FALSE(Has(r.output, "will be updated")) << r.output;
    EXPECT_EQ(Requests(bench.Record(), "1022"), 0u) << "no programmer started";
    const size_t seen = bench.Record().size();
    ProcessResult again = bench.Run(kFast);
    ASSERT_FALSE(again.timedOut) << again.output;
    EXPECT_EQ(again.exitCode, 1) << again.output;
    ExpectShownInOrder(again.output, {c.fatal});
    EXPECT_FALSE(Has(again.output, kPowerPrompt)) << again.output;
    EXPECT_TRUE(Has(bench.Record().substr(seen), " F0 45 ")) << bench.Record();
  }
}

// Stopped while the network runs at the programming rate, the run returns
// it to the units' own rate on its way out.
TEST(NetworkRateTest, RunStoppedWhileTheNetworkIsRaisedLeavesItAtItsOwnRate) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, Network()));
  bool stopped = false;
  ProcessResult first = RunStoppedWhen(bench.Prepare(kFast, {}, "", 120000), "Sending software update to unit...",
                                       SIGTERM, stopped, 3);
  ASSERT_TRUE(stopped) << first.output;
  EXPECT_EQ(first.exitCode, 1) << first.output;
  EXPECT_TRUE(Has(first.output, "\r\n-- stopped\r\n")) << first.output;
  EXPECT_FALSE(Has(first.output, kSuccess)) << first.output;
  EXPECT_FALSE(Has(first.output, "-- unable to return the units")) << first.output;
  ExpectFoundAgain(bench, kNetworkAgain);
}

// A flash programmer that stops answering: its restart on the way out is
// tried twice at the rate it runs at, and the run says it did not come.
TEST(ProgrammerLeftTest, SilentProgrammerIsNotWaitedForOnTheWayOut) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(
      3, Rt5("607 12 0", "3 23 0x02", "  restart 50\n  fault ignore 0x1042\n  fault ignore 0x1032\n")));
  ProcessResult r = bench.Run(kFast);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, 1) << r.output;
  ExpectShownInOrder(r.output, {"Updating Varsel software (do not turn off the power!)...\r\n",
                                "Fatal Error: Unable to write new software\r\n",
                                "-- the unit did not answer its restart\r\n", "-- stopped\r\n"});
  EXPECT_FALSE(Has(r.output, kSuccess)) << r.output;
  EXPECT_EQ(Requests(bench.Record(), kReset), 2u);
}

// The programmer had erased the first block before it refused the write:
// with no valid vectors the restarted unit runs its boot ROM. The next run
// finds it there without a power cycle and ends as it does for any blank
// chip outside manufacturing.
TEST(ProgrammerLeftTest, UnitLeftWithoutVectorsIsFoundAsABlankChip) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, Rt5("609 38 0", "3 22 0x02",
                                     Sums(ImageId::sw_RT5_LPC4078) + "  fault flashfault 0 0x12 erased\n")));
  const std::vector<std::string> options = {"-y", "-r", "921600", "-l", "3"};
  ProcessResult r = bench.Run(options);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, 1) << r.output;
  ExpectShownInOrder(r.output, {"Address=$00000000, Result=12\r\n", "Fatal Error: Unable to write new software\r\n"});
  ProcessResult again = bench.Run(options);
  ASSERT_FALSE(again.timedOut) << again.output;
  EXPECT_EQ(again.exitCode, 1) << again.output;
  EXPECT_FALSE(Has(again.output, kPowerPrompt)) << again.output;
  ExpectShownInOrder(again.output,
                     {"-- LPC chip firmware found\r\n", "Fatal Error: Cannot update this unit (blank mcu)\r\n"});
}

// A display that must be updated at once but would be downgraded is
// restarted; the run waits for it to come back before it goes on.
TEST(RefusedDisplayTest, SlowRestartIsAwaitedBeforeTheNextStep) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(
      3, "manifest " QUILLON_IMAGE_MANIFEST "\nunit rd5\n  card 647\n  circuit 4\n  product 53\n"
         "  software 610 2 2\n  serial 104411\n  unitflags 0x01\n  boot 3 17 0x02\n  address 0xF0\n"
         "  baud 19200\n  bootbaud 9600\n  buffersize 8192\n  restart 3000\n"));
  ProcessResult r = bench.Run(kFast);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ExpectShownInOrder(r.output, {"This RD5 display unit needs to be updated immediately.",
                                "The software cannot be downgraded to 6.09r38\r\n", "Reconnecting to unit",
                                "The software cannot be downgraded to 6.09r38\r\n", kSuccess});
  EXPECT_FALSE(Has(r.output, "Fatal Error")) << r.output;
  EXPECT_FALSE(Has(r.output, "will be updated")) << r.output;
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ExpectFoundAgain(bench, {"The software cannot be downgraded to 6.09r38\r\n", kSuccess});
}

}  // namespace
