// The plain and buffered programming forms over a real serial device: the
// program's own port layer on a pseudo-terminal, the unit simulator in its
// own process on the other end. The unit's new software is checked by the
// sums it reports once it runs it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "firmware/FirmwareCatalogue.h"
#include "firmware/FlashProgrammer.h"
#include "firmware/ImageSelection.h"
#include "firmware/McuFlash.h"
#include "packet/LinkSpeed.h"
#include "packet/PacketLink.h"
#include "rpc/UnitControl.h"
#include "serial/CommLink.h"
#include "tests/e2e/SimulatorBench.h"
#include "tests/support/ProgrammingState.h"
#include "unit/UnitInfo.h"

namespace {

// One way of running the test below; the suite is instantiated with one value for each protocol
// form.
struct PtyCase {
  // Becomes the last part of the test's name, so it must be unique and hold only characters
  // GoogleTest accepts there.
  const char* name;
  // Goes into the link's bufferedProtocol before the download and picks the record text expected
  // at the end.
  bool buffered;
};

class PtyProgrammingTest : public testing::TestWithParam<PtyCase> {
 protected:
  void SetUp() override {
    ResetProgrammingState();
    SetCommPortDriverFactory(nullptr);
  }
  // GoogleTest calls this after a failed ASSERT too, so the open port and the variable naming the
  // bench's folder do not reach the next case.
  void TearDown() override {
    ResetCommLink();
    unsetenv("VARSELCOMDIR");
  }
};

// Each step needs the state left by the one before, from opening the port to the final read, so
// the steps are ASSERTs and only the closing comparisons are EXPECTs.
TEST_P(PtyProgrammingTest, SoftwareReplacedAndReportedByTheRestartedUnit) {
  SimulatorBench bench;
  const std::string scene = std::string("manifest ") + QUILLON_IMAGE_MANIFEST +
                            "\nunit rr5\n  card 649\n  mcu 5\n  mode bootloader\n"
                            "  bootbaud 115200\n  boot 3 23 0x02\n  buffersize 8192\n"
                            "  serial 104501\n  restart 0\n  address 0xF0\n  baud 19200\n";
  ASSERT_TRUE(bench.StartUnit(4, scene));
  // Set before the port is opened, so that port 4 below is looked for in this bench's folder,
  // where the simulator was started as port 4.
  setenv("VARSELCOMDIR", bench.Path("ports").c_str(), 1);
  CommLink& comm = Comm();
  comm.portNumber = 4;
  // Has to equal the scene's bootbaud; the programming rate on the next line reappears in the
  // record text checked last.
  comm.baudRate = 115200;
  comm.programmingRate = 460800;
  ASSERT_TRUE(OpenCommLink());
  comm.recvTimeoutMs = longTimeoutMs;
  Link().bufferedProtocol = GetParam().buffered;

  // Filled in by hand because no interrogation runs here; card 649 and boot 3 23 repeat the
  // scene's values and must change with them.
  UnitRecord unit;
  unit.mode = modeVarselBootLoader;
  unit.cardnumber = 649;
  unit.mcu = mcuLPC1768;
  unit.unittype = unitTypeIOUnit;
  unit.bootversion = 3;
  unit.bootrelease = 23;
  ASSERT_TRUE(GetBufferSize(unit));
  SelectFlashProgrammer(unit);
  ASSERT_TRUE(DownloadFlashProgrammer(unit, unit.flashprogrammer));
  ASSERT_TRUE(SelectUnitSoftware(unit));
  ASSERT_TRUE(ProgramMcuFlash(unit, unit.softwareimage, nullptr));
  ASSERT_TRUE(ResetProgrammer(unit));
  ASSERT_TRUE(Reset(unit));

  // The unit comes up in the new software at its own rate.
  ASSERT_TRUE(ChangePacketBaudRate(19200, false, longTimeoutMs, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  unit.mode = modeVarselSoftware;
  unit.softwareversion = catalogueSoftwareVersion;  // as ReadUnitInfo would find
  // The same address as in the scene, given to both the record and the link's direct unit id.
  unit.unitid = 0xF0;
  UnitIds().directUnitId = 0xF0;
  // Cleared so that the sums compared below come from the read that follows, not from an earlier
  // step.
  unit.checksum = 0;
  unit.crc = 0;
  ASSERT_TRUE(ReadAdvancedInfo(unit));
  const CatalogueEntry& software = CatalogueImage(ImageId::sw_RR5_LPC1768);
  EXPECT_EQ(unit.checksum, software.reportedChecksum);
  EXPECT_EQ(unit.crc, software.reportedCrc);
  EXPECT_EQ(unit.softwareversion, catalogueSoftwareVersion);

  const std::string record = bench.Record();
  // The two forms leave different text after the shared start: buffered expects "460800 2 01 45
  // 103A ", plain "460800 2 01 45 1042 ".
  const char* writes = GetParam().buffered ? " 45 103A " : " 45 1042 ";
  EXPECT_NE(record.find(std::string("460800 2 01") + writes), std::string::npos) << record;
}

INSTANTIATE_TEST_SUITE_P(Forms, PtyProgrammingTest,
                         testing::Values(PtyCase{"Plain", false}, PtyCase{"Buffered", true}),
                         [](const testing::TestParamInfo<PtyCase>& info) {
                           return info.param.name;
                         });

}  // namespace
