// The default run against the unit simulator: one unit on the line brought
// up to date (programmed, refused, left alone), an old RD5 display updated
// at once, and a network updated by update files with the units restarted
// now or later. Each scenario runs a second time, which must find the
// unit current: the simulated unit reports the sums of what its flash and
// files really hold, so that run checks the first one byte for byte.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "firmware/FirmwareCatalogue.h"
#include "tests/e2e/DemoNetwork.h"
#include "tests/e2e/FieldScenes.h"
#include "tests/e2e/OutputChecks.h"
#include "tests/e2e/SimulatorBench.h"

namespace {

using field::Count;
using field::Requests;
using field::Rt5;
using field::Sums;

// The match is exact, CR LF included, so a constant that ends in \r\n also demands that nothing
// follows it on its line.
bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// These codes are kept as text because they are searched for in the record and are never
// calculated with. They must be spelled as the record writes them, as 4 hex digits without 0x.
constexpr const char* kGotoBootLoader = "1011";
constexpr const char* kResetSystem = "1018";
constexpr const char* kStartProgram = "1022";  // TransferToRamProgram
constexpr const char* kCreateFile = "1029";
constexpr const char* kReset = "1032";
constexpr const char* kEraseRange = "1035";
constexpr const char* kEraseFMS = "1036";

// Version and sums both match the catalogue here, which leaves the boot text to decide what a run
// does. Its middle number is the boot loader release: "3 22 0x02" is release 22, which -l
// replaces, and "3 23 0x02" is release 23, which it leaves alone.
std::string CurrentRt5(const std::string& boot = "3 23 0x02", const std::string& more = "") {
  return Rt5("609 38 0", boot, Sums(ImageId::sw_RT5_LPC4078) + more);
}

// An RD5 display on an LPC2478 (card 647, circuit 4) with software 5.50.
std::string OldRd5() {
  // There are no checksum lines and no Modbus address in this scene. Version 5.50 alone makes the
  // unit outdated, and "restart 50" stands last so that it applies to this unit.
  return "manifest " QUILLON_IMAGE_MANIFEST "\nunit rd5\n  card 647\n  circuit 4\n  product 53\n"
         "  software 550 3 0\n  serial 104411\n  unitflags 0x01\n  boot 3 23 0x02\n  address 0xF0\n"
         "  baud 19200\n  bootbaud 9600\n  buffersize 8192\n  restart 50\n";
}

struct Scenario {
  const char* name;
  std::string scene;
  std::vector<std::string> options;
  // Prompts and the keys typed at them.
  std::vector<std::pair<std::string, std::string>> answers;
  int exitCode;
  std::vector<std::string> shown;     // on the console, in this order
  std::vector<std::string> notShown;
  // Requests of a code the run made: kSome, none (0) or exactly n.
  std::vector<std::pair<const char*, int>> requests;
  bool secondRunCurrent;
  // What the second run (-y) shows and does not show; the single-unit
  // defaults when empty.
  std::vector<std::string> again = {};
  std::vector<std::string> notAgain = {};
  // The code of the last request the unit on the line took, when it matters.
  const char* lastRequest = nullptr;
};

// Negative, so it can never be mistaken for an exact number of requests, where 0 already means
// that none may occur.
constexpr int kSome = -1;

// The code field (the sixth) of the record's last request line.
std::string LastCode(const std::string& record) {
  const size_t end = record.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t at = record.rfind('\n', end);
  at = at == std::string::npos ? 0 : at + 1;
  for (int field = 0; field < 5; ++field) at = record.find(' ', at) + 1;
  return record.substr(at, record.find(' ', at) - at);
}

constexpr const char* kSuccess = "Success: all operations are complete\r\n";
// By default this line is the proof in the second run: the sums the unit reports after the first
// run have to match for it to appear.
constexpr const char* kKept = "-- varsel software is already the correct version\r\n";
constexpr const char* kSoftwareNew = "-- varsel software will be updated to 6.09r38\r\n";
constexpr const char* kBootNew = "-- varsel boot loader will be updated\r\n";
constexpr const char* kRestart = "restarting unit...\r\n";

void RunScenario(const Scenario& s) {
  SCOPED_TRACE(s.name);
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, s.scene));
  std::vector<std::string> options = s.options;
  options.push_back("3");
  ProcessRun run = bench.Prepare(options, {}, "", 120000);
  run.answers = s.answers;
  ProcessResult r = RunProcess(run);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, s.exitCode) << r.output;
  ExpectShownInOrder(r.output, s.shown);
  for (const std::string& line : s.notShown) EXPECT_FALSE(Has(r.output, line)) << line << "\n" << r.output;
  const std::string record = bench.Record();
  for (const auto& [code, count] : s.requests) {
    if (count == kSome) {
      EXPECT_GT(Requests(record, code), 0u) << code;
    } else {
      EXPECT_EQ(Requests(record, code), static_cast<size_t>(count)) << code;
    }
  }
  EXPECT_EQ(Has(r.output, "-- stopped"), s.exitCode != 0);
  if (s.lastRequest != nullptr) {
    EXPECT_EQ(LastCode(record), s.lastRequest) << record;
  }
  if (!s.secondRunCurrent) return;

  // The second run: nothing to write. Units restarted all at once apply
  // their update files first and are not on the line meanwhile; the user
  // runs again once they are back.
  if (Requests(record, kResetSystem) > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
  ProcessResult again = bench.Run({"-y", "-r", "921600", "3"});
  ASSERT_FALSE(again.timedOut);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  const std::vector<std::string> shown =
      s.again.empty() ? std::vector<std::string>{kKept, kSuccess} : s.again;
  const std::vector<std::string> notShown =
      s.notAgain.empty() ? std::vector<std::string>{"will be updated", "Updating Varsel file"} : s.notAgain;
  for (const std::string& line : shown) EXPECT_TRUE(Has(again.output, line)) << line << "\n" << again.output;
  for (const std::string& line : notShown) EXPECT_FALSE(Has(again.output, line)) << line << "\n" << again.output;
}

