// COM numbers of the POSIX serial devices. A serial device is a tty the
// kernel lists with a device behind it (/sys/class/tty/<name>/device). The
// system folders can be moved for test benches: QUILLON_DEV_DIR stands for
// /dev, QUILLON_SERIAL_BY_ID_DIR for /dev/serial/by-id (default:
// serial/by-id in the device folder) and QUILLON_SYSFS_DIR for /sys; with
// QUILLON_SYSFS_DIR set the adapter details come from that tree alone, not
// from udev.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if defined(QUILLON_HAVE_LIBUDEV)
#include <libudev.h>
#endif

#include "config/UserSetting.h"
#include "runtime/Files.h"
#include "runtime/Input.h"
#include "serial/PortDevices.h"

namespace {

constexpr int kBuiltInPorts = 32;
constexpr int kFirstDevicePort = 33;
const char kPortsKey[] = "SOFTWARE\\Tavrin\\Varsel\\Ports\\";
const char kBuiltInPrefix[] = "ttyS";
const char kBluetoothPrefix[] = "rfcomm";
constexpr int kLinkSteps = 16;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Slashed(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string DeviceFolder() {
  const std::string folder = Variable("QUILLON_DEV_DIR");
  return Slashed(folder.empty() ? "/dev" : folder);
}

std::string ByIdFolder() {
  const std::string folder = Variable("QUILLON_SERIAL_BY_ID_DIR");
  return Slashed(folder.empty() ? DeviceFolder() + "serial/by-id" : folder);
}

bool SysMoved() { return !Variable("QUILLON_SYSFS_DIR").empty(); }

std::string SysFolder() {
  return Slashed(SysMoved() ? Variable("QUILLON_SYSFS_DIR") : "/sys");
}

std::string ComFolder() {
  const std::string folder = Variable("VARSELCOMDIR");
  return folder.empty() ? "" : Slashed(folder);
}

bool IsCharacterDevice(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

std::string LastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(listing);
  return names;
}

// The first line of a sysfs attribute, "" when it has none.
std::string Attribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// ttyUSB2 before ttyUSB10.
bool DeviceOrder(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

int BuiltInIndex(const std::string& name) {
  const size_t length = std::strlen(kBuiltInPrefix);
  if (name.size() <= length || name.size() > length + 2 || name.compare(0, length, kBuiltInPrefix) != 0 ||
      !std::all_of(name.begin() + long(length), name.end(), ::isdigit)) {
    return -1;
  }
  const int index = std::atoi(name.c_str() + length);
  return index < kBuiltInPorts ? index : -1;
}

std::string TtyEntry(const std::string& name) { return SysFolder() + "class/tty/" + name; }

// A UART driver that found no chip at its address reports type 0.
bool UartMissing(const std::string& name) {
  std::ifstream type(TtyEntry(name) + "/type");
  int code = -1;
  return (type >> code) && code == 0;
}

// A Bluetooth serial link bound before its controller is known has no
// device behind it yet.
bool IsBluetoothLink(const std::string& name) {
  const size_t length = std::strlen(kBluetoothPrefix);
  return name.size() > length && name.compare(0, length, kBluetoothPrefix) == 0 &&
         std::all_of(name.begin() + long(length), name.end(), ::isdigit) && Exists(TtyEntry(name));
}

// A tty with a device behind it: no console, no pseudo-terminal.
bool IsSerialTtyName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name[0] != '.' &&
         (Exists(TtyEntry(name) + "/device") || IsBluetoothLink(name)) && !UartMissing(name);
}

// The serial tty a path stands for, following its links one step at a
// time (a /dev/serial link names the device it points at); "" for none.
std::string TtyNameOf(std::string path) {
  for (int step = 0; step < kLinkSteps; ++step) {
    if (IsSerialTtyName(LastName(path))) return LastName(path);
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) break;
    target[length] = '\0';
    path = target[0] == '/' ? std::string(target) : FolderPart(path) + "/" + target;
  }
  const std::string resolved = Resolved(path);
  return IsSerialTtyName(LastName(resolved)) ? LastName(resolved) : "";
}

// The USB device a tty belongs to: the nearest folder above the tty's
// device that carries the USB IDs; "" for a tty on no USB adapter.
std::string UsbDeviceFolder(const std::string& tty) {
  const std::string top = Resolved(SysFolder());
  for (std::string folder = Resolved(TtyEntry(tty) + "/device"); folder.size() > top.size();
       folder = FolderPart(folder)) {
    if (Exists(folder + "/idVendor")) return folder;
  }
  return "";
}

struct SerialDevice {
  std::string key;   // by-id name or device name
  std::string path;  // what is opened
  bool usb = true;   // on a USB adapter (every by-id link is)
};

// The by-id links first (their names outlast re-plugging), then the serial
// devices no link names; the built-in ports have numbers of their own.
std::vector<SerialDevice> SerialDevices() {
  std::vector<SerialDevice> devices;
  std::vector<std::string> linked;
  std::vector<std::string> names = FolderNames(ByIdFolder());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = ByIdFolder() + name;
    if (!IsCharacterDevice(path)) continue;
    devices.push_back({name, path});
    linked.push_back(Resolved(path));
  }
  names = FolderNames(SysFolder() + "class/tty");
  std::sort(names.begin(), names.end(), DeviceOrder);
  for (const std::string& name : names) {
    const std::string path = DeviceFolder() + name;
    if (BuiltInIndex(name) >= 0 || !IsSerialTtyName(name) || !IsCharacterDevice(path)) continue;
    if (std::find(linked.begin(), linked.end(), Resolved(path)) != linked.end()) continue;
    devices.push_back({name, path, !UsbDeviceFolder(name).empty()});
  }
  return devices;
}


