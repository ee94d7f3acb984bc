// The one setting kept between runs, in the current user's settings store,
// addressed by a full name: key path, "\", value name.
#pragma once

#include "runtime/Pellux/DynamicStrings/DynamicString.h"

// The port on which a unit was last found.
inline constexpr const char* kCommPortSetting =
    "SOFTWARE\\Tavrin\\Varsel\\CommPort";

// Values longer than this (with their NUL) are not read.
constexpr int kUserSettingBufferSize = 257;

// The value's text; empty when it is absent, unreadable, too long or not a
// string value.
DynamicString ReadUserSetting(const DynamicString& fullName);
// Stores the text as a string value; an empty text deletes the value.
// Failures leave the store as it was and are not reported.
void WriteUserSetting(const DynamicString& fullName, const DynamicString& text);

// The full name split at its last backslash; without one both parts are
// empty.
struct UserSettingName {
  DynamicString keyPath;
  DynamicString valueName;
};
UserSettingName SplitUserSettingName(const DynamicString& fullName);
