// Starts a program as a child process for end-to-end tests: arguments,
// environment, working folder and standard input are the test's; standard
// output, standard error and the exit status come back.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ProcessRun {
  std::string program;                // path of the binary
  // Words that start the program, searched on PATH ("wine" for a Windows
  // build): launcher... program arguments...; argument0 is then unused.
  std::vector<std::string> launcher;
  std::vector<std::string> arguments;  // after argument 0
  std::string argument0;               // empty: the program path
  std::string workingFolder;           // empty: the test's own
  // Changes to the test's own environment: variables set, variables removed.
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> unsetVariables;
  std::string input;       // written to standard input
  // Typed as the program asks: each reply is written once its prompt has
  // appeared on standard output after the one before it. Standard input is
  // closed (with closeInput) after the last reply.
  std::vector<std::pair<std::string, std::string>> answers;
  bool closeInput = true;  // false: standard input stays open until the end
  // Standard output is a pseudo-terminal the harness opens (raw: bytes
  // pass as written), as a person's terminal would be; standard input and
  // standard error stay pipes.
  bool outputOnTerminal = false;
  int timeoutMs = 20000;   // the child is killed after this
  // A process of the super-user runs the child as this user and group (an
  // ordinary user's rights); -1, or a test not run by the super-user: as
  // the test itself.
  int asUser = -1;
};

// The user the end-to-end tests run a program as when they need an
// ordinary user's rights ("nobody").
constexpr int kOrdinaryUser = 65534;

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;    // when it exited
  int termSignal = 0;   // when a signal ended it
  std::string output;   // standard output
  std::string errors;   // standard error
};

// Runs the program to its end (or the time-out).
ProcessResult RunProcess(const ProcessRun& run);

// Runs the program and calls `whileRunning` with the child's id each time
// new output has arrived, until the child ends; the callback may signal it.
// The callback answers false once it has nothing more to do.
ProcessResult RunProcessWatching(
    const ProcessRun& run,
    const std::function<bool(int pid, const std::string& output)>&
        whileRunning);

// Runs the program and sends it signalNumber once the console shows
// `shown` with at least dotsAfter progress dots after it; `sent` says
// whether it got that far.
ProcessResult RunStoppedWhen(const ProcessRun& run, const std::string& shown,
                             int signalNumber, bool& sent, int dotsAfter = 0);
