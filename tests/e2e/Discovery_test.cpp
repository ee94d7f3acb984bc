// quillon finding the port, the rate and the unit by itself against the unit
// simulator: the port scan at each search rate, the ports named in the
// environment, the remembered port, a given unit ID or rate, a boot loader,
// a blank chip, and ports that are missing or busy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/SimulatorBench.h"

namespace {

// The scene of a unit running its software. Card 648 and serial 104233 are what ExpectConnected()
// looks for, so the two must change together. The default address is written in decimal, 0xF0 as
// 240.
std::string SoftwareUnit(int baud, int address = 0xF0) {
  return "unit rt5\n  card 648\n  circuit 6\n  software 609 38 7\n  serial 104233\n"
         "  boot 3 23 0x02\n  modbus 5\n  address " +
         std::to_string(address) + "\n  baud " + std::to_string(baud) + "\n";
}

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The search goes on one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Both pieces are there, the first one before the second.
bool InOrder(const std::string& text, const std::string& first, const std::string& second) {
  // First occurrences are compared: when the second piece also turns up before the first one, the
  // result is false even if it comes again later.
  const size_t a = text.find(first);
  const size_t b = text.find(second);
  return a != std::string::npos && b != std::string::npos && a < b;
}

// Checks a run that reached the SoftwareUnit() scene and read it. The ASSERT returns from this
// helper alone, so the calling test goes on with its own checks even when the program did not
// start.
void ExpectConnected(const ProcessResult& r) {
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "Card Number=648 RT5 Transmitter\r\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "Serial Number=104233\r\n")) << r.output;
  EXPECT_FALSE(Has(r.output, "-- stopped"));
}

TEST(DiscoveryTest, ScanFindsTheUnitAtEachSearchRate) {
  // A new bench for each rate: a port remembered from the rate before would be tried first, and
  // the scan under test might not run.
  for (int rate : {19200, 9600, 115200, 57600, 38400}) {
    SimulatorBench bench;
    ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(rate)));
    ProcessResult r = bench.Run({"-y", "-i", "-d"});
    ExpectConnected(r);
    EXPECT_TRUE(InOrder(r.output, "Searching all ports\r\n", "COM5 opened\r\n")) << rate;
    EXPECT_TRUE(Has(r.output, "-- found unit ($F0)\r\n")) << rate;
    EXPECT_TRUE(Has(bench.RememberedPortFile(), "5")) << rate;
    EXPECT_TRUE(Has(bench.RunLog(), ": -- found unit ($F0)\r\n")) << rate;
  }
}

TEST(DiscoveryTest, PortListIsTriedInOrder) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(7, SoftwareUnit(19200)));
  // Three spellings and two separators in one list. COM3 and COM4 have no unit, so their messages
  // show the order, and 7 is reached as the third entry.
  ProcessResult r = bench.Run({"-y", "-i", "-d"}, {{"VARSELPORTLIST", "COM3;com4,7"}});
  ExpectConnected(r);
  EXPECT_TRUE(Has(r.output, "   VARSELPORTLIST: COM3;com4,7\r\n   VARSELPORT    : \r\n"));
  EXPECT_TRUE(InOrder(r.output, "COM3 is not present on this computer\r\n",
                      "COM4 is not present on this computer\r\n"));
  EXPECT_TRUE(InOrder(r.output, "COM4 is not present on this computer\r\n", "COM7 opened\r\n"));
  EXPECT_FALSE(Has(r.output, "Searching all ports"));
  // A port found through the list is not remembered; one found by the scan is.
  EXPECT_EQ(bench.RememberedPortFile(), "");
}