DynamicString SettingName(const std::string& value) {
  return DynamicString((kPortsKey + value).c_str());
}

std::string Stored(const std::string& value) {
  const DynamicString text = ReadUserSetting(SettingName(value));
  return std::string(text.Chars(), size_t(text.Length()));
}

int StoredNumber(const std::string& key) {
  DynamicString text = ReadUserSetting(SettingName(key));
  InputSource source = StringSource(&text);
  return ReadInt(source);
}

std::string ComName(int number) { return "COM" + std::to_string(number); }

// Numbers handed out in this run, for a store that cannot be written.
std::vector<std::pair<int, std::string>>& RunNumbers() {
  static std::vector<std::pair<int, std::string>> numbers;
  return numbers;
}

std::string KeyOfNumber(int number) {
  for (const auto& [given, key] : RunNumbers()) {
    if (given == number) return key;
  }
  return Stored(ComName(number));
}

int NumberOf(const std::string& key) {
  const int stored = StoredNumber(key);
  if (stored >= kFirstDevicePort && KeyOfNumber(stored) == key) return stored;
  for (const auto& [given, runKey] : RunNumbers()) {
    if (runKey == key) return given;
  }
  int number = kFirstDevicePort;
  for (std::string holder; !(holder = KeyOfNumber(number)).empty(); ++number) {
    // Numbers are never given back: one held under the device's name is
    // its own, though the entry under the name itself is lost or could
    // never be stored.
    if (holder == key) {
      WriteUserSetting(SettingName(key), IntToText(number, 1));
      return number;
    }
  }
  WriteUserSetting(SettingName(ComName(number)), DynamicString(key.c_str()));
  WriteUserSetting(SettingName(key), IntToText(number, 1));
  RunNumbers().push_back({number, key});
  return number;
}

std::string SerialPath(const std::string& key) {
  if (key.empty() || key.find('/') != std::string::npos) return "";
  if (IsCharacterDevice(ByIdFolder() + key)) return ByIdFolder() + key;
  if (IsSerialTtyName(key) && IsCharacterDevice(DeviceFolder() + key)) return DeviceFolder() + key;
  return "";
}

