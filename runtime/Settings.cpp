#include "runtime/Settings.h"

ProgramSettings& Settings() {
  static ProgramSettings* settings = new ProgramSettings;
  return *settings;
}

void ResetSettings() { Settings() = ProgramSettings{}; }
