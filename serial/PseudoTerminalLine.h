// For the tests: a pseudo-terminal whose slave is published as COM<n> in a
// fresh VARSELCOMDIR folder; the test plays the unit on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/Input.h"
#include "serial/Termios2Linux.h"

class PseudoTerminalLine {
 public:
  explicit PseudoTerminalLine(int portNumber) {
    char folderTemplate[] = "/tmp/quillon-com-XXXXXX";
    folder_ = mkdtemp(folderTemplate);
    int slave = -1;
    char slaveName[256] = {};
    if (openpty(&master_, &slave, slaveName, nullptr, nullptr) != 0) return;
    // Raw on both sides, so no byte is translated on its way.
    struct termios tio {};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
    slaveName_ = slaveName;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::filesystem::create_symlink(
        slaveName, folder_ + "/COM" + std::to_string(portNumber));
    setenv("VARSELCOMDIR", folder_.c_str(), 1);
  }
  ~PseudoTerminalLine() {
    if (control_ >= 0) {
      tcflow(control_, TCOON);
      ::close(control_);
    }
    CloseMaster();
    unsetenv("VARSELCOMDIR");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PseudoTerminalLine(const PseudoTerminalLine&) = delete;
  PseudoTerminalLine& operator=(const PseudoTerminalLine&) = delete;

  bool Ready() const { return master_ >= 0; }
  int Master() const { return master_; }
  const std::string& Folder() const { return folder_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Stopping the program's output, as a line held off would: the port's
  // writes then make no progress at all, however much room the kernel
  // frees later. The control descriptor must be taken before the port is
  // opened, as the port then claims the device for itself.
  bool TakeFlowControl() {
    if (control_ < 0) {
      control_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    return control_ >= 0;
  }
  bool StopOutput() { return control_ >= 0 && tcflow(control_, TCOOFF) == 0; }
  bool StartOutput() { return control_ >= 0 && tcflow(control_, TCOON) == 0; }

  // What the unit side receives, until count bytes or the time is up.
  std::vector<uint8_t> Receive(size_t count, int timeoutMs = 3000) {
    std::vector<uint8_t> bytes;
    uint32_t start = TickCount();
    while (bytes.size() < count && TickCount() - start < uint32_t(timeoutMs)) {
      uint8_t buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer < count - bytes.size()
                                              ? sizeof buffer
                                              : count - bytes.size());
      if (n > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
      } else {
        struct pollfd watch = {master_, POLLIN, 0};
        poll(&watch, 1, 5);
      }
    }
    return bytes;
  }
  bool Send(const std::vector<uint8_t>& bytes) {
    return ::write(master_, bytes.data(), bytes.size()) ==
           ssize_t(bytes.size());
  }

  // The line as the port set it (the master reports the slave's settings).
  int32_t Rate() const {
    int32_t input = 0, output = 0;
    ReadLineRates(master_, &input, &output);
    return output;
  }
  int32_t InputRate() const {
    int32_t input = 0, output = 0;
    ReadLineRates(master_, &input, &output);
    return input;
  }
  tcflag_t ControlFlags() const {
    struct termios tio {};
    tcgetattr(master_, &tio);
    return tio.c_cflag;
  }
  bool TwoStopBits() const { return (ControlFlags() & CSTOPB) != 0; }
  bool CtsHandshake() const { return (ControlFlags() & CRTSCTS) != 0; }

 private:
  std::string folder_;
  std::string slaveName_;
  int master_ = -1;
  int control_ = -1;
};
