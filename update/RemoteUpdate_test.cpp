#include "update/RemoteUpdate.h"

#include <gtest/gtest.h>

#include "packet/LinkTesting.h"
#include "runtime/Settings.h"

namespace {

TEST(RemoteUpdateTest, OnlyAUnitThatTakesUpdateFilesCanBeUpdatedRemotely) {
  struct Case {
    const char* name;
    UnitMode mode;
    int16_t version;
    uint8_t bootrelease;
    uint8_t unitflags;
    const char* reason;  // nullptr: possible
  };
  const Case cases[] = {
      {"current", modeVarselSoftware, 609, 23, unitAcceptsUpdateFiles, nullptr},
      {"release 14", modeVarselSoftware, 600, 14, unitAcceptsUpdateFiles, nullptr},
      {"5.x", modeVarselSoftware, 599, 23, unitAcceptsUpdateFiles,
       "Varsel Unit 9 must be running version 6.00 or later of the Varsel software for remote software update.\r\n"},
      {"boot loader", modeVarselBootLoader, 609, 23, unitAcceptsUpdateFiles,
       "Varsel Unit 9 must be running version 6.00 or later"},
      {"refuses files", modeVarselSoftware, 609, 23, 0, "Varsel Unit 9 does not support remote software update.\r\n"},
      {"release 13", modeVarselSoftware, 609, 13, unitAcceptsUpdateFiles,
       "Varsel Unit 9 must have boot loader release 14 or later for remote software update. Please use Tessary to "
       "update boot loader (requires direct connection to COM1 RS232 port of unit).\r\n"},
  };
  ResetSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelCapture message(Message);
    UnitRecord unit;
    unit.mode = c.mode;
    unit.unitid = 9;
    unit.cardnumber = 649;
    unit.unittype = unitTypeIOUnit;
    unit.mcu = mcuLPC1768;
    unit.softwareversion = c.version;
    unit.bootrelease = c.bootrelease;
    unit.unitflags = c.unitflags;
    EXPECT_EQ(CheckRemoteUpdatePossible(unit), c.reason == nullptr);
    if (c.reason == nullptr) {
      EXPECT_FALSE(message.Has("Varsel Unit ")) << message.Text();
    } else {
      EXPECT_TRUE(message.Has(c.reason)) << message.Text();
    }
  }
}

}  // namespace
