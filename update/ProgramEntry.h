// The program's entry: banner, command line, log and stop handler, then the
// unit and exactly one main action.
#pragma once

// Runs the whole program; answers the exit code of a normal end (every
// other end leaves through ExitProgram).
int RunQuillon(int argc, char** argv);

// Connects the fatal-error clean-up to the link, the log and the parameter
// file.
void WireFatalCleanup();
// Installed as the exit hook from the opening of the log to the normal end:
// "-- stopped", port and lock closed, log closed.
void StopHandler();