const std::vector<Scenario>& SingleUnitScenarios() {
  static const std::vector<std::string> fast = {"-y", "-r", "921600"};
  auto with = [](std::initializer_list<const char*> more) {
    std::vector<std::string> o = fast;
    o.insert(o.end(), more.begin(), more.end());
    return o;
  };
  static const std::vector<Scenario> scenarios = {
      {"current unit: only the language files", CurrentRt5(), fast, {}, 0,
       {kKept, "Updating Varsel file", kRestart, "Reconnecting to unit", kSuccess},
       {kSoftwareNew, kBootNew, "Updating Varsel software (do not turn off the power!)"},
       {{kGotoBootLoader, kSome}, {kStartProgram, kSome}, {kEraseRange, 0}, {kCreateFile, kSome}, {kReset, kSome}},
       true},
      {"-w rewrites the software, not the boot loader", CurrentRt5(), with({"-w"}), {}, 0,
       {"-- varsel software will be updated to 6.09r38", "Updating Varsel software (do not turn off the power!)",
        kRestart, kSuccess},
       {kBootNew},
       {{kEraseRange, kSome}},
       true},
      {"-l with boot loader release 22", CurrentRt5("3 22 0x02"), with({"-l"}), {}, 0,
       {kBootNew, kKept, "Preparing to update Boot Loader...", kSuccess}, {kSoftwareNew}, {}, true},
      {"-l with boot loader release 23", CurrentRt5(), with({"-l"}), {}, 0, {kKept, kSuccess}, {kBootNew}, {},
       true},
      {"6.10 build 1 is rewritten", Rt5("610 2 1", "3 23 0x02"), fast, {}, 0,
       {kSoftwareNew, "Updating Varsel software (do not turn off the power!)", kRestart, kSuccess}, {}, {},
       true},
      {"6.10 build 2 is not downgraded", Rt5("610 2 2", "3 23 0x02"), fast, {}, 0,
       {"The software cannot be downgraded to 6.09r38\r\n", kSuccess},
       {"will be updated", "Updating Varsel file", kRestart},
       // Taken into its boot loader before the refusal, restarted after it.
       {{kGotoBootLoader, 1}, {kReset, 1}, {kStartProgram, 0}, {kCreateFile, 0}, {kEraseRange, 0}},
       false, {}, {}, kReset},
      {"5.50 is never refused", Rt5("550 3 9", "3 23 0x02"), fast, {}, 0,
       {kSoftwareNew, "Updating Varsel software (do not turn off the power!)", kRestart, kSuccess},
       {"cannot be downgraded"}, {}, true},
      {"JTAG replaces the boot loader", CurrentRt5("3 23 0x42"), fast, {}, 0,
       {kBootNew, "Preparing to update Boot Loader...", kSuccess}, {}, {}, false},
      {"test software without a parameter file", CurrentRt5("3 23 0x82"), fast, {}, 1,
       {"Fatal Error: Cannot update this unit (pre-production board)\r\n"}, {"will be updated"},
       {{kReset, kSome}, {kStartProgram, 0}}, false},
      // Refused CPUs: the old H8 before anything is asked of it, the TYPE 1
      // once it is in its boot loader, before any programmer goes to it.
      {"an old H8 unit is refused",
       "unit rt3\n  card 620\n  software 550 3 0\n  boot 3 23 0x02\n  address 0xF0\n  baud 19200\n"
       "  bootbaud 9600\n",
       fast, {}, 1,
       {"Fatal Error: This version of Quillon is unable to update the software in old H8 units. Please use the "
        "older Quillon\r\n"},
       {"will be updated"}, {{kGotoBootLoader, 0}, {kStartProgram, 0}}, false},
      {"a TYPE 1 CPU is refused", Rt5("550 3 0", "3 23 0x02", "  mcu 1\n"), fast, {}, 1,
       {"Fatal Error: This Varsel unit cannot be upgraded as it contains a TYPE 1 CPU, please contact your "
        "supplier for further information\r\n"},
       {"will be updated"}, {{kGotoBootLoader, 1}, {kStartProgram, 0}}, false},
      // The card says LPC, the boot loader H8: the programmer it chose runs,
      // but there are no images for the unit.
      {"an LPC card whose boot loader reports an H8 MCU", Rt5("550 3 0", "3 23 0x02", "  mcu 2\n"), fast, {}, 1,
       {kSoftwareNew, "Fatal Error: Unknown varsel unit\r\n"}, {"Updating Varsel software"},
       {{kGotoBootLoader, 1}, {kStartProgram, 1}, {kEraseRange, 0}},
       false},
      {"virtual COM port, boot loader release 13", CurrentRt5("3 13 0x02", "  vcom yes\n"), fast, {}, 1,
       {"-- vcom port detected, using update files\r\n",
        "Fatal Error: The unit does not support Update files, which are required on a vcom port\r\n"},
       {}, {{kGotoBootLoader, 0}}, false},
      {"answering no to the upgrade question", Rt5("606 35 0", "3 23 0x02"), {"-r", "921600"}, {{"(y/n)", "n"}}, 1,
       {"Do you wish to upgrade this Varsel unit? (y/n)"}, {"will be updated"},
       {{kGotoBootLoader, 0}}, false},
      {"answering yes to the upgrade question", Rt5("606 35 0", "3 23 0x02"), {"-r", "921600"}, {{"(y/n)", "y"}}, 0,
       {"Do you wish to upgrade this Varsel unit? (y/n)", kSoftwareNew, kRestart, kSuccess}, {}, {}, true},
      {"old RD5 display is updated at once", OldRd5(), fast, {}, 0,
       {"This RD5 display unit needs to be updated immediately. It will be restarted\r\n", kBootNew, kSoftwareNew,
        "Erasing files from old software version...\r\n", "Updating Varsel file", kRestart,
        "Reconnecting to unit", "Waiting for unit...", kKept, kSuccess},
       {},
       {{kEraseFMS, 1}},
       true},
      {"old RD5 display with -f", OldRd5(), with({"-f"}), {}, 0,
       {"This RD5 display unit needs to be updated immediately.", kRestart, "Waiting for unit...", kSuccess},
       {kKept},
       {{kEraseFMS, 1}},
       true},
  };
  return scenarios;
}

