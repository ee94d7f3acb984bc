// Waiting for the line to send what the system still holds for it, bounded
// as the port's writes are: the allowance (a constant plus 1 ms per byte
// still queued) starts again whenever the queue shrinks, so a moving line
// is waited for and a line held off (CTS) is given up on.
#pragma once

#include <cstdint>

class DrainProbe {
 public:
  virtual ~DrainProbe() = default;
  // Bytes the system still holds for the line; false when it cannot tell.
  virtual bool Queued(int* bytes) = 0;
  virtual uint32_t NowMs() = 0;
  virtual void Pause(int ms) = 0;
};

// True when the queue emptied (or the system keeps no count); false when
// it stood still for the whole allowance.
bool DrainWithin(DrainProbe& probe, int constantMs);
