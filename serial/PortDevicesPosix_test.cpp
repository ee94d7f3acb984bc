#include "serial/PortDevices.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "tests/support/FakeSerialTree.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The numbers after the built-in ports, of the search or of the listing.
std::vector<int> DeviceNumbers(std::vector<int> (*ports)() = SearchedPortNumbers) {
  std::vector<int> numbers = ports();
  EXPECT_GE(numbers.size(), 32u);
  for (int n = 1; n <= 32 && n <= int(numbers.size()); ++n) EXPECT_EQ(numbers[n - 1], n);
  return std::vector<int>(numbers.begin() + 32, numbers.end());
}

const UsbIdentity kFtdi{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};

// A device folder and sysfs tree of the case's own, whose devices are
// links to distinct character devices of the system, and a settings store
// of its own.
class PortDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : tree_.Environment()) {
      platform::SetEnvironment(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    platform::SetEnvironment("XDG_CONFIG_HOME", (folder_ / "config").c_str());
    ForgetRunPortNumbers();
  }
  void TearDown() override {
    for (const auto& entry : tree_.Environment()) {
      platform::SetEnvironment(entry.first.c_str(), nullptr);
    }
    platform::SetEnvironment("XDG_CONFIG_HOME", nullptr);
    ForgetRunPortNumbers();
  }
  void Usb(const std::string& name, const std::string& target,
           const std::string& driver = "ftdi_sio") {
    tree_.AddUsb(name, target, driver, kFtdi);
  }
  std::string Dev(const std::string& name) const { return tree_.Dev(name); }
  std::string Terminal() {
    const std::string path = terminals_.Open();
    EXPECT_FALSE(path.empty());
    return path;
  }

  TempFolder folder_;
  FakeSerialTree tree_{folder_.Path()};
  PseudoTerminals terminals_;
};

TEST_F(PortDevicesTest, SerialDevicesGetLastingNumbersFrom33ByIdNameFirst) {
  Usb("ttyUSB0", "/dev/zero");
  Usb("ttyUSB10", "/dev/full");
  Usb("ttyUSB2", "/dev/urandom");
  Usb("ttyACM0", "/dev/random", "cdc_acm");
  tree_.AddUart("ttyS0", "/dev/null");  // a built-in port: COM1, never a later number
  tree_.AddConsole("tty1", "/dev/tty");  // no device behind it: no port
  tree_.LinkById("usb-Maker_Cable_B-if00-port0", "ttyUSB10");
  EXPECT_EQ(DeviceNumbers(), (std::vector<int>{33, 34, 35, 36}));
  EXPECT_EQ(PortDevicePath(33), Dev("serial/by-id/usb-Maker_Cable_B-if00-port0"));
  EXPECT_EQ(PortDevicePath(34), Dev("ttyACM0"));
  EXPECT_EQ(PortDevicePath(35), Dev("ttyUSB0"));
  EXPECT_EQ(PortDevicePath(36), Dev("ttyUSB2"));
  EXPECT_EQ(PortDevicePath(1), Dev("ttyS0"));
  EXPECT_EQ(PortDevicePath(37), "");

  // Unplugged: the others keep their numbers, and a new device does not get
  // the free one, which still belongs to the device that left.
  fs::remove(Dev("ttyUSB0"));
  Usb("ttyUSB5", Terminal());
  EXPECT_EQ(DeviceNumbers(), (std::vector<int>{33, 34, 36, 37}));
  EXPECT_EQ(PortDevicePath(37), Dev("ttyUSB5"));
  EXPECT_EQ(PortDevicePath(35), "");
  // A later run reads them from the store.
  ForgetRunPortNumbers();
  EXPECT_EQ(PortNumberOfDevice(Dev("ttyUSB5")), 37);
}

