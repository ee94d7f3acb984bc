// The fixture of the request tests: a scripted link and a target unit.
#pragma once

#include <gtest/gtest.h>

#include "packet/LinkTesting.h"
#include "unit/UnitRecord.h"

class RpcTest : public testing::Test {
 protected:
  void SetUp() override {
    StartScriptedLink();
    ResetUnitState();
    unit_.unitid = 5;
    UnitIds().directUnitId = 5;
  }
  void TearDown() override { StopScriptedLink(); }

  static size_t Writes() { return Scripted().writes.size(); }

  UnitRecord unit_;
  ChannelCapture debug_{Debug};
};
