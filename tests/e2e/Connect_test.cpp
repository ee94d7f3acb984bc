// quillon catching a unit's boot loader while the unit is switched off and
// on, and giving up when it never comes; taking the unit into its boot
// loader from each state it is found in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/SimulatorBench.h"
#include "tests/e2e/LogsSimulator.h"

namespace {

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The simulator's record as "code@baud" for the requests to the unit on the
// line (ping as "ping"), in the order they were taken.
std::vector<std::string> Requests(const std::string& record) {
  std::vector<std::string> found;
  std::istringstream lines(record);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string ms, baud, stop, address, function, code;
    fields >> ms >> baud >> stop >> address >> function >> code;
    found.push_back((code == "-" ? std::string("ping") : code) + "@" + baud);
  }
  return found;
}

// The requests of Requests() with each run of repeats taken once.
std::vector<std::string> Collapsed(const std::vector<std::string>& requests) {
  std::vector<std::string> runs;
  for (const std::string& r : requests) {
    if (runs.empty() || runs.back() != r) runs.push_back(r);
  }
  return runs;
}

std::string Joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& s : list) text += s + " ";
  return text;
}

const char* const kSwitchedOff =
    "unit rt5\n  card 648\n  circuit 5\n  software 609 38 7\n  serial 104233\n"
    "  boot 3 23 0x02\n  bootbaud 9600\n  mode off\n";

TEST(ConnectTest, PowerCycleCatchesTheBootLoaderComingUp) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, std::string(kSwitchedOff) + "  poweron 3000\n"));
  ProcessResult r = bench.Run({"-y", "-i", "-d", "5"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const size_t prompt = r.output.find(
      "Attempting to connect to boot loader, please turn the unit power off and on now\r\n");
  const size_t found = r.output.find("-- Found Unit (varsel boot loader)\r\n");
  ASSERT_NE(prompt, std::string::npos) << r.output;
  ASSERT_NE(found, std::string::npos) << r.output;
  EXPECT_LT(prompt, found);
  EXPECT_TRUE(Has(r.output, "Card Number=648 RT5 Transmitter\r\n"));
  EXPECT_TRUE(Has(bench.RunLog(), "-- Found Unit (varsel boot loader)"));
}

TEST(ConnectTest, NoBootLoaderAfterBothWaits) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, kSwitchedOff));
  ProcessResult r = bench.Run({"-y", "-i", "5"}, {{"QUILLON_TIME_SCALE", "30"}});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output,
                  "Attempting to connect to boot loader at 115200 baud, please turn the unit "
                  "power off and on now\r\n"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "Fatal Error: Unable to connect to Varsel unit\r\n"));
  EXPECT_TRUE(Has(r.output, "-- stopped"));
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A boot loader that answers its identity but never ReadUnitInfo: the user
// is asked to switch the unit off and on a limited number of times, and
// each boot loader caught is asked ReadUnitInfo before the run gives up.
TEST(ConnectTest, EveryBootLoaderCaughtIsReadBeforeGivingUp) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(
      5, "unit rt5\n  card 648\n  circuit 6\n  software 609 38 7\n  boot 3 23 0x02\n"
         "  mode bootloader\n  bootbaud 9600\n  fault ignore 0x1010\n"));
  ProcessResult r = bench.Run({"-y", "5"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output, "Fatal Error: Unable to connect to Varsel unit\r\n")) << r.output;
  const size_t prompts =
      Count(r.output, "Attempting to connect to boot loader, please turn the unit power off and on now");
  EXPECT_EQ(Count(r.output, "-- Found Unit (varsel boot loader)"), prompts);
  // Discovery's ReadBootLoaderVersion, then ReadUnitInfo after it and after
  // each boot loader caught.
  std::vector<std::string> expected = {"1012@9600", "1010@9600"};
  for (size_t i = 0; i < prompts; ++i) expected.insert(expected.end(), {"1012@9600", "1010@9600"});
  EXPECT_GT(prompts, 0u) << r.output;
  EXPECT_EQ(Collapsed(Requests(bench.Record())), expected) << bench.Record();
}

// ESC at the console ends the run. The unit search looks for a key once
// per probe rate; the keys typed before ESC are taken there.
TEST(ConnectTest, EscapeEndsTheWaits) {
  struct Case {
    const char* name;
    std::string keys;
    bool prompted;
  };
  const Case cases[] = {{"unit search", "\x1b", false},
                        {"power cycle", std::string(10, 'x') + "\x1b", true}};
  for (const Case& c : cases) {
    SimulatorBench bench;
    ASSERT_TRUE(bench.StartUnit(5, kSwitchedOff));
    ProcessResult r = bench.Run({"-y", "-i", "5"}, {}, c.keys);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_TRUE(Has(r.output, "Fatal Error: Aborted\r\n")) << c.name << r.output;
    EXPECT_TRUE(Has(r.output, "-- stopped")) << c.name;
    EXPECT_EQ(Has(r.output, "please turn the unit power off and on now\r\nFatal Error: Aborted"),
              c.prompted)
        << c.name << r.output;
    EXPECT_FALSE(Has(r.output, "at 115200 baud")) << c.name;
  }
}

