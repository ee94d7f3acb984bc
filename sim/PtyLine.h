// The simulator's end of the serial line: a pseudo-terminal whose slave is
// published as COM<n> in a folder, as the program's port layer expects.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class PtyLine {
 public:
  PtyLine() = default;
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // Creates the pseudo-terminal and the link dir/COM<port>; false with a
  // message when either fails. An old link of that name is replaced.
  bool Open(const std::string& dir, int port, std::string& error);
  // Removes the link and closes the terminal.
  void Close();

  int masterFd() const { return master_; }
  const std::string& linkPath() const { return link_; }
  const std::string& slavePath() const { return slave_; }

  // The rate and stop bits the program last set on the slave.
  bool ReadSettings(uint32_t& baud, int& stopBits) const;

 private:
  int master_ = -1;
  int slaveKeep_ = -1;  // held open so the master never sees a hang-up
  std::string link_;
  std::string slave_;
};

// Reads the line settings of a terminal through the extended termios call,
// which reports any rate, not only the standard ones.
bool ReadTerminalSettings(int fd, uint32_t& baud, int& stopBits);

}  // namespace sim
