// The order in which the units of a network are updated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The test jig's card: it and the units it tests are not updated through
// a network.
constexpr uint16_t kTestJigCard = 652;

// Where the unit on the line goes in the update list: before the first
// remote address above its own, at the end when there is none. The remote
// units keep the order the network listed them in.
size_t TargetPlace(const std::vector<uint8_t>& remotes, uint8_t targetAddress);
