// The devices behind the COM numbers. On Windows the system numbers its
// ports. On POSIX COM n is COM<n> in $VARSELCOMDIR when that is set, else
// the built-in port /dev/ttyS<n-1> for n up to 32, and a USB serial device
// gets a number of 33 or more the first time it is seen, kept in the
// settings store under its /dev/serial/by-id name (its device name when it
// has none): the lowest number no device seen before holds. Numbers are
// never given back, so a device keeps its number across re-plugging.
#pragma once

#include <string>
#include <vector>

#include "runtime/Pellux/DynamicStrings/DynamicString.h"

struct PortDescription {
  std::string name;    // a USB device's by-id name; "" for the others
  std::string device;  // the device file, links resolved
  std::string group;   // the group that owns the device ("" when unknown)
  // False for a built-in port the system reports has no hardware behind it.
  bool hardware = true;
};

// The file opened for COM n; "" when the number stands for no device.
std::string PortDevicePath(int number);
// The numbers the search of all ports goes through, in order; USB devices
// seen for the first time get their numbers here.
std::vector<int> SearchedPortNumbers();
// True for an existing character device, or a link to one (never on
// Windows, whose devices are named by number).
bool IsDeviceFile(const std::string& path);
// The COM number of an existing character device (or a link to one), 0
// when it is none of the ports.
int PortNumberOfDevice(const std::string& path);
// False when COM n stands for no device.
bool DescribePort(int number, PortDescription* description);

// Forgets the numbers handed out in this run without the settings store
// (one that cannot be written keeps them only for the run).
void ForgetRunPortNumbers();

// "COM33: permission denied on /dev/ttyUSB0 (owned by group dialout: add
// yourself with `sudo usermod -aG dialout $USER` and log in again)"; several
// ports share one line.
DynamicString PermissionDeniedText(const std::vector<int>& numbers);
