/*
 * Checks that creating over a stored file clears both its bytes and its properties.
 */
#include "sim/UnitFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

TEST(UnitFilesTest, CreateReplacesContentsAndProperties) {
  UnitFiles files;
  files.Store({1, 0x10F}, {1, 2, 3});
  files.Find({1, 0x10F})->properties = {0x01, 0x31, 0x12};
  UnitFile& f = files.Create({1, 0x10F});
  EXPECT_TRUE(f.data.empty());
  EXPECT_TRUE(f.properties.empty());
  EXPECT_TRUE(files.Exists({1, 0x10F}));
  // The same number on another drive is a different key.
  EXPECT_FALSE(files.Exists({2, 0x10F}));
}

}  // namespace
}  // namespace sim
