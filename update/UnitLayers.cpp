#include "update/UnitLayers.h"

#include <memory>

namespace {

// Stands in for the serial link's own settings until that layer is linked.
std::unique_ptr<CommLink>& LinkInstance() {
  static std::unique_ptr<CommLink> link = std::make_unique<CommLink>();
  return link;
}

}  // namespace

CommLink& CommandLineLink() { return *LinkInstance(); }

void ResetCommandLineLink() { LinkInstance() = std::make_unique<CommLink>(); }

// No packet layer in this build: there are no frames to trace.
void SetFrameTrace(bool) {}

// No port is opened in this build, so there is none to close.
void CloseLinkAndLock() {}

// Without a serial link no unit can answer.
void FindPortAndUnit() {}

void ResetBlankChipUnit() {}

void ProgramBlankChip() {}

bool ConnectToUnit() { return false; }

void ReadUnitDetails() {}

void RunMainAction(MainAction) {}
