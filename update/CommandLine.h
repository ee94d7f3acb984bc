// The command line: options, port and parameter file name, the banner and
// the usage text.
#pragma once

#include "runtime/OutputChannel.h"
#include "runtime/Pellux/DynamicStrings/DynamicString.h"
#include "serial/CommLink.h"

// Reads the arguments after the program's name into Settings(), the unit
// address of UnitIds() and the link's first values. A device file (a serial
// device or a link to one) selects its port. False when an option is
// unknown, lacks its value or has a parity other than 0 or 1, or a device
// is none of the ports: the usage is then due.
bool ParseCommandLine(int count, const DynamicString* arguments,
                      CommLink& link);

// A request that takes the place of the run: "--help" (the usage),
// "--version" (the banner), "--list-ports". The first of them on the line
// counts.
enum class InformationRequest { kNone, kHelp, kVersion, kListPorts };
InformationRequest FindInformationRequest(int count, const DynamicString* arguments);

// "Quillon 6.09r38".
void WriteBanner(OutputChannel& channel);
void WriteUsage(OutputChannel& channel);
