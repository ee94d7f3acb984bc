// The command line: options, port and parameter file name, the banner and
// the usage text.
#pragma once

#include "runtime/OutputChannel.h"
#include "runtime/Pellux/DynamicStrings/DynamicString.h"
#include "serial/CommLink.h"

// Reads the arguments after the program's name into Settings(), the unit
// address of UnitIds() and the link's first values. False when an option is
// unknown, lacks its value or has a parity other than 0 or 1: the usage is
// then due.
bool ParseCommandLine(int count, const DynamicString* arguments,
                      CommLink& link);

// "Quillon 6.09r38".
void WriteBanner(OutputChannel& channel);
void WriteUsage(OutputChannel& channel);
