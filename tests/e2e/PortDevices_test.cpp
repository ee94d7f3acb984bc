// USB serial devices as a Linux user meets them, against the unit simulator:
// the simulator's pseudo-terminal stands for /dev/ttyUSB0 in a device folder
// of the bench with a by-id link to it, and no VARSELCOMDIR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/SimulatorBench.h"

namespace {

namespace fs = std::filesystem;

// The address 240 is the 0xF0 of the manufacturing scenes. Both simulated units in the search test
// use this scene, so they can be told apart by port number but not by serial number.
const char kScene[] =
    "unit rt5\n  card 648\n  circuit 6\n  software 609 38 7\n  serial 104233\n"
    "  boot 3 23 0x02\n  modbus 5\n  address 240\n  baud 19200\n";
// The name of the link, not that of the device, is what keeps the port number the same when the
// adapter is plugged in again.
const char kById[] = "usb-Varsel_RT5_Adapter_0001-if00-port0";

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The bench's simulator on COM1 of its port folder, published again as a USB
// device: dev/ttyUSB0 and dev/serial/by-id/<name> -> ../../ttyUSB0.
class UsbDeviceTest : public ::testing::Test {
 protected:
  // The unit is started first because its port link must exist before it can be resolved;
  // canonical throws on a missing path.
  void SetUp() override {
    ASSERT_TRUE(bench_.StartUnit(1, kScene));
    pty_ = fs::canonical(bench_.Port(1)).string();
    // This also makes the dev folder above it, which the ttyUSB0 link on the next line needs.
    fs::create_directories(ById());
    fs::create_symlink(pty_, Dev() + "/ttyUSB0");
    LinkById(kById, "ttyUSB0");
  }

  std::string Dev() const { return bench_.Path("dev"); }
  std::string ById() const { return bench_.Path("dev/serial/by-id"); }
  // The target is relative to the folder of the link: two steps up from dev/serial/by-id is dev.
  // The device need not exist yet, but a link of the same name must be removed first or
  // create_symlink throws.
  void LinkById(const std::string& name, const std::string& device) const {
    fs::create_symlink("../../" + device, ById() + "/" + name);
  }

  // The empty VARSELCOMDIR sets aside the bench's own port folder, so the program looks in the
  // device folder. These two are added after the caller's variables, and since the variables are
  // set in order, they win over the same names in `more`.
  ProcessRun Prepare(std::vector<std::string> arguments,
                     std::vector<std::pair<std::string, std::string>> more = {}) const {
    more.insert(more.end(), {{"VARSELCOMDIR", ""}, {"QUILLON_DEV_DIR", Dev()}});
    return bench_.Prepare(std::move(arguments), std::move(more));
  }
  ProcessResult Run(std::vector<std::string> arguments) const {
    return RunProcess(Prepare(std::move(arguments)));
  }

  SimulatorBench bench_;
  std::string pty_;
};

// The link is tried first and again last, so its number must hold after the port was also named in
// two other ways.
TEST_F(UsbDeviceTest, DevicePathAndByIdLinkSelectTheSameLastingPort) {
  const std::string link = ById() + "/" + kById;
  for (const std::string& argument : {link, Dev() + "/ttyUSB0", pty_, link}) {
    ProcessResult r = Run({"-y", "-i", argument});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << argument << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "COM33 opened\r\n")) << argument << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "Serial No       : 104233\r\n")) << r.output;
  }
  // Plugged in again: the link is made anew, the device name may change.
  fs::remove(link);
  // With the old device name gone, only the by-id link connects the new ttyUSB3 to the earlier
  // COM33.
  fs::remove(Dev() + "/ttyUSB0");
  fs::create_symlink(pty_, Dev() + "/ttyUSB3");
  LinkById(kById, "ttyUSB3");
  ProcessResult again = Run({"-y", "-i", link});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_TRUE(Has(again.output, "COM33 opened\r\n")) << again.output;
}