std::string ScenarioName(const std::vector<Scenario>& list, size_t index) {
  return TestNameOf(list[index].name);
}

// The parameter is a position in the list, so the test and its name must both look it up in the
// same list.
class SingleUnitTest : public testing::TestWithParam<size_t> {};

TEST_P(SingleUnitTest, Scenario) { RunScenario(SingleUnitScenarios()[GetParam()]); }

// The end of Range is exclusive, so 0 to size() covers the whole list and a new scenario becomes a
// test without a change here.
INSTANTIATE_TEST_SUITE_P(FieldUpdate, SingleUnitTest,
                         testing::Range<size_t>(0, SingleUnitScenarios().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return ScenarioName(SingleUnitScenarios(), info.param);
                         });

std::string Network() { return DemoNetworkScene(); }

// Expected twice even when the user declines the update, so the count does not depend on anything
// being downloaded.
constexpr const char* kSetUnitBaudRate = "1030";
// A run that ends with this line still exits with 0, so the exit code alone does not tell it from
// kSuccess.
constexpr const char* kSomeNotUpdated = "Complete: some units could not be updated\r\n";
constexpr const char* kNetworkQuestion = "Do you wish to update the software in these Varsel units? (y/n)";
// The blank before the line break is part of the text. The question serves both as the prompt to
// answer and as a line to find, so a difference of one character would leave the run without its
// answer.
constexpr const char* kRestartQuestion =
    "Do you wish to restart the units when the download is finished \r\n"
    "and apply the software update immediately? (y/n)";

