#include "update/UpdateList.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateListTest, TheUnitOnTheLineGoesBeforeTheFirstHigherRemoteAddress) {
  struct Case {
    std::vector<uint8_t> remotes;
    uint8_t target;
    bool include;
    std::vector<uint8_t> list;
  };
  const Case cases[] = {
      {{3, 9}, 5, true, {3, 5, 9}},
      {{1, 2}, 5, true, {1, 2, 5}},
      {{7, 9}, 5, true, {5, 7, 9}},
      {{}, 5, true, {5}},
      {{3, 9}, 5, false, {3, 9}},
      // The network's own order is kept; only the unit on the line is placed.
      {{9, 3}, 5, true, {5, 9, 3}},
      {{2, 9, 4}, 5, true, {2, 5, 9, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrderUpdateList(c.remotes, c.target, c.include), c.list);
  }
}

}  // namespace