TEST_F(UsbDeviceTest, SearchFindsTheUnitOnTheUsbPortAndRemembersIt) {
  // A second adapter without a by-id link is known by its device name.
  ASSERT_TRUE(bench_.StartUnit(2, kScene));
  // It gets no by-id link, so the listing shows a dash in place of the name.
  fs::create_symlink(fs::canonical(bench_.Port(2)), Dev() + "/ttyACM0");
  ProcessResult listed = Run({"--list-ports"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_TRUE(Has(listed.output, "COM33  " + std::string(kById) + "  " + pty_)) << listed.output;
  EXPECT_TRUE(Has(listed.output, "COM34  -")) << listed.output;
  EXPECT_TRUE(Has(listed.output, fs::canonical(bench_.Port(2)).string())) << listed.output;
  // The bench's port folder still has its COM1 link, so this shows the folder is not read. The
  // blank keeps a number such as COM10 from matching.
  EXPECT_EQ(listed.output.find("COM1 "), std::string::npos) << listed.output;

  ProcessResult r = Run({"-y", "-i", "-d"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "COM33 opened\r\n")) << r.output;
  EXPECT_TRUE(Has(bench_.RememberedPortFile(), "33")) << bench_.RememberedPortFile();
  // The same command again: this time the port comes from what the last run stored.
  ProcessResult remembered = Run({"-y", "-i", "-d"});
  EXPECT_TRUE(Has(remembered.output, "COM33 loaded from registry\r\n")) << remembered.output;
  EXPECT_EQ(remembered.exitCode, 0);

  // COM34 stands first in the list and has a unit too, so it is taken although COM33 is the
  // remembered port.
  ProcessResult fromList = RunProcess(Prepare({"-y", "-i", "-d"}, {{"VARSELPORTLIST", "COM34;COM33"}}));
  EXPECT_EQ(fromList.exitCode, 0) << fromList.output;
  EXPECT_TRUE(Has(fromList.output, "COM34 opened\r\n")) << fromList.output;
  EXPECT_FALSE(Has(fromList.output, "Searching all ports")) << fromList.output;

  // The listing keeps the numbers it gave.
  ProcessResult relisted = Run({"--list-ports"});
  EXPECT_EQ(relisted.output, listed.output);
}

// The same refusal is checked for a port given by path, for a port list, for the listing and for
// the full search.
TEST_F(UsbDeviceTest, RefusedDeviceNamesItselfAndTheFix) {
  // An ordinary user outside the device's group; a test run by one takes
  // the rights away from the device instead.
  if (geteuid() != 0) {
    // Root is not held back by permission bits, so taking them away works only for an ordinary
    // user. As root the device is left alone and the program runs as kOrdinaryUser instead.
    ASSERT_EQ(chmod(pty_.c_str(), 0), 0);
  }
  struct stat status {};
  ASSERT_EQ(stat(pty_.c_str(), &status), 0);
  const group* owner = getgrgid(status.st_gid);
  ASSERT_NE(owner, nullptr);
  // The name is copied at once because getgrgid returns a shared buffer that a later call may
  // overwrite.
  const std::string group = owner->gr_name;
  const std::string message = "COM33: permission denied on " + pty_ + " (owned by group " +
                              group + ": add yourself with `sudo usermod -aG " + group +
                              " $USER` and log in again)";
  // The ordinary user gets a state folder of its own, handed over by chown, because it could not
  // write to one that belongs to root.
  const fs::path state = bench_.Path("state");
  fs::create_directory(state);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(state.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  auto runAsUser = [&](std::vector<std::string> arguments,
                       std::vector<std::pair<std::string, std::string>> more = {}) {
    ProcessRun run = Prepare(std::move(arguments), std::move(more));
    // This has an effect only when the test runs as root; otherwise the harness ignores it.
    run.asUser = kOrdinaryUser;
    run.environment.push_back({"XDG_STATE_HOME", state.string()});
    return RunProcess(run);
  };

  ProcessResult given = runAsUser({"-y", "-i", ById() + "/" + kById});
  EXPECT_EQ(given.exitCode, 1) << given.output;
  EXPECT_TRUE(Has(given.output, message)) << given.output;

  ProcessResult fromList = runAsUser({"-y", "-i"}, {{"VARSELPORTLIST", "COM33"}});
  EXPECT_TRUE(Has(fromList.output, message + "\r\n")) << fromList.output;

  ProcessResult listed = runAsUser({"--list-ports"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_TRUE(Has(listed.output, "permission denied\r\n       " + message + "\r\n"))
      << listed.output;

  // The full search: one line for the refused ports, then the question.
  ProcessResult searched = runAsUser({"-y", "-i"});
  EXPECT_NE(searched.exitCode, 0);
  const size_t line = searched.output.find(message + "\r\n");
  EXPECT_NE(line, std::string::npos) << searched.output;
  // Searching again from just after the first hit shows that the message appears only once.
  EXPECT_EQ(searched.output.find(message, line + 1), std::string::npos) << searched.output;
  EXPECT_LT(line, searched.output.find("-- cannot find a Varsel unit")) << searched.output;
}

// The full output is compared, so an extra port or line fails the test. The second listing follows
// StopUnits and must find the same folder without ports.
TEST(PortListingTest, PortFolderListsItsPortsAndNothingElse) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, kScene));
  ProcessResult r = bench.Run({"--list-ports"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "Quillon 6.09r38\r\nCOM3   -  " + fs::canonical(bench.Port(3)).string() +
                          "  can be opened\r\n");
  bench.StopUnits();
  ProcessResult none = bench.Run({"--list-ports"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.output, "Quillon 6.09r38\r\nNo serial ports found\r\n");
}

TEST(DeviceArgumentTest, FailingRunsLeaveTheDeviceAsItWas) {
  SimulatorBench bench;
  // A terminal with nothing behind it as the adapter, and a device that is
  // no port at all.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The slave side can be opened only after grantpt and unlockpt. The master stays open through
  // the loop because the slave device goes away with it.
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  fs::create_directories(bench.Path("dev"));
  fs::create_symlink(slave, bench.Path("dev/ttyUSB0"));
  for (const std::string& device : {slave, std::string("/dev/null")}) {
    struct stat before {};
    ASSERT_EQ(stat(device.c_str(), &before), 0);
    ProcessResult r = bench.Run({"-y", device},
                                {{"VARSELCOMDIR", ""}, {"QUILLON_DEV_DIR", bench.Path("dev")},
                                 {"QUILLON_TIME_SCALE", "30"}});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << device << "\n" << r.output;
    EXPECT_FALSE(Has(r.output, "Message=")) << r.output;
    struct stat after {};
    ASSERT_EQ(stat(device.c_str(), &after), 0);
    // A run that wrote an ordinary file in place of the device would fail here, and the device
    // number shows it is still the same device.
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << device;
    EXPECT_EQ(after.st_rdev, before.st_rdev) << device;
    // No numbered file may appear beside the device either.
    EXPECT_FALSE(fs::exists(device + ".000"));
  }
  // Closed only now, after the last stat, which needs the slave to exist.
  close(master);
}

}  // namespace