TEST(DiscoveryTest, PortListEndsAtAnEntryThatIsNoNumber) {
  struct Case {
    const char* list;
    const char* before;
  };
  // X ends the list after COM3 was tried. The 0 ends it at once, so COM5 behind it is not taken
  // from the list but found by the scan, which is why it is remembered.
  const Case cases[] = {{"COM3,X", "COM3 is not present on this computer\r\n"},
                        {"0,COM5", "Searching environment ports\r\n"}};
  for (const Case& c : cases) {
    SimulatorBench bench;
    ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(19200)));
    ProcessResult r = bench.Run({"-y", "-i", "-d"}, {{"VARSELPORTLIST", c.list}});
    ExpectConnected(r);
    EXPECT_TRUE(InOrder(r.output, c.before, "Searching all ports\r\n")) << c.list;
    EXPECT_TRUE(InOrder(r.output, "Searching all ports\r\n", "COM5 opened\r\n")) << c.list;
    EXPECT_TRUE(Has(bench.RememberedPortFile(), "5")) << c.list;
  }
}

// Numbers from the command line and the environment that do not fit end
// the run with a message that names them; none wraps into port 3, where
// the unit is.
TEST(DiscoveryTest, NumbersThatDoNotFitNeverReachAnotherPort) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* told;
  };
  // 4294967299 is 2^32 + 3 and 65539 is 2^16 + 3, so cut to 32 or 16 bits they would become port
  // 3. In the list case COM is stripped, and the message quotes the rest of the list from the bad
  // number on.
  const Case cases[] = {
      {{"-y", "4294967299"}, {}, "Not a port number: 4294967299\r\n"},
      {{"-y", "COM99999999999"}, {}, "Not a port number: 99999999999\r\n"},
      {{"-y", "-b", "abc", "3"}, {}, "Not a baud rate: abc\r\n"},
      {{"-y"}, {{"VARSELPORTLIST", "-1"}}, "Fatal Error: Not a port number in VARSELPORTLIST: -1\r\n"},
      {{"-y"}, {{"VARSELPORTLIST", "COM4294967299,5"}},
       "Fatal Error: Not a port number in VARSELPORTLIST: 4294967299,5\r\n"},
      {{"-y"}, {{"VARSELPORT", "65539"}}, "Fatal Error: Not a port number in VARSELPORT: 65539\r\n"},
      {{"-y", "3"}, {{"VARSELBAUDRATE", "abc"}},
       "Fatal Error: Not a baud rate in VARSELBAUDRATE: abc\r\n"},
  };
  for (const Case& c : cases) {
    SimulatorBench bench;
    ASSERT_TRUE(bench.StartUnit(3, SoftwareUnit(19200)));
    ProcessResult r = bench.Run(c.arguments, c.environment);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, c.told)) << r.output;
    EXPECT_FALSE(Has(r.output, "COM3")) << r.output;
    EXPECT_EQ(bench.Record(), "") << c.told;
  }
}

// After "4," only the comma is dropped: the blank before 7 then ends the
// next entry, so 7 is tried twice.
TEST(DiscoveryTest, BlankAfterACommaTriesTheNextPortTwice) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(19200)));
  // Without -d: only the search's own messages, not the port layer's.
  ProcessResult r = bench.Run({"-y", "-i"}, {{"VARSELPORTLIST", "4, 7"}});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Count(r.output, "COM4 is not present on this computer\r\n"), 1u) << r.output;
  EXPECT_EQ(Count(r.output, "COM7 is not present on this computer\r\n"), 2u) << r.output;
  // With the list used up, the search goes on to a port it does not name.
  EXPECT_TRUE(InOrder(r.output, "COM7 is not present on this computer\r\n", "COM5 opened\r\n"));
}

TEST(DiscoveryTest, PortListWinsOverTheSinglePort) {
  SimulatorBench bench;
  // Both ports have a unit that would answer, so the variables' precedence decides and not which
  // port works.
  ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(19200)));
  ASSERT_TRUE(bench.StartUnit(6, SoftwareUnit(19200)));
  ProcessResult r =
      bench.Run({"-y", "-i", "-d"}, {{"VARSELPORTLIST", "COM6"}, {"VARSELPORT", "COM5"}});
  ExpectConnected(r);
  EXPECT_TRUE(Has(r.output, "   VARSELPORTLIST: COM6\r\n   VARSELPORT    : COM5\r\n"));
  EXPECT_TRUE(Has(r.output, "COM6 opened\r\n"));
  EXPECT_FALSE(Has(r.output, "COM5 opened"));
  EXPECT_FALSE(Has(r.output, "Searching all ports"));
}

