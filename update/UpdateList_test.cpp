#include "update/UpdateList.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateListTest, TheUnitOnTheLineGoesBeforeTheFirstHigherRemoteAddress) {
  struct Case {
    std::vector<uint8_t> remotes;
    uint8_t target;
    size_t place;
  };
  const Case cases[] = {
      {{3, 9}, 5, 1},     // 3, 5, 9
      {{1, 2}, 5, 2},     // 1, 2, 5
      {{7, 9}, 5, 0},     // 5, 7, 9
      {{}, 5, 0},
      {{5}, 5, 1},        // an equal address is not above it
      {{9, 3}, 5, 0},     // the network's own order is kept: 5, 9, 3
      {{2, 9, 4}, 5, 1},  // 2, 5, 9, 4
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TargetPlace(c.remotes, c.target), c.place) << int(c.target);
  }
}

}  // namespace
