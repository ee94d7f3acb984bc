#include "serial/PortDevices.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::vector<int> UsbNumbers() {
  std::vector<int> numbers = SearchedPortNumbers();
  EXPECT_GE(numbers.size(), 32u);
  for (int n = 1; n <= 32 && n <= int(numbers.size()); ++n) EXPECT_EQ(numbers[n - 1], n);
  return std::vector<int>(numbers.begin() + 32, numbers.end());
}

// A device folder of the case's own whose entries are links to distinct
// character devices of the system, and a settings store of its own.
class PortDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.Path() / "dev/serial/by-id");
    platform::SetEnvironment("QUILLON_DEV_DIR", (folder_ / "dev").c_str());
    platform::SetEnvironment("XDG_CONFIG_HOME", (folder_ / "config").c_str());
    platform::SetEnvironment("VARSELCOMDIR", nullptr);
    ForgetRunPortNumbers();
  }
  void TearDown() override {
    platform::SetEnvironment("QUILLON_DEV_DIR", nullptr);
    platform::SetEnvironment("XDG_CONFIG_HOME", nullptr);
    platform::SetEnvironment("VARSELCOMDIR", nullptr);
    ForgetRunPortNumbers();
  }
  void Device(const std::string& name, const std::string& target) const {
    fs::create_symlink(target, folder_.Path() / "dev" / name);
  }
  void ById(const std::string& name, const std::string& device) const {
    fs::create_symlink("../../" + device, folder_.Path() / "dev/serial/by-id" / name);
  }
  std::string Dev(const std::string& name) const { return folder_ / ("dev/" + name); }

  TempFolder folder_;
};

TEST_F(PortDevicesTest, UsbDevicesGetLastingNumbersFrom33ByIdNameFirst) {
  Device("ttyUSB0", "/dev/zero");
  Device("ttyUSB10", "/dev/full");
  Device("ttyUSB2", "/dev/urandom");
  Device("ttyACM0", "/dev/random");
  Device("ttyS0", "/dev/null");  // a built-in port: COM1, never a USB number
  Device("console0", "/dev/null");
  ById("usb-Maker_Cable_B-if00-port0", "ttyUSB10");
  EXPECT_EQ(UsbNumbers(), (std::vector<int>{33, 34, 35, 36}));
  EXPECT_EQ(PortDevicePath(33), Dev("serial/by-id/usb-Maker_Cable_B-if00-port0"));
  EXPECT_EQ(PortDevicePath(34), Dev("ttyACM0"));
  EXPECT_EQ(PortDevicePath(35), Dev("ttyUSB0"));
  EXPECT_EQ(PortDevicePath(36), Dev("ttyUSB2"));
  EXPECT_EQ(PortDevicePath(1), Dev("ttyS0"));
  EXPECT_EQ(PortDevicePath(37), "");

  // Unplugged: the others keep their numbers, and a new device does not get
  // the free one, which still belongs to the device that left.
  fs::remove(Dev("ttyUSB0"));
  Device("ttyUSB5", "/dev/tty");
  EXPECT_EQ(UsbNumbers(), (std::vector<int>{33, 34, 36, 37}));
  EXPECT_EQ(PortDevicePath(37), Dev("ttyUSB5"));
  EXPECT_EQ(PortDevicePath(35), "");
  // A later run reads them from the store.
  ForgetRunPortNumbers();
  EXPECT_EQ(PortNumberOfDevice(Dev("ttyUSB5")), 37);
}

TEST_F(PortDevicesTest, DeviceFileSelectsItsPortThroughAnyLinkToIt) {
  Device("ttyUSB10", "/dev/full");
  Device("ttyS4", "/dev/zero");
  ById("usb-Maker_Cable_B-if00-port0", "ttyUSB10");
  struct Case {
    std::string path;
    int number;
  };
  const Case cases[] = {
      {Dev("serial/by-id/usb-Maker_Cable_B-if00-port0"), 33},
      {Dev("ttyUSB10"), 33},
      {"/dev/full", 33},
      {"/dev/zero", 5},
      {"/dev/null", 0},            // a device, but no port
      {Dev("serial/by-id"), 0},    // a folder
      {folder_ / "missing", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PortNumberOfDevice(c.path), c.number) << c.path;
  EXPECT_TRUE(IsDeviceFile("/dev/null"));
  EXPECT_FALSE(IsDeviceFile(Dev("serial/by-id")));

  // The port folder overrides all: only its COM links count.
  fs::create_directory(folder_.Path() / "ports");
  fs::create_symlink("/dev/full", folder_.Path() / "ports/COM7");
  platform::SetEnvironment("VARSELCOMDIR", (folder_ / "ports").c_str());
  EXPECT_EQ(PortNumberOfDevice("/dev/full"), 7);
  EXPECT_EQ(PortNumberOfDevice("/dev/zero"), 0);
  EXPECT_EQ(PortDevicePath(33), folder_ / "ports/COM33");
  EXPECT_EQ(SearchedPortNumbers().size(), 32u);
}

TEST_F(PortDevicesTest, StoreThatCannotBeWrittenStillGivesEveryDeviceItsOwnNumber) {
  WriteWholeFile(folder_ / "config", "a file where the store's folder would be");
  Device("ttyUSB0", "/dev/zero");
  Device("ttyUSB1", "/dev/full");
  EXPECT_EQ(UsbNumbers(), (std::vector<int>{33, 34}));
  EXPECT_EQ(PortNumberOfDevice(Dev("ttyUSB1")), 34);
}

TEST_F(PortDevicesTest, PermissionTextNamesPortsDevicesAndTheGroupToJoin) {
  Device("ttyUSB0", "/dev/zero");
  Device("ttyUSB1", "/dev/full");
  ASSERT_EQ(UsbNumbers(), (std::vector<int>{33, 34}));
  struct stat status {};
  ASSERT_EQ(stat("/dev/zero", &status), 0);
  const std::string group = getgrgid(status.st_gid)->gr_name;
  const std::string fix = " (owned by group " + group + ": add yourself with `sudo usermod -aG " +
                          group + " $USER` and log in again)";
  const DynamicString one = PermissionDeniedText({33});
  EXPECT_EQ(std::string(one.Chars()), "COM33: permission denied on /dev/zero" + fix);
  const DynamicString two = PermissionDeniedText({33, 34});
  EXPECT_EQ(std::string(two.Chars()),
            "COM33, COM34: permission denied on /dev/zero, /dev/full" + fix);
}

}  // namespace
