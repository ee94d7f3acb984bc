// quillon catching a unit's boot loader while the unit is switched off and
// on, and giving up when it never comes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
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

// Index of the first entry equal to want at or after from, or -1.
int Find(const std::vector<std::string>& list, const std::string& want, int from = 0) {
  for (int i = from; i < static_cast<int>(list.size()); ++i) {
    if (list[i] == want) return i;
  }
  return -1;
}

const char* const kSwitchedOff =
    "unit rt5\n  card 648\n  circuit 5\n  software 609 38 7\n  serial 104233\n"
    "  boot 3 23 0x02\n  bootbaud 9600\n  mode off\n";

TEST(ConnectTest, PowerCycleCatchesTheBootLoaderComingUp) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, std::string(kSwitchedOff) + "  poweron 3000\n"));
  ProcessResult r = bench.Run({"-y", "-d", "5"});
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
  ProcessResult r = bench.Run({"-y", "5"}, {{"QUILLON_TIME_SCALE", "30"}});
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
    ProcessResult r = bench.Run({"-y", "5"}, {}, c.keys);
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

// Unit software 6.x that cannot tell its advanced information is read in
// its boot loader (-i): the rate is first negotiated down to 9600, and the
// boot loader is looked for at 9600 after GotoBootLoader.
TEST(ConnectTest, BootLoaderEntryOfSoftware6NegotiatesTheRateFirst) {
  SimulatedNetwork net(
      "unit rt5\n  card 648\n  circuit 6\n  software 609 38 7\n  serial 104233\n"
      "  boot 3 23 0x02\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n"
      "  fault ignore 0x1014\n");
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-i"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "   Boot loader     : v3 r23\r\n")) << r.output;
  const std::vector<std::string> requests = Requests(net.Record());
  const int negotiate = Find(requests, "1030@19200");
  ASSERT_GE(negotiate, 0) << net.Record();
  const int test = Find(requests, "ping@9600", negotiate);
  const int enter = Find(requests, "1011@9600", negotiate);
  const int boot = Find(requests, "1012@9600", enter);
  EXPECT_GT(test, negotiate) << net.Record();
  EXPECT_GT(enter, test) << net.Record();
  EXPECT_GT(boot, enter) << net.Record();
  EXPECT_EQ(Find(requests, "1011@19200"), -1) << net.Record();
}

// Unit software 5.x is sent into its boot loader at the rate it was found
// at, without any rate request.
TEST(ConnectTest, BootLoaderEntryOfSoftware5KeepsTheRate) {
  SimulatedNetwork net(
      "unit rt5\n  card 648\n  circuit 6\n  product 61\n  software 540 12 1\n"
      "  serial 5150\n  boot 3 23 0x02\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n");
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-i"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<std::string> requests = Requests(net.Record());
  const int enter = Find(requests, "1011@19200");
  ASSERT_GE(enter, 0) << net.Record();
  EXPECT_GT(Find(requests, "1012@9600", enter), enter) << net.Record();
  for (const std::string& request : requests) {
    EXPECT_NE(request.substr(0, 4), "1030") << net.Record();
  }
}

}  // namespace