// Addresses are right-aligned in seven columns and sorted, so the unit on the line appears between
// the others at its Modbus address 5 and not at 0xF0.
const std::vector<std::string> kListed = {"Varsel Unit(s) found:\r\n", "Address  Information\r\n",
                                          "      3  RR5 I/O rack A\r\n", "      5  RT5 line 3\r\n",
                                          "      9  RD5 front panel\r\n"};

// The unit list goes in front because the shown lines are checked in order: no question or
// download may be needed to satisfy the check before the units have been listed.
std::vector<std::string> Listed(std::initializer_list<std::string> after) {
  std::vector<std::string> lines = kListed;
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}

const std::vector<Scenario>& NetworkScenarios() {
  static const std::vector<Scenario> scenarios = {
      {"restart now", Network(), {"-y", "-r", "921600"}, {}, 0,
       Listed({"Downloading software updates...\r\n", "Sending software update to unit...",
               "Sending flash programmer to unit...", "Varsel Unit: 3 updated\r\n", "Updating Varsel file",
               "Varsel Unit: 5 updated\r\n",
               "Varsel Unit 9 must have boot loader release 14 or later for remote update.\r\n",
               "IMPORTANT: Please connect the serial port to the COM1 RS232 port on the unit and run Quillon "
               "again to update unit 9\r\n",
               "Unable to update Varsel Unit: 9\r\n", kSomeNotUpdated}),
       {"Software update will be applied the next time", kSuccess},
       {{kResetSystem, 1}, {kGotoBootLoader, 0}, {kStartProgram, 0}},
       true,
       {"Varsel Unit: 3 updated\r\n", "Varsel Unit: 5 updated\r\n", "Unable to update Varsel Unit: 9\r\n",
        kSomeNotUpdated},
       {"will be updated", "Updating Varsel file", "Sending"}},
      {"restart later", Network(), {"-r", "921600"}, {{kNetworkQuestion, "y"}, {kRestartQuestion, "n"}}, 0,
       Listed({kNetworkQuestion, "1. The software update will be downloaded to the above units.\r\n",
               kRestartQuestion, "Downloading software updates...\r\n", "Varsel Unit: 3 updated\r\n",
               "Varsel Unit: 5 updated\r\n", "Unable to update Varsel Unit: 9\r\n",
               "Software update will be applied the next time Varsel is restarted\r\n", kSomeNotUpdated}),
       {}, {{kResetSystem, 0}, {kSetUnitBaudRate, 2}}, false},
      {"a silent unit and a test jig on the network",
       Rt5("609 38 0", "3 23 0x02", Sums(ImageId::sw_RT5_LPC4078) + "  restart 50\n") +
           "unit gone\n  network rt5\n  card 649\n  modbus 2\n  address 2\n  fault ignore 0x1010\n"
           "unit jig\n  network rt5\n  card 652\n  circuit 2\n  modbus 4\n  address 4\n"
           "unit rr5\n  network rt5\n  card 649\n  circuit 3\n  software 607 12 0\n  unitflags 0x01\n"
           "  boot 3 23 0x02\n  modbus 7\n  address 7\n  info \"RR5 I/O rack A\"\n  restart 50\n",
       {"-y", "-d", "-r", "921600"}, {}, 0,
       {"Address  Information\r\n", "-- skipped address 2\r\n", "-- RJ5 at address 4 ignored\r\n",
        "      5  RT5 line 3\r\n", "      7  RR5 I/O rack A\r\n", "Varsel Unit 2 did not answer\r\n",
        "Varsel Unit: 5 updated\r\n", "Varsel Unit: 7 updated\r\n", kSomeNotUpdated},
       {"      2  ", "      4  ", "Unable to update", kSuccess},
       {{kResetSystem, 1}},
       true,
       {"Varsel Unit 2 did not answer\r\n", "Varsel Unit: 5 updated\r\n", "Varsel Unit: 7 updated\r\n",
        kSomeNotUpdated},
       {"will be updated", "Updating Varsel file", "Sending"}},
      {"no to the network question", Network(), {"-r", "921600"}, {{kNetworkQuestion, "n"}}, 1,
       Listed({kNetworkQuestion}), {"Downloading", "Sending", "Do you wish to restart"},
       {{kSetUnitBaudRate, 2}, {kCreateFile, 0}, {kResetSystem, 0}}, false},
  };
  return scenarios;
}

