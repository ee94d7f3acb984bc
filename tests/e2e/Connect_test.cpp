// quillon catching a unit's boot loader while the unit is switched off and
// on, and giving up when it never comes.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/DiscoveryBench.h"

namespace {

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

const char* const kSwitchedOff =
    "unit rt5\n  card 648\n  circuit 5\n  software 609 38 7\n  serial 104233\n"
    "  boot 3 23 0x02\n  bootbaud 9600\n  mode off\n";

TEST(ConnectTest, PowerCycleCatchesTheBootLoaderComingUp) {
  DiscoveryBench bench;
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
  EXPECT_TRUE(Has(bench.Log(), "-- Found Unit (varsel boot loader)"));
}

TEST(ConnectTest, NoBootLoaderAfterBothWaits) {
  DiscoveryBench bench;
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
    DiscoveryBench bench;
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

}  // namespace
