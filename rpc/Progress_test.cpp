#include "rpc/Progress.h"

#include <gtest/gtest.h>

#include "packet/LinkTesting.h"

namespace {

class ProgressTest : public testing::Test {
 protected:
  void SetUp() override { ResetProgress(); }
  ChannelCapture screen_{Screen};
};

TEST_F(ProgressTest, TheBarGrowsToSixtyDotsAsDoneReachesTotal) {
  ShowProgress(50, 200);
  EXPECT_EQ(screen_.Text(), std::string(15, '.'));
  ShowProgress(200, 200);
  EXPECT_EQ(screen_.Text(), std::string(60, '.'));
  ShowProgress(300, 200);
  ShowProgress(10, 200);  // never shrinks
  EXPECT_EQ(screen_.Text(), std::string(60, '.'));
  EndProgress();
  EXPECT_EQ(screen_.Text(), std::string(60, '.') + "\r\n");
  EXPECT_EQ(Progress().total, 0u);
}

TEST_F(ProgressTest, NoTotalDrawsNothingAndANewTotalStartsAgain) {
  ShowProgress(5, 0);
  EXPECT_EQ(screen_.Text(), "");
  ShowProgress(1, 2);
  EXPECT_EQ(screen_.Text(), std::string(30, '.'));
  screen_.Clear();
  ShowProgress(1, 4);
  EXPECT_EQ(screen_.Text(), std::string(15, '.'));
}

TEST_F(ProgressTest, ALargeTransferDoesNotWrap) {
  ShowProgress(3000000000u, 4000000000u);
  EXPECT_EQ(screen_.Text(), std::string(45, '.'));
}

}  // namespace
