#include "update/PortListing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "serial/CommLink.h"
#include "serial/PortDevices.h"

namespace {

// The open failures told apart.
using platform::kAccessDenied;
using platform::kFileNotFound;
using platform::kPrivilegeNotHeld;
using platform::kSharingViolation;

constexpr int32_t kProbeRate = 19200;
constexpr int kStopBits = 2;

struct Listed {
  int number = 0;
  PortDescription description;
  std::string access;
  bool refused = false;
};

// Opens and closes the port at once: what the user would meet in a run.
// False for a port that is not there.
bool ProbeAccess(Listed& port) {
  CommPort& probe = Comm().port;
  if (OpenCommPortOverlapped(probe, port.number, kProbeRate, kStopBits, false, false, false, 0)) {
    CloseCommPortOverlapped(probe);
    port.access = "can be opened";
    return true;
  }
  const int code = platform::LastErrorCode();
  switch (code) {
    case kFileNotFound:
      return false;
    case kPrivilegeNotHeld:
      if (!port.description.hardware) return false;
      port.access = "permission denied";
      port.refused = true;
      return true;
    case kAccessDenied:
    case kSharingViolation:
      port.access = "in use by another program";
      return true;
    case kNotSerialPortCode:
      port.access = "not a serial port: " + NonSerialKind(PortDevicePath(port.number));
      return true;
    default: {
      platform::SetLastErrorCode(code);
      port.access = StdText(SystemErrorText());
      return true;
    }
  }
}

// "FTDI FT232R USB UART (0403:6001), serial A50285BI, driver ftdi_sio":
// what a user picks an adapter by; "" when the system says nothing.
std::string AdapterText(const PortDescription& port) {
  std::vector<std::string> parts;
  std::string name = port.maker;
  if (!port.product.empty()) name += (name.empty() ? "" : " ") + port.product;
  if (!port.vendorId.empty()) {
    name += (name.empty() ? "(" : " (") + port.vendorId + ":" + port.productId + ")";
  }
  if (!name.empty()) parts.push_back(name);
  if (!port.serial.empty()) parts.push_back("serial " + port.serial);
  if (!port.driver.empty()) parts.push_back("driver " + port.driver);
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::string Padded(std::string text, size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

}  // namespace

int ListPorts() {
  std::vector<Listed> ports;
  for (int number : ListedPortNumbers()) {
    Listed port;
    port.number = number;
    if (!DescribePort(number, &port.description)) continue;
    if (port.description.name.empty()) port.description.name = "-";
    if (ProbeAccess(port)) ports.push_back(port);
  }
  if (ports.empty()) {
    WriteText(Screen, "No serial ports found\r\n");
    return 0;
  }
  size_t nameWidth = 0;
  size_t deviceWidth = 0;
  for (const Listed& port : ports) {
    nameWidth = std::max(nameWidth, port.description.name.size());
    deviceWidth = std::max(deviceWidth, port.description.device.size());
  }
  for (const Listed& port : ports) {
    const std::string line = Padded("COM" + std::to_string(port.number), 6) + " " +
                             Padded(port.description.name, nameWidth) + "  " +
                             Padded(port.description.device, deviceWidth) + "  " + port.access;
    WriteText(Screen, line.c_str());
    WriteText(Screen, "\r\n");
    const std::string adapter = AdapterText(port.description);
    if (!adapter.empty()) {
      WriteText(Screen, "       ");
      WriteText(Screen, adapter.c_str());
      WriteText(Screen, "\r\n");
    }
    if (port.refused) {
      WriteText(Screen, "       ");
      WriteString(Screen, PermissionDeniedText({port.number}));
      WriteText(Screen, "\r\n");
    }
  }
  return static_cast<int>(ports.size());
}
