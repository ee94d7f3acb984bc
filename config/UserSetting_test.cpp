/*
 * Exercises the user setting code against a real store: splitting a full setting name into key
 * path and value name, then writing, reading and deleting the port value. The fixture points
 * XDG_CONFIG_HOME at a temporary folder and removes the value before and after each case, so that
 * cases cannot see each other's port. Read and Write go through the public functions, while
 * platform calls plant or remove values behind them.
 */
#include "config/UserSetting.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "tests/support/TempFolder.h"

namespace {

std::string Text(const DynamicString& s) {
  return std::string(s.Chars(), s.Length());
}

// Every case gets a settings store of its own, or, where the store is the
// user's one for all programs, starts and ends without the port in it.
class UserSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the delete, so that a store kept under this folder is the one being cleared.
    platform::SetEnvironment("XDG_CONFIG_HOME", folder_.Path().string().c_str());
    platform::DeleteUserValue(kKeyPath, kValueName);
  }
  void TearDown() override {
    // Deletes while the variable still names the temporary folder; the other order would aim at a
    // different store.
    platform::DeleteUserValue(kKeyPath, kValueName);
    platform::SetEnvironment("XDG_CONFIG_HOME", nullptr);
  }

  std::string Read() const {
    return Text(ReadUserSetting(DynamicString(kCommPortSetting)));
  }
  void Write(const char* text) const {
    WriteUserSetting(DynamicString(kCommPortSetting), DynamicString(text));
  }

  static constexpr const char* kKeyPath = "SOFTWARE\\Tavrin\\Varsel";
  static constexpr const char* kValueName = "CommPort";
  TempFolder folder_;
};

TEST(UserSettingName, SplitsAtTheLastBackslash) {
  const struct {
    const char* full;
    const char* keyPath;
    const char* valueName;
  } cases[] = {
      {"SOFTWARE\\Tavrin\\Varsel\\CommPort", "SOFTWARE\\Tavrin\\Varsel",
       "CommPort"},
      {"Key\\", "Key", ""},
      {"CommPort", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    UserSettingName name = SplitUserSettingName(DynamicString(c.full));
    EXPECT_EQ(Text(name.keyPath), c.keyPath) << c.full;
    EXPECT_EQ(Text(name.valueName), c.valueName) << c.full;
  }
}

TEST_F(UserSettingTest, PortRoundTripThroughTheStore) {
  EXPECT_EQ(Read(), "");
  Write("7");
  EXPECT_EQ(Read(), "7");
  Write("12");
  EXPECT_EQ(Read(), "12");
  Write("");  // deletes the value
  EXPECT_EQ(Read(), "");
  Write("");  // nothing there to delete: no change, no report
  EXPECT_EQ(Read(), "");
}

TEST_F(UserSettingTest, OnlyStringValuesThatFitAreRead) {
  const uint32_t number = 7;
  ASSERT_TRUE(platform::WriteUserValue(kKeyPath, kValueName,
                                       platform::UserValueType::kNumber,
                                       &number, sizeof number));
  // A stored number reads as an empty string, not as "7".
  EXPECT_EQ(Read(), "");

  const std::string fits(256, '3');  // with its NUL: 257 bytes
  Write(fits.c_str());
  EXPECT_EQ(Read(), fits);
  // One character more, 258 bytes with its NUL, reads back as empty rather than cut short.
  const std::string tooLong(257, '3');
  Write(tooLong.c_str());
  EXPECT_EQ(Read(), "");
}

}  // namespace
