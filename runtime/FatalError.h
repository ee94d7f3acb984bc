// Fatal errors, assertions, the exit hook and the module initialisers.
#pragma once

#include "runtime/Pellux/DynamicStrings/DynamicString.h"

[[noreturn]] void FatalError(const DynamicString& message);
[[noreturn]] void Assert(const char* source, int line);
[[noreturn]] void StopWithError(const char* source, int line,
                                const char* message);
[[noreturn]] void FileErrorExit();
// Every exit goes through here: runs the exit hook once, then exits.
[[noreturn]] void ExitProgram(int code);

// Asks for a key before a run that ends with exitCode (not with -y or in
// manufacturing), after the before-pause hook has had its say.
void PauseBeforeExit(int exitCode);
bool EscapePressed();
DynamicString SystemErrorText();
int LastErrorCode();

using ExitHookFunction = void (*)();
void SetExitHook(ExitHookFunction hook);

// Runs once with the exit code as the process ends, after the exit hook,
// however the run ends (the run's report is written here).
using EndOfRunFunction = void (*)(int code);
void SetEndOfRunHook(EndOfRunFunction hook);
// Runs once with the exit code just before the closing pause, so what it
// shows is read before the key is pressed (the live view's summary).
void SetBeforePauseHook(EndOfRunFunction hook);

void RunModuleInitialisers();
void RunModuleFinalisers();

// The higher layers' clean-up steps of FatalError, wired by the program
// entry: the runtime never calls upward itself.
struct FatalCleanup {
  // Told the message first, before anything is closed.
  void (*noteMessage)(const DynamicString& message) = nullptr;
  void (*closeCommLink)() = nullptr;
  void (*closeLog)() = nullptr;
  // Writes the message under "Message" into the parameter file.
  void (*writeParameterMessage)(const DynamicString& fileName,
                                const DynamicString& message) = nullptr;
};
FatalCleanup& FatalCleanupSteps();

// Signals: SIGINT, SIGTERM, SIGHUP, SIGABRT are recorded by the handler;
// PollStopRequest (called at every wait point) exits with code 1.
void InstallStopSignals();
void PollStopRequest();
