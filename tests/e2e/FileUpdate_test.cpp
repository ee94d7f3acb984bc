// Files written into a simulated unit by the file system's own operations,
// run as a program (quillon-filewriter) on the simulator's pseudo-terminal:
// resource files compared and written, update files sent and applied or
// refused when the unit restarts, and writes that recover from a refused
// piece or a lost acknowledgement.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/FirmwareCatalogue.h"
#include "tests/e2e/SimulatorBench.h"

namespace {

constexpr int kPort = 6;

// An RD6 display at 0xF0 on 115200 baud, with older software than the
// catalogue's, and what the test adds.
std::string Rd6Scene(const std::string& extra = "") {
  return "unit rd6\n  card 653\n  circuit 6\n  software 606 35 2\n  checksum 0x00123456 0xBEEF\n"
         "  address 0xF0\n  baud 115200\n  restart 300\n" +
         extra;
}

class FileUpdateRun : public ::testing::Test {
 protected:
  FileUpdateRun() : bench(FILEWRITER_BINARY, "quillon-filewriter") {}

  ProcessResult Write(std::vector<std::string> commands) {
    std::vector<std::string> args = {"--port", std::to_string(kPort), "--baud", "115200",
                                     "--h-form"};
    args.insert(args.end(), commands.begin(), commands.end());
    return bench.Run(args);
  }

  // The number of accepted requests of the simulator with this code.
  size_t Requests(const std::string& code) const {
    const std::string record = bench.Record();
    size_t n = 0;
    for (size_t at = record.find(" " + code + " "); at != std::string::npos;
         at = record.find(" " + code + " ", at + 1))
      ++n;
    return n;
  }

