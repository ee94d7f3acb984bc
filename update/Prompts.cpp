#include "update/Prompts.h"

#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Settings.h"

bool AskKeyYes(const char* question) {
  WriteText(Screen, question);
  WriteText(Screen, " (y/n)");
  const uint8_t key = ReadKeyEcho();
  WriteText(Screen, "\r\n");
  return key == 'Y' || key == 'y';
}

bool AskYesNo(const char* question) {
  if (Settings().yesToPrompts) return true;
  return AskKeyYes(question);
}
