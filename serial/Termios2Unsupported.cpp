// Systems without termios2 offer only the classic speed codes.
#include <cerrno>

#include "serial/Termios2Linux.h"

bool SetLineRateNumber(int, int32_t) {
  errno = EINVAL;
  return false;
}

bool ReadLineRates(int, int32_t*, int32_t*) {
  errno = ENOTTY;
  return false;
}
