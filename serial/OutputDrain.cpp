#include "serial/OutputDrain.h"

namespace {

constexpr int kDrainPollMs = 2;

}  // namespace

bool DrainWithin(DrainProbe& probe, int constantMs) {
  int queued = 0;
  if (!probe.Queued(&queued)) return true;
  uint32_t deadline = probe.NowMs() + uint32_t(constantMs + queued);
  while (queued > 0) {
    if (int32_t(probe.NowMs() - deadline) >= 0) return false;
    probe.Pause(kDrainPollMs);
    int now = 0;
    if (!probe.Queued(&now)) return true;
    if (now < queued) deadline = probe.NowMs() + uint32_t(constantMs + now);
    queued = now;
  }
  return true;
}
