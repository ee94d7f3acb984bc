#include "config/UserSetting.h"

#include <cstring>

#include "runtime/Pellux/PelluxPC/Platform.h"

UserSettingName SplitUserSettingName(const DynamicString& fullName) {
  const char* chars = fullName.Chars();
  const char* last = std::strrchr(chars, '\\');
  if (last == nullptr) return {};
  const int at = static_cast<int>(last - chars);
  return {Substring(fullName, 0, at),
          Substring(fullName, at + 1, fullName.Length() - at - 1)};
}

DynamicString ReadUserSetting(const DynamicString& fullName) {
  const UserSettingName name = SplitUserSettingName(fullName);
  char buffer[kUserSettingBufferSize];
  int length = 0;
  platform::UserValueType type = platform::UserValueType::kNone;
  if (!platform::ReadUserValue(name.keyPath.Chars(), name.valueName.Chars(),
                               buffer, kUserSettingBufferSize, &length,
                               &type)) {
    return DynamicString();
  }
  if (type != platform::UserValueType::kString || length < 0 ||
      length > kUserSettingBufferSize) {
    return DynamicString();
  }
  // The stored text carries its NUL; the text ends at the first one.
  const char* nul = static_cast<const char*>(
      std::memchr(buffer, 0, static_cast<size_t>(length)));
  if (nul != nullptr) length = static_cast<int>(nul - buffer);
  return StringFromChars(buffer, length);
}

void WriteUserSetting(const DynamicString& fullName,
                      const DynamicString& text) {
  const UserSettingName name = SplitUserSettingName(fullName);
  if (text.IsEmpty()) {
    platform::DeleteUserValue(name.keyPath.Chars(), name.valueName.Chars());
    return;
  }
  platform::WriteUserValue(name.keyPath.Chars(), name.valueName.Chars(),
                           platform::UserValueType::kString, text.Chars(),
                           text.Length() + 1);
}
