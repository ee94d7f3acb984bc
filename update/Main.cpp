#include "runtime/FatalError.h"
#include "update/ProgramEntry.h"

int main(int argc, char** argv) { ExitProgram(RunQuillon(argc, argv)); }
