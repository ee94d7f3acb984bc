// The per-run log file: one file per run in the folder LogFiles beside the
// program, named after the moment the run started. Logs of earlier months
// are removed by the first run after the 21st.
#pragma once

#include "runtime/Files.h"
#include "runtime/OutputChannel.h"
#include "runtime/Pellux/DynamicStrings/DynamicString.h"

// Opens the log of this run in LogFolder(): cleanup, the "LogFile" console
// line, the argument line and the COMPUTERNAME= and USERNAME= lines (the
// system's names when the variables are not set). A log that cannot be
// created is a warning on the console; the run goes on without one (false).
void OpenLog();
bool OpenLogIn(const DynamicString& folder, const DateTime& now);
// Harmless when the log is not open. A log that could not be written whole
// is named on the console; the run goes on as it would have.
void CloseLog();

// Beside the program, or under the user's state folder when that cannot be
// written (OutputFolder).
DynamicString LogFolder();
DynamicString LogFolderOf(const DynamicString& programPath);
// folder/20yy-mm-dd hh-mi-ss.log; copy 2 and up puts " (copy)" before
// ".log", for a run that starts in the same second as another.
DynamicString LogFileName(const DynamicString& folder, const DateTime& at,
                          int copy = 1);
// Takes the first free name of the moment by creating it empty, so that
// another run cannot take it too: true and the name. False with the name
// when it could not be created for a reason other than being taken (the
// name does not exist); false and empty when every copy is taken.
bool ReserveLogFileName(const DynamicString& folder, const DateTime& at,
                        DynamicString& name);

// A log of an earlier month than `now` ("20*.log" outside 20yy-mm).
bool IsOldLogName(const DynamicString& name, const DateTime& now);
// Deletes the old logs of the folder when the day is past the 21st, unless
// another run holds the cleanup lock.
void CleanupOldLogs(const DynamicString& folder, const DateTime& now);

// "   LogFile         : " and the name, broken after its 58th character.
void WriteLogFileLine(OutputChannel& channel, const DynamicString& name);
