// Which one of the main actions a run performs once the unit is connected.
#pragma once

enum class MainAction {
  kManufacturingUpdate,  // manufacturing mode and the parameter file's "Program"
  kShowUnitInformation,  // manufacturing mode without "Program"
  kInterrogate,
  kExtractLogs,
  kFieldUpdate,
};

// From Settings() and, in manufacturing mode, the parameter file.
MainAction ChooseMainAction();
