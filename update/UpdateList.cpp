#include "update/UpdateList.h"

#include <algorithm>

std::vector<uint8_t> OrderUpdateList(const std::vector<uint8_t>& remotes, uint8_t targetAddress,
                                     bool includeTarget) {
  std::vector<uint8_t> list = remotes;
  if (includeTarget) {
    const auto above = std::find_if(list.begin(), list.end(), [&](uint8_t a) { return a > targetAddress; });
    list.insert(above, targetAddress);
  }
  return list;
}
