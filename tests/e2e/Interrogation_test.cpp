// quillon -i against a simulated network: a 6.09 unit shown once with the
// units of its network; a 5.x unit taken into its boot loader, shown and
// restarted.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/LogsSimulator.h"

namespace {

// Matches may overlap, because each search resumes one character after the start of the last
// match: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The adjacent literals join into one scene, so each scene line needs its own \n. The "network
// rt5" lines tie the other two units to the first, and their modbus numbers 7 and 9 are the ones
// the test looks for. Serial numbers differ, so finding one identifies its unit.
const char* const kNetwork =
    "unit rt5\n  card 648\n  circuit 6\n  variant B 3\n  product 61\n  software 609 38 7\n"
    "  serial 104233\n  unitflags 0x01\n  info \"RT5 line 3\"\n  boot 3 23 0x02\n"
    "  modbus 5\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n"
    "unit rr5\n  network rt5\n  card 649\n  circuit 3\n  product 52\n  software 609 38 7\n"
    "  serial 104300\n  modbus 7\n  address 7\n  info \"RR5 I/O rack A\"\n"
    "unit rd5\n  network rt5\n  card 647\n  circuit 6\n  product 53\n  software 609 38 7\n"
    "  serial 104411\n  modbus 9\n  address 9\n  info \"RD5 front panel\"\n";

TEST(InterrogationTest, NetworkUnitIsShownWithItsRemoteUnits) {
  SimulatedNetwork net(kNetwork);
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-i"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("-- interrogating unit"), std::string::npos);
  // The line ending makes the list exact: a further number after 9 would fail the match.
  EXPECT_NE(r.output.find("Varsel Unit(s) found: 7 9\r\n"), std::string::npos) << r.output;
  const size_t seven = r.output.find("Varsel Unit: 7\r\n");
  const size_t nine = r.output.find("Varsel Unit: 9\r\n");
  // Both positions must be real before they are compared or searched from: npos is the largest
  // size_t, so a missing unit 9 would still pass the order check.
  ASSERT_NE(seven, std::string::npos);
  ASSERT_NE(nine, std::string::npos);
  EXPECT_LT(seven, nine);
  EXPECT_NE(r.output.find("104300", seven), std::string::npos);
  EXPECT_NE(r.output.find("104411", nine), std::string::npos);
  // Shown once, never taken into its boot loader or restarted.
  EXPECT_EQ(Count(r.output, "104233"), 1u) << r.output;
  const std::string record = net.Record();
  EXPECT_EQ(record.find(" 1011"), std::string::npos);  // GotoBootLoader
  EXPECT_EQ(record.find(" 1032"), std::string::npos);  // Reset
}

TEST(InterrogationTest, OldSoftwareIsReadInItsBootLoaderAndRestarted) {
  SimulatedNetwork net(
      "unit rt5\n  card 648\n  circuit 6\n  product 61\n  software 540 12 1\n"
      "  serial 5150\n  info \"RT5 old\"\n  boot 3 23 0x02\n  modbus 5\n  address 0xF0\n"
      "  baud 19200\n  bootbaud 9600\n");
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-i"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Shown as its boot loader reports it: no serial number in that mode.
  const size_t unitLine = r.output.find("Varsel Unit: 240\r\n");
  // 240 is the scene's address 0xF0 in decimal, not its modbus number 5.
  ASSERT_NE(unitLine, std::string::npos) << r.output;
  // Of "software 540 12 1" only the version survives here: 540 becomes v5.40, while the release
  // reads r00 instead of 12.
  EXPECT_NE(r.output.find("   Software        : v5.40r00\r\n", unitLine),
            std::string::npos);
  EXPECT_NE(r.output.find("   Boot loader     : v3 r23\r\n", unitLine),
            std::string::npos);
  EXPECT_EQ(r.output.find("5150"), std::string::npos);
  const std::string record = net.Record();
  const size_t enter = record.find(" 1011");
  ASSERT_NE(enter, std::string::npos) << record;
  // Searching from the boot loader entry accepts only a reset recorded after it.
  EXPECT_NE(record.find(" 1032", enter), std::string::npos) << record;
}

}  // namespace
