// COM numbers of the POSIX serial devices. The device folders can be moved
// for test benches: QUILLON_DEV_DIR stands for /dev and
// QUILLON_SERIAL_BY_ID_DIR for /dev/serial/by-id (default: serial/by-id in
// the device folder).
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "config/UserSetting.h"
#include "runtime/Files.h"
#include "runtime/Input.h"
#include "serial/PortDevices.h"

namespace {

constexpr int kBuiltInPorts = 32;
constexpr int kFirstUsbPort = 33;
const char kPortsKey[] = "SOFTWARE\\Tavrin\\Varsel\\Ports\\";
const char* const kUsbPrefixes[] = {"ttyUSB", "ttyACM"};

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

std::string ComFolder() {
  const std::string folder = Variable("VARSELCOMDIR");
  return folder.empty() ? "" : Slashed(folder);
}

bool IsCharacterDevice(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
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

// ttyUSB2 before ttyUSB10.
bool DeviceOrder(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool IsUsbDeviceName(const std::string& name) {
  for (const char* prefix : kUsbPrefixes) {
    const size_t length = std::strlen(prefix);
    if (name.size() > length && name.compare(0, length, prefix) == 0 &&
        std::all_of(name.begin() + long(length), name.end(), ::isdigit)) {
      return true;
    }
  }
  return false;
}

struct UsbDevice {
  std::string key;   // by-id name or device name
  std::string path;  // what is opened
};

// The by-id links first (their names outlast re-plugging), then the USB
// devices no link names.
std::vector<UsbDevice> UsbDevices() {
  std::vector<UsbDevice> devices;
  std::vector<std::string> linked;
  std::vector<std::string> names = FolderNames(ByIdFolder());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = ByIdFolder() + name;
    if (!IsCharacterDevice(path)) continue;
    devices.push_back({name, path});
    linked.push_back(Resolved(path));
  }
  names = FolderNames(DeviceFolder());
  std::sort(names.begin(), names.end(), DeviceOrder);
  for (const std::string& name : names) {
    const std::string path = DeviceFolder() + name;
    if (!IsUsbDeviceName(name) || !IsCharacterDevice(path)) continue;
    if (std::find(linked.begin(), linked.end(), Resolved(path)) != linked.end()) continue;
    devices.push_back({name, path});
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
  if (stored >= kFirstUsbPort && KeyOfNumber(stored) == key) return stored;
  for (const auto& [given, runKey] : RunNumbers()) {
    if (runKey == key) return given;
  }
  int number = kFirstUsbPort;
  while (!KeyOfNumber(number).empty()) ++number;
  WriteUserSetting(SettingName(ComName(number)), DynamicString(key.c_str()));
  WriteUserSetting(SettingName(key), IntToText(number, 1));
  RunNumbers().push_back({number, key});
  return number;
}

std::string UsbPath(const std::string& key) {
  if (key.empty() || key.find('/') != std::string::npos) return "";
  if (IsCharacterDevice(ByIdFolder() + key)) return ByIdFolder() + key;
  if (IsUsbDeviceName(key) && IsCharacterDevice(DeviceFolder() + key)) return DeviceFolder() + key;
  return "";
}

// A built-in port whose driver found no UART there reports type 0.
bool BuiltInHardware(const std::string& device) {
  const std::string name = device.substr(device.rfind('/') + 1);
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int code = -1;
  return !(type >> code) || code != 0;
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

}  // namespace

void ForgetRunPortNumbers() { RunNumbers().clear(); }

std::string PortDevicePath(int number) {
  if (number < 1) return "";
  if (!ComFolder().empty()) return ComFolder() + ComName(number);
  if (number <= kBuiltInPorts) return DeviceFolder() + "ttyS" + std::to_string(number - 1);
  return UsbPath(KeyOfNumber(number));
}

std::vector<int> SearchedPortNumbers() {
  std::vector<int> numbers;
  for (int number = 1; number <= kBuiltInPorts; ++number) numbers.push_back(number);
  if (!ComFolder().empty()) return numbers;
  std::vector<int> usb;
  for (const UsbDevice& device : UsbDevices()) usb.push_back(NumberOf(device.key));
  std::sort(usb.begin(), usb.end());
  numbers.insert(numbers.end(), usb.begin(), usb.end());
  return numbers;
}

bool IsDeviceFile(const std::string& path) { return IsCharacterDevice(path); }

int PortNumberOfDevice(const std::string& path) {
  if (!IsCharacterDevice(path)) return 0;
  const std::string device = Resolved(path);
  for (int number = 1; number <= kBuiltInPorts; ++number) {
    if (Resolved(PortDevicePath(number)) == device) return number;
  }
  if (!ComFolder().empty()) return 0;
  for (const UsbDevice& usb : UsbDevices()) {
    if (Resolved(usb.path) == device) return NumberOf(usb.key);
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
  if (ComFolder().empty() && number > kBuiltInPorts) {
    description->name = KeyOfNumber(number);
    if (IsUsbDeviceName(description->name)) description->name.clear();
  }
  if (ComFolder().empty() && number <= kBuiltInPorts) {
    description->hardware = BuiltInHardware(description->device);
  }
  return true;
}
