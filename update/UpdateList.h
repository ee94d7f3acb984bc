// The order in which the units of a network are updated.
#pragma once

#include <cstdint>
#include <vector>

// The test jig's card: it and the units it tests are not updated through
// a network.
constexpr uint16_t kTestJigCard = 652;

// The remote addresses in the order the network listed them, with the unit
// on the line placed before the first remote address above its own (at the
// end when there is none). A unit on the line that is a test jig is left
// out.
std::vector<uint8_t> OrderUpdateList(const std::vector<uint8_t>& remotes, uint8_t targetAddress,
                                     bool includeTarget);
