/*
 * Reads and sets a terminal's speeds as plain numbers through the termios2 requests.
 */
#include "serial/Termios2Linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetLineRateNumber(int descriptor, int32_t rate) {
  struct termios2 settings {};
  if (ioctl(descriptor, TCGETS2, &settings) != 0) return false;
  // BOTHER in both speed fields makes the kernel use c_ispeed and c_ospeed; the input field lies
  // IBSHIFT bits higher.
  settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = speed_t(rate);
  settings.c_ospeed = speed_t(rate);
  return ioctl(descriptor, TCSETS2, &settings) == 0;
}

bool ReadLineRates(int descriptor, int32_t* input, int32_t* output) {
  struct termios2 settings {};
  if (ioctl(descriptor, TCGETS2, &settings) != 0) return false;
  *input = int32_t(settings.c_ispeed);
  *output = int32_t(settings.c_ospeed);
  return true;
}
