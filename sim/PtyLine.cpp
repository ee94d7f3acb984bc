/*
 * Opens a raw pseudo-terminal pair, publishes the slave's path as a symbolic link, and holds both
 * descriptors until Close, which the destructor also calls.
 */
#include "sim/PtyLine.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

PtyLine::~PtyLine() { Close(); }

bool PtyLine::Open(const std::string& dir, int port, std::string& error) {
  struct termios raw {};
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD | CSTOPB;
  cfsetispeed(&raw, B19200);
  cfsetospeed(&raw, B19200);
  int master = -1, slave = -1;
  char name[256] = {0};
  if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
    error = std::string("openpty: ") + strerror(errno);
    return false;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::string link = dir + "/COM" + std::to_string(port);
  // symlink fails when the name exists, so a leftover link goes first; finding none is no error.
  unlink(link.c_str());
  if (symlink(name, link.c_str()) != 0) {
    error = "cannot link " + link + ": " + strerror(errno);
    close(master);
    close(slave);
    return false;
  }
  // Set only once every step has succeeded, so a failed Open leaves the members as they were.
  master_ = master;
  slaveKeep_ = slave;
  link_ = link;
  slave_ = name;
  return true;
}

void PtyLine::Close() {
  if (!link_.empty()) unlink(link_.c_str());
  link_.clear();
  if (master_ >= 0) close(master_);
  if (slaveKeep_ >= 0) close(slaveKeep_);
  // Back to -1 so that a repeated Close, as from the destructor, does not close a descriptor
  // number since reused.
  master_ = slaveKeep_ = -1;
}

bool PtyLine::ReadSettings(uint32_t& baud, int& stopBits) const {
  // The slave's settings; the master shares them on Linux.
  return ReadTerminalSettings(slaveKeep_ >= 0 ? slaveKeep_ : master_, baud, stopBits);
}

}  // namespace sim
