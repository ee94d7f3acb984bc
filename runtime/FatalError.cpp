#include "runtime/FatalError.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/Files.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"

namespace {

constexpr uint8_t kEscape = 27;

ExitHookFunction exitHook = nullptr;
EndOfRunFunction endOfRunHook = nullptr;
EndOfRunFunction beforePauseHook = nullptr;
bool exiting = false;
// A fatal error under way decides the exit code: a stop signal arriving
// now must not turn a reported failure (2 with a parameter file) into 1.
bool fatalUnderway = false;
bool runnerRegistered = false;
bool initialised = false;

// Called by the C run time's exit: the hook runs once, however the process
// ends.
void RunExitHook() {
  ExitHookFunction hook = exitHook;
  exitHook = nullptr;
  if (hook != nullptr) hook();
  // What the hook left open keeps every byte written to it.
  FlushBufferedWrites();
  // The hook's "-- stopped" is the last line; a terminal wants its end.
  ConsoleEndAtExit();
}

void RunEndOfRunHook(int code) {
  EndOfRunFunction hook = endOfRunHook;
  endOfRunHook = nullptr;
  if (hook != nullptr) hook(code);
}

void RegisterExitRunner() {
  if (runnerRegistered) return;
  runnerRegistered = true;
  std::atexit(RunExitHook);
}

void WaitForKey() { ReadKeyEcho(); }

void StartClock() { ClockStart(); }

void StartStringHeap() {
  if (!CreateStringHeap()) ExitProgram(1);
}

void SetUpRunTime() {
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // A console closed early (a pipe) is no reason to leave the port locked.
  platform::IgnoreBrokenPipe();
  RegisterExitRunner();
}

void NoWork() {}

using ModuleFunction = void (*)();
// One per program module, in start order; only three have work to do.
const ModuleFunction kInitialisers[] = {StartClock, StartStringHeap, SetUpRunTime, NoWork, nullptr};
const ModuleFunction kFinalisers[] = {nullptr};

void RunTable(const ModuleFunction* table) {
  for (; *table != nullptr; ++table) (*table)();
}

}  // namespace

void FatalError(const DynamicString& message) {
  fatalUnderway = true;
  const DynamicString text(message);
  FatalCleanup& steps = FatalCleanupSteps();
  if (steps.noteMessage != nullptr) steps.noteMessage(text);
  WriteText(Message, "Fatal Error: ");
  WriteString(Message, text);
  WriteText(Message, "\r\n");
  if (steps.closeCommLink != nullptr) steps.closeCommLink();
  if (steps.closeLog != nullptr) steps.closeLog();
  const DynamicString parameterFile(Settings().parameterFileName);
  if (!parameterFile.IsEmpty()) {
    if (steps.writeParameterMessage != nullptr) steps.writeParameterMessage(parameterFile, text);
    PauseBeforeExit(2);
    ExitProgram(2);
  }
  PauseBeforeExit(1);
  ExitProgram(1);
}

void Assert(const char* source, int line) {
  WriteText(Screen, "\r\nAssert Failed:");
  WriteText(Screen, source);
  WriteText(Screen, ":");
  WriteInt(Screen, line);
  WriteText(Screen, "\r\n");
  WaitForKey();
  ExitProgram(1);
}

void StopWithError(const char* source, int line, const char* message) {
  WriteText(Screen, "\r\n");
  WriteText(Screen, message);
  WriteText(Screen, ":");
  WriteText(Screen, source);
  WriteText(Screen, ":");
  WriteInt(Screen, line);
  WriteText(Screen, "\r\n");
  WaitForKey();
  ExitProgram(1);
}

void FileErrorExit() {
  char text[256];
  const int length = platform::ErrorText(platform::LastErrorCode(), text, sizeof text);
  static const char kPrefix[] = "Fatal error: ";
  platform::WriteStandardError(kPrefix, static_cast<int>(sizeof kPrefix - 1));
  platform::WriteStandardError(text, length);
  platform::WriteStandardError("\n", 1);
  ExitProgram(1);
}

void ExitProgram(int code) {
  // A fatal error inside the exit hook must not run the C run time's exit a
  // second time: that is undefined. End at once instead.
  if (exiting) {
    RunEndOfRunHook(code);
    ConsoleEndAtExit();
    std::_Exit(code);
  }
  exiting = true;
  RegisterExitRunner();
  // The hook runs before the C run time's exit destroys anything; the
  // registered runner then finds nothing left to do.
  RunExitHook();
  RunEndOfRunHook(code);
  FlushBufferedWrites();
  ConsoleEndAtExit();
  std::exit(code);
}

void PauseBeforeExit(int exitCode) {
  if (Settings().yesToPrompts || Settings().manufacturingMode) return;
  EndOfRunFunction hook = beforePauseHook;
  beforePauseHook = nullptr;
  if (hook != nullptr) hook(exitCode);
  WriteText(Screen, "Press Enter key to continue");
  ReadKeyEcho();
  WriteText(Screen, "\r\n");
}

bool EscapePressed() {
  if (!KeyWaiting()) return false;
  return ReadKeyEcho() == kEscape;
}

DynamicString SystemErrorText() {
  char text[256];
  const int length = platform::ErrorText(platform::LastErrorCode(), text, sizeof text);
  DynamicString result("Error: ");
  AppendText(result, StringFromChars(text, length > 255 ? 255 : length));
  return result;
}

int LastErrorCode() { return platform::LastErrorCode(); }

void SetExitHook(ExitHookFunction hook) {
  RegisterExitRunner();
  exitHook = hook;
}

void SetEndOfRunHook(EndOfRunFunction hook) { endOfRunHook = hook; }

void SetBeforePauseHook(EndOfRunFunction hook) { beforePauseHook = hook; }

void RunModuleInitialisers() {
  if (initialised) return;
  initialised = true;
  RunTable(kInitialisers);
}

void RunModuleFinalisers() { RunTable(kFinalisers); }

FatalCleanup& FatalCleanupSteps() {
  static FatalCleanup steps;
  return steps;
}

void InstallStopSignals() { platform::InstallStopSignalHandler(); }

void PollStopRequest() {
  // The exit hook's own waits go on: the run is already ending.
  if (exiting || fatalUnderway) return;
  if (platform::StopSignalRecorded()) ExitProgram(1);
}
