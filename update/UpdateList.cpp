#include "update/UpdateList.h"

#include <algorithm>

size_t TargetPlace(const std::vector<uint8_t>& remotes, uint8_t targetAddress) {
  const auto above = std::find_if(remotes.begin(), remotes.end(), [&](uint8_t a) { return a > targetAddress; });
  return static_cast<size_t>(above - remotes.begin());
}