class NetworkTest : public testing::TestWithParam<size_t> {};

TEST_P(NetworkTest, Scenario) { RunScenario(NetworkScenarios()[GetParam()]); }

// The range and the names both come from NetworkScenarios. Taking one of them from the other list
// would give wrong names or read past its end.
INSTANTIATE_TEST_SUITE_P(FieldUpdate, NetworkTest, testing::Range<size_t>(0, NetworkScenarios().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return ScenarioName(NetworkScenarios(), info.param);
                         });

// The fatal ends a faulty line may bring: each says what failed.
const char* const kLineFailures[] = {
    "Unable to connect to Varsel unit",  "Unable to initialise Varsel unit", "Unable to download flash programmer",
    "Unable to write new software",      "Unable to reset flash programmer", "Unable to read from MCU flash memory",
    "Unable to write to MCU flash memory", "Unable to send language file",   "Unable to send images file",
    "Unable to send font file",          "Unable to update unit",            "Unable to restart unit",
    "Unable to reconnect to unit",       "Unable to change baud rate",       "Unable to change baudrate",
    "Unable to connect to programmer",   "Unable to talk to unit",
};

// Accepts two endings: code 0 with the final line, or code 1 with the stop report and one of the
// listed failures. Any other code fails, and so does a fatal error whose text is not in the list,
// so a new message that a bad line can cause has to be added there.
bool EndedAsSpecified(const ProcessResult& r, const std::string& finalLine) {
  if (r.exitCode == 0) return Has(r.output, finalLine);
  if (r.exitCode != 1 || !Has(r.output, "-- stopped")) return false;
  for (const char* failure : kLineFailures) {
    // The prefix and the line end make the whole message match. That is why "baud rate" and
    // "baudrate" need separate entries.
    if (Has(r.output, std::string("Fatal Error: ") + failure + "\r\n")) return true;
  }
  return false;
}

constexpr const char* kPowerPrompt = "please turn the unit power off and on now";

// A run in which the user switches the units off and on each time the
// program asks for it.
ProcessResult RunSwitchingPower(const SimulatorBench& bench, const std::vector<std::string>& options) {
  // Holds the number of prompts seen at the previous call. An old prompt that is still in the
  // output then does not switch the power again: going from 1 to 2 does, staying at 2 does not.
  size_t prompts = 0;
  return RunProcessWatching(bench.Prepare(options, {}, "", 240000), [&](int, const std::string& output) {
    const size_t now = Count(output, kPowerPrompt);
    if (now > prompts) bench.PowerCycleUnits();
    prompts = now;
    // True keeps the watch going, as one run may ask for the power more than once.
    return true;
  });
}

// Only the scene of the scenario is used. Its options, answers and expected lines are ignored, so
// it has to be one that runs to its end under -y without typed answers.
struct FaultyCase {
  const char* name;
  // Points into a static list, so it remains valid for all the tests.
  const Scenario* scenario;
  // Goes to the simulator and into the test name, where it keeps the cases of one scenario apart.
  uint32_t seed;
  std::string finalLine;
  std::string current;  // what a run that finds everything current shows
};

