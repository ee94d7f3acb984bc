#include "serial/PortDevices.h"

namespace {

void AddOnce(std::vector<std::string>& list, const std::string& item) {
  for (const std::string& kept : list) {
    if (kept == item) return;
  }
  list.push_back(item);
}

std::string Joined(const std::vector<std::string>& items, const char* between) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += between;
    text += item;
  }
  return text;
}

}  // namespace

DynamicString PermissionDeniedText(const std::vector<int>& numbers) {
  std::vector<std::string> ports;
  std::vector<std::string> devices;
  std::vector<std::string> groups;
  for (int number : numbers) {
    ports.push_back("COM" + std::to_string(number));
    PortDescription description;
    if (!DescribePort(number, &description)) continue;
    AddOnce(devices, description.device);
    if (!description.group.empty()) AddOnce(groups, description.group);
  }
  std::string text = Joined(ports, ", ") + ": permission denied on " + Joined(devices, ", ");
  if (!groups.empty()) {
    text += groups.size() == 1 ? " (owned by group " : " (owned by groups ";
    text += Joined(groups, ", ") + ": add yourself with `sudo usermod -aG " +
            Joined(groups, ",") + " $USER` and log in again)";
  }
  return DynamicString(text.c_str());
}