TEST(DiscoveryTest, SinglePortFromTheEnvironment) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(19200)));
  ProcessResult r = bench.Run({"-y", "-i", "-d"}, {{"VARSELPORT", "COM5"}});
  ExpectConnected(r);
  EXPECT_TRUE(Has(r.output, "   VARSELPORT    : COM5\r\n"));
  EXPECT_FALSE(Has(r.output, "Searching all ports"));
}

TEST(DiscoveryTest, RememberedPortIsTriedFirstAndKept) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(19200)));
  ExpectConnected(bench.Run({"-y", "-i", "-d"}));
  const std::string remembered = bench.RememberedPortFile();
  ASSERT_TRUE(Has(remembered, "5"));

  // Same bench, so the settings written by the first run are still there.
  ProcessResult r = bench.Run({"-y", "-i", "-d"});
  ExpectConnected(r);
  EXPECT_TRUE(InOrder(r.output, "COM5 loaded from registry\r\n", "COM5 opened\r\n"));
  // The blank after the number keeps names such as COM10 from matching.
  EXPECT_FALSE(Has(r.output, "COM1 "));
  EXPECT_EQ(bench.RememberedPortFile(), remembered);
}

TEST(DiscoveryTest, RememberedPortIsReplacedWhenTheUnitIsElsewhere) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(6, SoftwareUnit(19200)));
  ExpectConnected(bench.Run({"-y", "-i", "-d"}));
  ASSERT_TRUE(Has(bench.RememberedPortFile(), "6"));
  // The unit on COM6 has to go first; left running, it would answer on the remembered port and the
  // search would end there.
  bench.StopUnits();

  ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(19200)));
  ProcessResult r = bench.Run({"-y", "-i", "-d"});
  ExpectConnected(r);
  EXPECT_TRUE(InOrder(r.output, "COM6 loaded from registry\r\n", "COM5 opened\r\n"));
  EXPECT_TRUE(Has(bench.RememberedPortFile(), "5"));
  EXPECT_FALSE(Has(bench.RememberedPortFile(), "6"));
}

TEST(DiscoveryTest, BootLoaderAt115200IsFoundWithoutAPing) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5,
                              "unit rt5\n  card 648\n  circuit 5\n  software 609 38 7\n"
                              "  serial 104233\n  boot 3 23 0x02\n  mode bootloader\n"
                              "  bootbaud 115200\n"));
  ProcessResult r = bench.Run({"-y", "-i", "-d", "5"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "-- found unit (varsel boot loader)\r\n")) << r.output;
  // The boot loader is recognised before the search by unit ID begins, so that message must be
  // missing.
  EXPECT_FALSE(Has(r.output, "Searching for unit ID"));
  EXPECT_TRUE(Has(r.output, "Boot loader release=23\r\n"));
}

TEST(DiscoveryTest, GivenUnitIdAnsweringAtThatAddress) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(19200, 33)));
  ProcessResult r = bench.Run({"-y", "-i", "-d", "-u", "33"});
  ExpectConnected(r);
  EXPECT_TRUE(Has(r.output, "Checking Unit ID...\r\n"));
  // The program prints the ID in hexadecimal: 33 is 2 * 16 + 1, so 21.
  EXPECT_TRUE(Has(r.output, "-- found unit ID = 21\r\n"));
  // An answer at the given ID settles the search, and the chip check is not reached.
  EXPECT_FALSE(Has(r.output, "Checking for LPC chip firmware"));
}

TEST(DiscoveryTest, GivenRateIsTriedAsItIs) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(57600)));
  ProcessResult r = bench.Run({"-y", "-i", "-d", "-b", "57600"});
  ExpectConnected(r);
  EXPECT_TRUE(Has(r.output, "RPC: Ping address $F0 at specified baud rate\r\nCOMPLETE\r\n"));
  EXPECT_FALSE(Has(r.output, "Searching for unit ID"));
}