std::string ShippedScene(const std::string& name) {
  std::ifstream file(std::string(SCENE_DIR) + "/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Unit software 6.x whose advanced information cannot be read, so that -i
// takes it into its boot loader to tell what it is.
std::string Software6(const std::string& bootBaud, const std::string& faults = "") {
  return "unit rt5\n  card 648\n  circuit 6\n  software 609 38 7\n  serial 104233\n"
         "  boot 3 23 0x02\n  address 0xF0\n  baud 19200\n  bootbaud " +
         bootBaud + "\n  fault ignore 0x1014\n" + faults;
}

const char* const kSoftware5 =
    "unit rt5\n  card 648\n  circuit 6\n  product 61\n  software 540 12 1\n"
    "  serial 5150\n  boot 3 23 0x02\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n";

const char* const kInBootLoaderAt9600 =
    "unit rt5\n  card 648\n  circuit 6\n  software 609 38 7\n  boot 3 23 0x02\n"
    "  mode bootloader\n  bootbaud 9600\n";

// How the unit is taken into its boot loader from each state -i finds it
// in. `entry` is how the record ends, repeats taken once, from the first
// request of the entry on; no rate request or GotoBootLoader comes before
// it. Only where no boot loader answers is the user asked to switch the
// unit off and on.
struct EntryCase {
  const char* name;
  std::string scene;
  std::vector<std::string> entry;
  bool prompted;
  const char* timeScale;  // for the power-cycle waits; "" for none
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

class BootLoaderEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(BootLoaderEntry, RequestsRatesAndPrompt) {
  const EntryCase& c = GetParam();
  SimulatedNetwork net(c.scene);
  ASSERT_TRUE(net.Ready());
  std::vector<std::pair<std::string, std::string>> environment;
  if (*c.timeScale != '\0') environment.emplace_back("QUILLON_TIME_SCALE", c.timeScale);
  ProcessResult r = net.RunQuillon({"-y", "-i"}, 120000, environment);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(Has(r.output, "please turn the unit power off and on now"), c.prompted) << r.output;
  if (c.prompted) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.output, "Fatal Error: Unable to initialise Varsel unit\r\n")) << r.output;
  } else {
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "   Boot loader     : v3 r23\r\n")) << r.output;
  }
  const std::vector<std::string> runs = Collapsed(Requests(net.Record()));
  ASSERT_GE(runs.size(), c.entry.size()) << net.Record();
  const size_t start = runs.size() - c.entry.size();
  EXPECT_EQ(std::vector<std::string>(runs.begin() + start, runs.end()), c.entry)
      << Joined(runs);
  for (size_t i = 0; i < start; ++i) {
    EXPECT_NE(runs[i].substr(0, 5), "1030@") << Joined(runs);
    EXPECT_NE(runs[i].substr(0, 5), "1011@") << Joined(runs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StartStates, BootLoaderEntry,
    testing::Values(
        // The rate is negotiated down to 9600 first; the boot loader is
        // looked for at 9600 after GotoBootLoader.
        EntryCase{"Software6BootLoaderAt9600",
                  Software6("9600"),
                  {"1030@19200", "ping@9600", "1011@9600", "1012@9600", "1013@9600",
                   "101F@9600", "1032@9600"},
                  false, ""},
        // Not at 9600: discovery finds it at 115200, and that is where it
        // is used.
        EntryCase{"Software6BootLoaderAt115200",
                  Software6("115200"),
                  {"1030@19200", "ping@9600", "1011@9600", "1012@115200", "1013@115200",
                   "101F@115200", "1032@115200"},
                  false, ""},
        // No rate request below 6.00: GotoBootLoader at the rate it was
        // found at.
        EntryCase{"Software5",
                  kSoftware5,
                  {"1011@19200", "1012@9600", "1013@9600", "101F@9600", "1032@9600"},
                  false, ""},
        // Found in its boot loader: nothing but the boot loader's own
        // requests, whole record.
        EntryCase{"InBootLoaderAt9600",
                  kInBootLoaderAt9600,
                  {"1012@9600", "1010@9600", "1013@9600", "101F@9600", "1032@9600"},
                  false, ""},
        EntryCase{"InBootLoaderAt115200",
                  ShippedScene("bootloader-115200.scene"),
                  {"1012@115200", "1010@115200", "1013@115200", "101F@115200", "1032@115200"},
                  false, ""},
        // Software that never answers GotoBootLoader: straight to the
        // power cycle, with no second rate request; nobody switches it.
        EntryCase{"GotoBootLoaderIgnored",
                  Software6("9600", "  fault ignore 0x1011\n"),
                  {"1030@19200", "ping@9600", "1011@9600"},
                  true, "30"}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

}  // namespace
