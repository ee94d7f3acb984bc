// Line rates given as a number of bits per second, for rates the classic
// termios speed codes cannot express (128000). Kept apart from <termios.h>,
// whose declarations clash with the kernel's termios2.
#pragma once

#include <cstdint>

// Sets input and output rate of the open terminal; false (errno set) when
// the driver refuses the request.
bool SetLineRateNumber(int descriptor, int32_t rate);
// The input and output rates the driver reports for the terminal.
bool ReadLineRates(int descriptor, int32_t* input, int32_t* output);
