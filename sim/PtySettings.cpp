// Kept apart: the extended termios header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace sim {

bool ReadTerminalSettings(int fd, uint32_t& baud, int& stopBits) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  baud = t.c_ospeed;
  stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return true;
}

}  // namespace sim