// The line corrupts a byte of 1 % of the replies and drops 2 % of them.
// Each run ends normally or with a fatal error that names what failed;
// runs go on until one ends normally, and the run after it must find
// nothing left to write.
void RunFaulty(const FaultyCase& c) {
  SCOPED_TRACE(c.name);
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, c.scenario->scene,
                              {"--seed", std::to_string(c.seed), "--fault", "corruptbyte 0.01", "--fault",
                               "dropreply 0.02"}));
  // The same options serve the repairing runs and the checking runs, so nothing forces a rewrite
  // in the latter.
  const std::vector<std::string> options = {"-y", "-r", "921600", "3"};
  bool ended = false;
  // At most four attempts, ending at the first that exits with 0. A failed attempt is acceptable
  // as long as it names its failure; a time-out is not and ends the test at once.
  for (int run = 0; run < 4 && !ended; ++run) {
    ProcessResult r = RunSwitchingPower(bench, options);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_TRUE(EndedAsSpecified(r, c.finalLine)) << r.output;
    ended = r.exitCode == 0;
    // Units that are applying their update files are off the line for a while, and the next
    // attempt would otherwise miss them.
    if (Requests(bench.Record(), kResetSystem) > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  ASSERT_TRUE(ended);
  ProcessResult again = RunSwitchingPower(bench, options);
  // The line is still faulty during the check, so a run that breaks off gets up to three repeats.
  // Only the last run is examined for having nothing to write.
  for (int run = 0; run < 3 && again.exitCode != 0; ++run) {
    EXPECT_TRUE(EndedAsSpecified(again, c.finalLine)) << again.output;
    again = RunSwitchingPower(bench, options);
  }
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_TRUE(Has(again.output, c.current)) << again.output;
  // For the network these absences are the real proof. "Varsel Unit: 5 updated" is shown both
  // after a download and when the unit was already current, so its presence alone says nothing
  // about what was sent.
  EXPECT_FALSE(Has(again.output, "will be updated")) << again.output;
  EXPECT_FALSE(Has(again.output, "Updating Varsel file")) << again.output;
  EXPECT_FALSE(Has(again.output, "Sending")) << again.output;
}

// Compares the text, since one side is a std::string. An unknown name is recorded as a failure,
// and the first entry is returned only so that the reference is valid; the list must not be empty.
const Scenario& Named(const std::vector<Scenario>& list, const std::string& name) {
  for (const Scenario& s : list) {
    if (name == s.name) return s;
  }
  ADD_FAILURE() << "no scenario " << name;
  return list.front();
}

// Filled once by a lambda that is called on the spot, which allows the vector to be const. Asking
// for the scenarios through their functions makes sure those lists exist before pointers to them
// are taken.
const std::vector<FaultyCase>& FaultyCases() {
  static const std::vector<FaultyCase> cases = [] {
    std::vector<FaultyCase> list;
    // The seed is the outer loop, so positions 0 to 2 run the three scenarios with seed 3 and
    // positions 3 to 5 run them with seed 11.
    for (uint32_t seed : {3u, 11u}) {
      list.push_back({"single unit rewritten", &Named(SingleUnitScenarios(), "6.10 build 1 is rewritten"), seed,
                      kSuccess, kKept});
      list.push_back({"old RD5 display", &Named(SingleUnitScenarios(), "old RD5 display is updated at once"),
                      seed, kSuccess, kKept});
      list.push_back({"network restart now", &Named(NetworkScenarios(), "restart now"), seed, kSomeNotUpdated,
                      "Varsel Unit: 5 updated\r\n"});
    }
    return list;
  }();
  return cases;
}

class FaultyLineTest : public testing::TestWithParam<size_t> {};

TEST_P(FaultyLineTest, EndsAsSpecifiedAndTheNextRunsBringTheUnitsUpToDate) {
  RunFaulty(FaultyCases()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(FieldUpdate, FaultyLineTest, testing::Range<size_t>(0, FaultyCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           const FaultyCase& c = FaultyCases()[info.param];
                           return TestNameOf(std::string(c.name) + " seed " + std::to_string(c.seed));
                         });

// The fatal ends of the restart and the rate change, each brought about on
// its own: the run says what failed and stops with 1, the unit took the
// request last that the end is about, the next run (after the unit was
// switched off and on where the end left it hung) brings the units up to
// date and the one after it finds nothing to write.
struct FailedEndCase {
  const char* name;
  std::string scene;
  std::vector<std::string> simulator;  // the simulator's options
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> environment;
  const char* fatal;
  const char* lastRequest;
  bool powerCycle;    // the user switches the unit off and on before the next run
  std::string again;  // what the run after the recovering one shows
};

class FailedEndTest : public testing::TestWithParam<FailedEndCase> {};

TEST_P(FailedEndTest, SaysWhatFailedAndTheNextRunRecovers) {
  const FailedEndCase& c = GetParam();
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, c.scene, c.simulator));
  std::vector<std::string> options = c.options;
  options.push_back("3");
  ProcessResult r = bench.Run(options, c.environment);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, std::string("\r\nFatal Error: ") + c.fatal + "\r\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "-- stopped")) << r.output;
  EXPECT_FALSE(Has(r.output, kSuccess)) << r.output;
  const std::string record = bench.Record();
  EXPECT_EQ(LastCode(record), c.lastRequest) << record;

  if (c.powerCycle) {
    bench.PowerCycleUnits();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const std::vector<std::string> fast = {"-y", "-r", "921600", "3"};
  ProcessResult next = RunSwitchingPower(bench, fast);
  ASSERT_FALSE(next.timedOut) << next.output;
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(Has(next.output, kSuccess) || Has(next.output, kSomeNotUpdated)) << next.output;
  if (Requests(bench.Record(), kResetSystem) > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
  ProcessResult current = bench.Run(fast);
  EXPECT_EQ(current.exitCode, 0) << current.output;
  EXPECT_TRUE(Has(current.output, c.again)) << current.output;
  EXPECT_FALSE(Has(current.output, "will be updated")) << current.output;
  EXPECT_FALSE(Has(current.output, "Updating Varsel file")) << current.output;
}

void PrintTo(const FailedEndCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    FieldUpdate, FailedEndTest,
    testing::Values(
        FailedEndCase{"ResetUnanswered", CurrentRt5(), {"--fault", "ignore 0x1032 8"},
                      {"-y", "-w", "-r", "921600"}, {}, "Unable to restart unit", kReset, true, kKept},
        FailedEndCase{"RestartedUnitNeverBack", CurrentRt5(), {"--fault", "hangrestart 1"},
                      {"-y", "-w", "-r", "921600"}, {{"QUILLON_TIME_SCALE", "10"}},
                      "Unable to reconnect to unit", kReset, true, kKept},
        FailedEndCase{"NetworkRateRefused", Network(), {"--fault", "ignore 0x1030 4"},
                      {"-y", "-r", "921600"}, {}, "Unable to change baud rate", kSetUnitBaudRate, false,
                      "Varsel Unit: 5 updated\r\n"}),
    [](const testing::TestParamInfo<FailedEndCase>& info) { return info.param.name; });

// A run stopped while it writes the unit software leaves the unit with
// half of it; restarted on the run's way out, the unit stays in its boot
// loader, where the next run finds it, without a power cycle, and brings it
// up to date.
TEST(FieldUpdateRecoveryTest, RunStoppedWhileWritingTheSoftware) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, Rt5("606 35 0", "3 23 0x02", "  flashwrite 2\n")));
  const std::vector<std::string> options = {"-y", "-r", "921600", "3"};
  bool stopped = false;
  ProcessResult first = RunStoppedWhen(bench.Prepare(options, {}, "", 120000),
                                       "Updating Varsel software (do not turn off the power!)", SIGTERM, stopped, 10);
  ASSERT_TRUE(stopped) << first.output;
  EXPECT_EQ(first.exitCode, 1) << first.output;
  EXPECT_TRUE(Has(first.output, "\r\n-- stopped\r\n")) << first.output;
  EXPECT_FALSE(Has(first.output, kSuccess));

  ProcessResult second = bench.Run(options);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_FALSE(Has(second.output, kPowerPrompt)) << second.output;
  EXPECT_TRUE(Has(second.output, "There is no Varsel software in the unit")) << second.output;
  EXPECT_TRUE(Has(second.output, kSoftwareNew)) << second.output;
  EXPECT_TRUE(Has(second.output, kSuccess)) << second.output;

  ProcessResult third = bench.Run(options);
  EXPECT_EQ(third.exitCode, 0) << third.output;
  EXPECT_TRUE(Has(third.output, kKept)) << third.output;
  EXPECT_FALSE(Has(third.output, "Updating Varsel file")) << third.output;
}

}  // namespace
