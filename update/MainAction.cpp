#include "update/MainAction.h"

#include "config/ParameterFile.h"
#include "runtime/Settings.h"

MainAction ChooseMainAction() {
  const ProgramSettings& settings = Settings();
  if (settings.manufacturingMode) {
    return ReadBoolKey(settings.parameterFileName, DynamicString("Program"))
               ? MainAction::kManufacturingUpdate
               : MainAction::kShowUnitInformation;
  }
  if (settings.interrogateOnly) return MainAction::kInterrogate;
  if (settings.extractLogs) return MainAction::kExtractLogs;
  return MainAction::kFieldUpdate;
}