  SimulatorBench bench;
};

TEST_F(FileUpdateRun, LanguageFilesAreWrittenOnceAndThenFoundUpToDate) {
  ASSERT_TRUE(bench.StartUnit(kPort, Rd6Scene()));
  ProcessResult first = Write({"resources", "lang_RD6"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const size_t created = Requests("1029");  // CreateFile
  ProcessResult second = Write({"resources", "lang_RD6"});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  const ResourceSet* set = FindResourceSet("lang_RD6");
  ASSERT_NE(set, nullptr);
  for (int i = 0; i < set->count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "lang_RD6 %04X written\n", set->files[i].fileNumber);
    EXPECT_NE(first.output.find(line), std::string::npos) << first.output;
    std::snprintf(line, sizeof line, "lang_RD6 %04X up to date\n", set->files[i].fileNumber);
    EXPECT_NE(second.output.find(line), std::string::npos) << second.output;
  }
  EXPECT_GE(created, static_cast<size_t>(set->count));
  EXPECT_EQ(Requests("1029"), created);  // nothing created by the second run
}

TEST_F(FileUpdateRun, RefusedPieceAndLostAcknowledgementAreRecovered) {
  struct Case {
    const char* fault;
    const char* size;
  } cases[] = {
      {"writefault 3 nack", "20000"},
      {"writefault 1 lostack", "100"},      // nothing comes after it to cover it
      {"writefault 157 lostack", "20000"},  // the last piece
  };
  for (const Case& c : cases) {
    bench.StopUnits();
    ASSERT_TRUE(bench.StartUnit(kPort, Rd6Scene(std::string("  fault ") + c.fault + "\n")));
    // The read-back ends the run at the first byte that differs.
    ProcessResult run =
        Write({"--verify", "write", "1", "0x120", c.size, "differs", "1", "0x120", c.size});
    ASSERT_EQ(run.exitCode, 0) << c.fault << run.output;
    EXPECT_NE(run.output.find("write ok\n"), std::string::npos) << c.fault;
    EXPECT_NE(run.output.find("differs no\n"), std::string::npos) << c.fault;
    EXPECT_NE(run.output.find('!'), std::string::npos) << c.fault << run.output;
  }
}

TEST_F(FileUpdateRun, HardwareFailureEndsTheWriteWithFalse) {
  ASSERT_TRUE(bench.StartUnit(kPort, Rd6Scene("  fault writefault 2 result 0x05\n")));
  ProcessResult run = Write({"write", "1", "0x120", "1000", "differs", "1", "0x120", "1000"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("Unit reported hardware failure, cannot write to flash drive. "
                            "Address=$00000080, Result=05"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("write failed\n"), std::string::npos);
  EXPECT_EQ(run.output.find("differs"), std::string::npos);
}

TEST_F(FileUpdateRun, SoftwareUpdateFileIsAppliedAtRestartOnlyWhenItsChecksumMatches) {
  ASSERT_TRUE(bench.StartUnit(kPort, Rd6Scene()));
  // The image with a checksum one bit off is refused: the unit keeps its
  // software and reports it.
  ProcessResult refused = Write({"spoiled", "1", "0x103", "sw_RD6_LPC4337", "reset", "identity"});
  ASSERT_EQ(refused.exitCode, 0) << refused.output;
  EXPECT_NE(refused.output.find("identity 606 r35 checksum 00123456 crc BEEF\n"),
            std::string::npos)
      << refused.output;

  ProcessResult applied = Write({"update", "1", "0x103", "sw_RD6_LPC4337", "2", "reset",
                                 "identity"});
  ASSERT_EQ(applied.exitCode, 0) << applied.output;
  const CatalogueEntry& image = CatalogueImage(ImageId::sw_RD6_LPC4337);
  char line[80];
  std::snprintf(line, sizeof line, "identity 609 r38 checksum %08X crc %04X\n",
                image.reportedChecksum, image.reportedCrc);
  EXPECT_NE(applied.output.find(line), std::string::npos) << applied.output;
}

TEST_F(FileUpdateRun, ManufacturingFieldsFileReplacesTheFieldsAtRestart) {
  ASSERT_TRUE(bench.StartUnit(kPort, Rd6Scene()));
  ProcessResult run = Write({"fields", "0xA5", "checkfields", "0xA5", "reset", "checkfields",
                             "0xA5"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("fields ok\n"), std::string::npos) << run.output;
  // Kept as a file until the restart, then the unit's own fields.
  EXPECT_NE(run.output.find("fields differ\nreset ok\nfields equal\n"), std::string::npos)
      << run.output;
}

TEST_F(FileUpdateRun, ResourceContainerUpdateFileIsUnpackedAtRestart) {
  ASSERT_TRUE(bench.StartUnit(kPort, Rd6Scene()));
  ProcessResult run = Write({"container", "update", "reset", "container", "container", "update"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Sent as drive 1 file 0x104; after the restart the unit's own copy on
  // drive B1 is the same container, so nothing more is sent.
  EXPECT_NE(run.output.find("container written\nreset ok\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("container up to date\ncontainer up to date\n"), std::string::npos)
      << run.output;
}

// The program's default run on a current RD6 whose resource files are not
// there yet: they are written through the flash programmer, with a piece
// refused and an acknowledgement lost on the way. The second run finds
// every file up to date, so the unit holds them byte for byte.
TEST(FileUpdateProgramRun, ResourceFilesSurviveWriteFaultsAndAreThenUpToDate) {
  SimulatorBench bench;
  const CatalogueEntry& software = CatalogueImage(ImageId::sw_RD6_LPC4337);
  char sums[64];
  std::snprintf(sums, sizeof sums, "  checksum 0x%08X 0x%04X\n", software.reportedChecksum,
                software.reportedCrc);
  ASSERT_TRUE(bench.StartUnit(
      3, "manifest " QUILLON_IMAGE_MANIFEST "\nunit rd6\n  card 653\n  circuit 6\n"
         "  software 609 38 0\n  serial 104500\n  boot 3 23 0x02\n  address 0xF0\n"
         "  baud 19200\n  bootbaud 9600\n  buffersize 8192\n" + std::string(sums) +
         "  fault writefault 30 nack\n  fault writefault 900 lostack\n"
         "  fault writefault 2500 nack\n"));
  ProcessResult first = bench.Run({"-y", "-r", "921600", "3"});
  ASSERT_FALSE(first.timedOut);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("Updating Varsel file"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find('!'), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("Success: all operations are complete\r\n"), std::string::npos);

  ProcessResult again = bench.Run({"-y", "-r", "921600", "3"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.output.find("Updating Varsel file"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("Success: all operations are complete\r\n"), std::string::npos);
}

}  // namespace
