#include "update/MainAction.h"

#include <gtest/gtest.h>

#include "runtime/Settings.h"
#include "tests/support/TempFolder.h"

namespace {

struct Case {
  bool manufacturing;
  const char* parameterFile;  // contents; nullptr: none named
  bool interrogate;
  bool extract;
  MainAction action;
};

TEST(MainAction, ExactlyOneActionByPriority) {
  TempFolder folder;
  const std::string path = folder / "job.ini";
  const Case cases[] = {
      {false, nullptr, false, false, MainAction::kFieldUpdate},
      {false, nullptr, true, false, MainAction::kInterrogate},
      {false, nullptr, false, true, MainAction::kExtractLogs},
      {false, nullptr, true, true, MainAction::kInterrogate},
      {true, "Brakken=1\r\nProgram=1\r\n", true, true,
       MainAction::kManufacturingUpdate},
      {true, "Brakken=1\r\nProgram=true\r\n", false, false,
       MainAction::kManufacturingUpdate},
      {true, "Brakken=1\r\nProgram=0\r\n", true, false,
       MainAction::kShowUnitInformation},
      {true, "Brakken=1\r\n", false, false, MainAction::kShowUnitInformation},
      // A parameter file without manufacturing mode leaves the usual choice.
      {false, "Program=1\r\n", false, false, MainAction::kFieldUpdate},
  };
  for (const Case& c : cases) {
    ResetSettings();
    ProgramSettings& s = Settings();
    if (c.parameterFile != nullptr) {
      WriteWholeFile(path, c.parameterFile);
      s.parameterFileName = DynamicString(path.c_str());
    }
    s.manufacturingMode = c.manufacturing;
    s.interrogateOnly = c.interrogate;
    s.extractLogs = c.extract;
    EXPECT_EQ(ChooseMainAction(), c.action)
        << (c.parameterFile ? c.parameterFile : "no file") << " i="
        << c.interrogate << " x=" << c.extract;
  }
  ResetSettings();
}

}  // namespace
