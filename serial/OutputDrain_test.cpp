// The bounded drain on a queue whose contents and clock the test plays.
#include "serial/OutputDrain.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each look at the queue answers the next count of the script (the last one
// for ever); every pause moves the clock on.
class ScriptedQueue : public DrainProbe {
 public:
  explicit ScriptedQueue(std::vector<int> counts, int msPerPause = 2)
      : counts_(std::move(counts)), msPerPause_(msPerPause) {}
  bool Queued(int* bytes) override {
    if (counts_.empty()) return false;
    *bytes = counts_[next_ < counts_.size() ? next_ : counts_.size() - 1];
    ++next_;
    return true;
  }
  uint32_t NowMs() override { return now_; }
  void Pause(int ms) override { now_ += uint32_t(ms > 0 ? msPerPause_ : 0); }
  uint32_t now_ = 0xFFFFFF00u;  // the tick counter wraps during the drain

 private:
  std::vector<int> counts_;
  size_t next_ = 0;
  int msPerPause_;
};

TEST(OutputDrainTest, MovingQueueIsWaitedForAndAStuckOneGivenUp) {
  struct Case {
    const char* what;
    std::vector<int> counts;
    int msPerPause;
    bool drained;
  };
  const Case cases[] = {
      {"empty at once", {0}, 2, true},
      {"no count kept", {}, 2, true},
      {"drains steadily", {300, 200, 100, 0}, 2, true},
      // Each step is slower than the allowance's constant would allow in
      // total, but the queue keeps shrinking.
      {"slow but moving", {40, 30, 20, 10, 0}, 900, true},
      {"held off", {500}, 2, false},
      {"moves, then held off", {500, 400, 400}, 2, false},
  };
  for (const Case& c : cases) {
    ScriptedQueue queue(c.counts, c.msPerPause);
    const uint32_t start = queue.now_;
    EXPECT_EQ(DrainWithin(queue, 1000), c.drained) << c.what;
    if (!c.drained) {
      // Given up only once the queue stood still for its whole allowance.
      EXPECT_GE(queue.now_ - start, 1000u + 400u) << c.what;
    }
  }
}

}  // namespace