std::string GroupName(gid_t id) {
  struct group entry;
  struct group* found = nullptr;
  char strings[1024];
  if (getgrgid_r(id, &entry, strings, sizeof strings, &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(id);
}

std::string UserName(uid_t id) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char strings[1024];
  if (getpwuid_r(id, &entry, strings, sizeof strings, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(id);
}

void FillOnce(std::string& field, const std::string& value) {
  if (field.empty()) field = value;
}

// The driver, and the USB device the tty belongs to.
void ReadSysDetails(const std::string& tty, PortDescription* description) {
  const std::string device = Resolved(TtyEntry(tty) + "/device");
  if (device.empty()) return;
  const std::string top = Resolved(SysFolder());
  // The serial core's own port and controller devices stand between a
  // UART and its hardware driver on newer kernels.
  for (std::string folder = device; folder.size() > top.size(); folder = FolderPart(folder)) {
    const std::string driver = Resolved(folder + "/driver");
    if (driver.empty() || LastName(FolderPart(FolderPart(driver))) == "serial-base") continue;
    description->driver = LastName(driver);
    break;
  }
  const std::string usb = UsbDeviceFolder(tty);
  if (usb.empty()) return;
  description->vendorId = Attribute(usb + "/idVendor");
  description->productId = Attribute(usb + "/idProduct");
  description->maker = Attribute(usb + "/manufacturer");
  description->product = Attribute(usb + "/product");
  description->serial = Attribute(usb + "/serial");
}

// udev knows more than the device says of itself: names from its hardware
// database for adapters that report none.
void ReadUdevDetails(const std::string& tty, PortDescription* description) {
#if defined(QUILLON_HAVE_LIBUDEV)
  if (SysMoved()) return;
  struct udev* udev = udev_new();
  if (udev == nullptr) return;
  struct udev_device* device = udev_device_new_from_subsystem_sysname(udev, "tty", tty.c_str());
  if (device != nullptr) {
    auto property = [device](const char* name) {
      const char* value = udev_device_get_property_value(device, name);
      return std::string(value != nullptr ? value : "");
    };
    FillOnce(description->vendorId, property("ID_VENDOR_ID"));
    FillOnce(description->productId, property("ID_MODEL_ID"));
    FillOnce(description->maker, property("ID_VENDOR_FROM_DATABASE"));
    FillOnce(description->product, property("ID_MODEL_FROM_DATABASE"));
    FillOnce(description->serial, property("ID_SERIAL_SHORT"));
    FillOnce(description->driver, property("ID_USB_DRIVER"));
    udev_device_unref(device);
  }
  udev_unref(udev);
#else
  (void)tty;
  (void)description;
#endif
}

}  // namespace

void ForgetRunPortNumbers() { RunNumbers().clear(); }

std::string PortDevicePath(int number) {
  if (number < 1) return "";
  if (!ComFolder().empty()) return ComFolder() + ComName(number);
  if (number <= kBuiltInPorts) return DeviceFolder() + kBuiltInPrefix + std::to_string(number - 1);
  return SerialPath(KeyOfNumber(number));
}

namespace {

// Every port, or the built-in ones and the USB adapters: a search never
// sends to a board's UART or a Bluetooth link, which may be the system's
// own (a Bluetooth controller, a console) or connect on being opened.
std::vector<int> PortNumbers(bool usbOnly) {
  std::vector<int> numbers;
  for (int number = 1; number <= kBuiltInPorts; ++number) numbers.push_back(number);
  if (!ComFolder().empty()) return numbers;
  std::vector<int> more;
  for (const SerialDevice& device : SerialDevices()) {
    if (device.usb || !usbOnly) more.push_back(NumberOf(device.key));
  }
  std::sort(more.begin(), more.end());
  numbers.insert(numbers.end(), more.begin(), more.end());
  return numbers;
}

}  // namespace

std::vector<int> SearchedPortNumbers() { return PortNumbers(true); }

std::vector<int> ListedPortNumbers() { return PortNumbers(false); }

bool IsDeviceFile(const std::string& path) { return IsCharacterDevice(path); }

bool IsDevicePlace(const std::string& path) {
  for (const std::string& folder : {std::string("/dev/"), DeviceFolder(), ByIdFolder()}) {
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) return true;
  }
  return false;
}

int PortNumberOfDevice(const std::string& path) {
  if (!IsCharacterDevice(path)) return 0;
  const std::string device = Resolved(path);
  for (int number = 1; number <= kBuiltInPorts; ++number) {
    if (Resolved(PortDevicePath(number)) == device) return number;
  }
  if (!ComFolder().empty()) return 0;
  for (const SerialDevice& serial : SerialDevices()) {
    if (Resolved(serial.path) == device) return NumberOf(serial.key);
  }
  return 0;
}

bool DescribePort(int number, PortDescription* description) {
  *description = PortDescription{};
  const std::string path = PortDevicePath(number);
  struct stat status;
  if (path.empty() || stat(path.c_str(), &status) != 0) return false;
  description->device = Resolved(path);
  description->group = GroupName(status.st_gid);
  description->owner = UserName(status.st_uid);
  description->mode = unsigned(status.st_mode) & 07777u;
  description->groupIsRoot = status.st_gid == 0;
  if (ComFolder().empty() && number > kBuiltInPorts) {
    description->name = KeyOfNumber(number);
    if (IsSerialTtyName(description->name)) description->name.clear();
  }
  const std::string tty = TtyNameOf(path);
  if (ComFolder().empty() && number <= kBuiltInPorts) {
    description->hardware = !UartMissing(LastName(path));
  }
  if (!tty.empty()) {
    ReadSysDetails(tty, description);
    ReadUdevDetails(tty, description);
  }
  return true;
}

std::string NonSerialKind(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "";
  if (stat(path.c_str(), &status) != 0) return "a link to nothing";
  if (S_ISREG(status.st_mode)) return "a regular file";
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a fifo";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  if (S_ISBLK(status.st_mode)) return "a block device";
  return "a character device that is no serial port";
}