// Every kind of serial device the kernel lists has a lasting number, named
// by its device, a link to it or its resolved terminal; what is no serial
// device selects none and says what it is.
TEST_F(PortDevicesTest, DevicePathTableCoversEveryFamilyAndWhatIsNoPort) {
  const char* const uarts[] = {"ttyAMA0", "ttymxc0", "ttyO0", "ttyTHS0", "rfcomm0"};
  std::vector<std::string> terminals;
  for (const char* name : uarts) {
    terminals.push_back(Terminal());
    tree_.AddUart(name, terminals.back(), "uart");
  }
  const char* const adapters[][2] = {{"ttyUSB0", "ftdi_sio"},    {"ttyACM0", "cdc_acm"},
                                     {"ttyCH343USB0", "usb_ch343"}, {"ttyXRUSB0", "xr_usb_serial"}};
  for (const auto& adapter : adapters) {
    terminals.push_back(Terminal());
    Usb(adapter[0], terminals.back(), adapter[1]);
  }
  tree_.LinkDev("serial0", "ttyAMA0");
  tree_.LinkById("usb-Maker_Gone-if00-port0", "ttyUSB7");  // unplugged
  tree_.AddConsole("tty1", Terminal());
  tree_.AddConsole("rfcomm1", Terminal());  // bound, its controller not yet known
  tree_.AddUart("ttyS4", "/dev/zero");
  tree_.AddUart("ttyS40", "/dev/full");
  tree_.MarkNoUart("ttyS40");
  WriteWholeFile(Dev("ttyUSB3"), "Message=Error: left by an older run\r\n");

  // Every one is listed; the search keeps to the USB adapters.
  std::vector<int> numbers;
  std::vector<int> usb;
  auto numberOf = [&](const std::string& name) {
    const int number = PortNumberOfDevice(Dev(name));
    EXPECT_GE(number, 33) << name;
    EXPECT_EQ(fs::canonical(PortDevicePath(number)), fs::canonical(Dev(name))) << name;
    return number;
  };
  for (const char* name : uarts) numbers.push_back(numberOf(name));
  numbers.push_back(numberOf("rfcomm1"));
  for (const auto& adapter : adapters) usb.push_back(numberOf(adapter[0]));
  numbers.insert(numbers.end(), usb.begin(), usb.end());
  std::sort(numbers.begin(), numbers.end());
  std::sort(usb.begin(), usb.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  EXPECT_EQ(DeviceNumbers(ListedPortNumbers), numbers);
  EXPECT_EQ(DeviceNumbers(), usb);

  struct Case {
    std::string path;
    int number;        // -1: the same as ttyAMA0's
    const char* kind;  // what NonSerialKind says
  };
  const Case cases[] = {
      {Dev("serial0"), -1, "a character device that is no serial port"},
      {terminals[0], -1, "a character device that is no serial port"},
      {Dev("ttyS4"), 5, "a character device that is no serial port"},
      {Dev("serial/by-id/usb-Maker_Gone-if00-port0"), 0, "a link to nothing"},
      {Dev("ttyUSB9"), 0, ""},
      {Dev("tty1"), 0, "a character device that is no serial port"},
      {Dev("ttyS40"), 0, "a character device that is no serial port"},
      {"/dev/null", 0, "a character device that is no serial port"},
      {Dev("ttyUSB3"), 0, "a regular file"},
      {Dev("serial/by-id"), 0, "a folder"},
  };
  const int amaNumber = PortNumberOfDevice(Dev("ttyAMA0"));
  for (const Case& c : cases) {
    EXPECT_EQ(PortNumberOfDevice(c.path), c.number < 0 ? amaNumber : c.number) << c.path;
    EXPECT_EQ(NonSerialKind(c.path), c.kind) << c.path;
    EXPECT_TRUE(IsDevicePlace(c.path)) << c.path;
  }
  EXPECT_TRUE(IsDevicePlace("/dev/ttyUSB0"));
  EXPECT_TRUE(IsDevicePlace("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
  EXPECT_FALSE(IsDevicePlace(folder_ / "job.ini"));
  EXPECT_FALSE(IsDevicePlace("/dev/"));

  // The port folder overrides all: only its COM links count.
  fs::create_directory(folder_.Path() / "ports");
  fs::create_symlink("/dev/full", folder_.Path() / "ports/COM7");
  platform::SetEnvironment("VARSELCOMDIR", (folder_ / "ports").c_str());
  EXPECT_EQ(PortNumberOfDevice("/dev/full"), 7);
  EXPECT_EQ(PortNumberOfDevice(Dev("ttyAMA0")), 0);
  EXPECT_EQ(PortDevicePath(33), folder_ / "ports/COM33");
  EXPECT_EQ(SearchedPortNumbers().size(), 32u);
}

TEST_F(PortDevicesTest, DescriptionNamesTheAdapterByMakerSerialAndDriver) {
  struct Case {
    const char* device;
    const char* driver;
    UsbIdentity usb;
  };
  const Case cases[] = {
      {"ttyUSB0", "ftdi_sio", kFtdi},
      {"ttyUSB1", "cp210x", {"10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001"}},
      {"ttyUSB2", "ch341", {"1a86", "7523", "", "USB Serial", ""}},
      {"ttyACM0", "cdc_acm", {"2e8a", "000a", "Varsel", "RT5 Service Port", "E6614C311B"}},
  };
  for (const Case& c : cases) tree_.AddUsb(c.device, Terminal(), c.driver, c.usb);
  tree_.LinkById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
  tree_.AddUart("ttyS0", Terminal(), "serial8250");
  for (const Case& c : cases) {
    const int number = PortNumberOfDevice(Dev(c.device));
    PortDescription d;
    ASSERT_TRUE(DescribePort(number, &d)) << c.device;
    EXPECT_EQ(d.driver, c.driver);
    EXPECT_EQ(d.vendorId, c.usb.vendorId);
    EXPECT_EQ(d.productId, c.usb.productId);
    EXPECT_EQ(d.maker, c.usb.maker);
    EXPECT_EQ(d.product, c.usb.product);
    EXPECT_EQ(d.serial, c.usb.serial);
    EXPECT_EQ(d.device, fs::canonical(Dev(c.device)).string());
  }
  PortDescription linked;
  ASSERT_TRUE(DescribePort(PortNumberOfDevice(Dev("ttyUSB0")), &linked));
  EXPECT_EQ(linked.name, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  PortDescription builtIn;
  ASSERT_TRUE(DescribePort(1, &builtIn));
  EXPECT_EQ(builtIn.driver, "serial8250");
  EXPECT_EQ(builtIn.vendorId, "");
  EXPECT_TRUE(builtIn.hardware);
  tree_.MarkNoUart("ttyS0");
  ASSERT_TRUE(DescribePort(1, &builtIn));
  EXPECT_FALSE(builtIn.hardware);
}

TEST_F(PortDevicesTest, StoreThatCannotBeWrittenStillGivesEveryDeviceItsOwnNumber) {
  WriteWholeFile(folder_ / "config", "a file where the store's folder would be");
  Usb("ttyUSB0", "/dev/zero");
  Usb("ttyUSB1", "/dev/full");
  EXPECT_EQ(DeviceNumbers(), (std::vector<int>{33, 34}));
  EXPECT_EQ(PortNumberOfDevice(Dev("ttyUSB1")), 34);
}

// A device's number is held under its number too: when the entry under
// its own name cannot be kept, a later run still gives it the same number
// instead of a new one each time.
TEST_F(PortDevicesTest, ADeviceWhoseOwnEntryIsMissingKeepsItsNumberInLaterRuns) {
  struct Case {
    const char* what;
    std::string id;
    bool removeEntry;
  };
  // Each "." takes three characters in the store's file names: this name's
  // entry is too long for the file system.
  const std::string longId = "usb-Maker_" + std::string(90, '.') + "-if00-port0";
  const Case cases[] = {{"a name too long for the store", longId, false},
                        {"its own entry lost", "usb-Maker_Cable_B-if00-port0", true}};
  Usb("ttyUSB0", "/dev/zero");
  Usb("ttyUSB1", "/dev/full");
  for (const Case& c : cases) {
    ForgetRunPortNumbers();
    fs::remove_all(folder_ / "config");
    tree_.LinkById(c.id, "ttyUSB1");
    EXPECT_EQ(DeviceNumbers(), (std::vector<int>{33, 34})) << c.what;
    EXPECT_EQ(PortDevicePath(33), Dev("serial/by-id/" + c.id)) << c.what;
    if (c.removeEntry) {
      const fs::path entry = fs::path(folder_ / "config") / "quillon" /
                             "SOFTWARE%5CTavrin%5CVarsel%5CPorts" / c.id;
      ASSERT_TRUE(fs::remove(entry)) << entry;
    }
    for (int run = 2; run <= 3; ++run) {
      ForgetRunPortNumbers();
      EXPECT_EQ(DeviceNumbers(), (std::vector<int>{33, 34})) << c.what << ", run " << run;
      EXPECT_EQ(PortNumberOfDevice(Dev("serial/by-id/" + c.id)), 33) << c.what;
      EXPECT_EQ(PortDevicePath(35), "") << c.what;
    }
    fs::remove(Dev("serial/by-id/" + c.id));
  }
}

// The fix a refused user is told follows the device's owner, group and
// mode: a group to join only where that group may read and write it and is
// not root.
TEST_F(PortDevicesTest, PermissionTextSuggestsAGroupOnlyWhereJoiningItHelps) {
  if (geteuid() != 0) GTEST_SKIP() << "giving devices owners and modes needs root";
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group here";
  struct Case {
    gid_t group;
    mode_t mode;
    std::string fix;  // what follows the device's name
  };
  const std::string join =
      " (owned by group dialout: add yourself with `sudo usermod -aG dialout $USER` and log in again)";
  const Case cases[] = {
      {dialout->gr_gid, 0660, join},
      {0, 0600, " (@ is owned by root:root with mode 0600: a udev rule or the administrator must "
                "grant access)"},
      {0, 0660, " (@ is owned by root:root with mode 0660: a udev rule or the administrator must "
                "grant access)"},
      {dialout->gr_gid, 0640, " (@ is owned by root:dialout with mode 0640: a udev rule or the "
                              "administrator must grant access)"},
  };
  std::vector<std::string> devices;
  for (const Case& c : cases) {
    devices.push_back(Terminal());
    ASSERT_EQ(chown(devices.back().c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(devices.back().c_str(), c.mode), 0);
    Usb("ttyUSB" + std::to_string(devices.size() - 1), devices.back());
  }
  ASSERT_EQ(DeviceNumbers(), (std::vector<int>{33, 34, 35, 36}));
  for (size_t i = 0; i < devices.size(); ++i) {
    std::string fix = cases[i].fix;
    if (fix.find('@') != std::string::npos) fix.replace(fix.find('@'), 1, devices[i]);
    const DynamicString text = PermissionDeniedText({33 + int(i)});
    EXPECT_EQ(std::string(text.Chars()),
              "COM" + std::to_string(33 + i) + ": permission denied on " + devices[i] + fix);
  }
  // Two ports that one group opens share the fix; one it does not gets its own.
  const DynamicString both = PermissionDeniedText({33, 34});
  EXPECT_EQ(std::string(both.Chars()),
            "COM33, COM34: permission denied on " + devices[0] + ", " + devices[1] +
                join.substr(0, join.size() - 1) + "; " + devices[1] +
                " is owned by root:root with mode 0600: a udev rule or the administrator must "
                "grant access)");
}

}  // namespace