TEST(DiscoveryTest, BlankChipIsRefusedEvenWithAPortAndUnitId) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, "unit chip\n  card 647\n  circuit 6\n  mode blank\n"));
  // Port and ID are both given, yet the chip check still has to run: a blank chip must end as a
  // fatal error, not as a unit to be updated.
  ProcessResult r = bench.Run({"-y", "-i", "-d", "-u", "33", "5"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output, "-- LPC chip firmware found\r\n")) << r.output;
  EXPECT_TRUE(InOrder(r.output, "Unknown unit mode\r\n",
                      "Fatal Error: Cannot update this unit (blank mcu)\r\n"));
  EXPECT_TRUE(Has(r.output, "-- stopped"));
}

// A port that is not there: the unit cannot be read, so the boot loader is
// waited for at 9600, and the re-opening at that rate fails; the last
// failure's system text is the fatal message, in the parameter file too.
TEST(DiscoveryTest, MissingPortOnTheCommandLine) {
  SimulatorBench bench;
  // Written once, before the loop. The first run does not name the file, so the single Message
  // line expected at the end comes from the second.
  WriteWholeFile(bench.Path("job.ini"), "SerialNo=104233\r\n");
  for (const bool withFile : {false, true}) {
    std::vector<std::string> arguments = {"-y", "-d", "COM9"};
    if (withFile) arguments.push_back(bench.Path("job.ini"));
    ProcessResult r = bench.Run(arguments);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, withFile ? 2 : 1);
    EXPECT_TRUE(InOrder(r.output, "COM9 is not present on this computer\r\n",
                        "Attempting to connect to boot loader, please turn the unit power off "
                        "and on now\r\n"))
        << r.output;
    // Both messages of the second piece are searched for as one: the fatal message must follow
    // directly on a re-opening error, which holds at the final one of the twenty.
    EXPECT_TRUE(InOrder(r.output, "please turn the unit power off and on now\r\n",
                        "Error re-opening port: COM9 is not present on this computer\r\n"
                        "Fatal Error: Error: No such file or directory\r\n"))
        << r.output;
    EXPECT_EQ(Count(r.output, "Error re-opening port: "), 20u) << r.output;
    // The failed re-opening ends the run before the second wait, the one at 115200 baud.
    EXPECT_FALSE(Has(r.output, "at 115200 baud")) << r.output;
  }
  EXPECT_EQ(bench.File("", "job.ini"),
            "SerialNo=104233\r\nMessage=Error: No such file or directory\r\n");
}

TEST(DiscoveryTest, BusyPortOnTheCommandLine) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(5, SoftwareUnit(19200)));
  // The port exists once the simulator is up, so it is opened after StartUnit(). O_NOCTTY keeps it
  // from becoming the test's controlling terminal.
  const int held = open(bench.Port(5).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  // The lock stays with this descriptor and stands for the other application. LOCK_NB makes the
  // test fail instead of hang when the lock is already taken.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  ProcessResult r = bench.Run({"-y", "-i", "5"});
  // Closing drops the lock, so it must wait until the run is over.
  close(held);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output, "Fatal Error: COM5 is being used by another application\r\n"))
      << r.output;
}

TEST(DiscoveryTest, PortTypedByTheUserWhenTheSearchFindsNothing) {
  SimulatorBench bench;
  // The scan does not get as far as port 40, so the program has to ask.
  ASSERT_TRUE(bench.StartUnit(40, SoftwareUnit(19200)));
  ProcessResult r = bench.Run({"-y", "-i", "-d"}, {}, "40\n");
  ExpectConnected(r);
  EXPECT_TRUE(InOrder(r.output, "-- cannot find a Varsel unit\r\n",
                      "Please enter COM port number (1,2,3...): "));
  EXPECT_TRUE(Has(r.output, "-- COM40 entered by user\r\n"));
  EXPECT_TRUE(Has(r.output, "COM40 opened\r\n"));
  // Like a listed port, a typed one is not remembered.
  EXPECT_EQ(bench.RememberedPortFile(), "");
}

}  // namespace
