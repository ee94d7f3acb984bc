#include "tests/e2e/ProcessHarness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  bool Open() {
    int ends[2];
    // Close-on-exec leaves the program only the copies made by dup2. Otherwise it would hold the
    // write end of its own input and never see the end of it.
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    read = ends[0];
    write = ends[1];
    return true;
  }
};

// A raw pseudo-terminal as the pair: the child writes the terminal's side,
// the harness reads the master.
bool OpenTerminal(Pipe& out) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int terminal = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios raw{};
  if (terminal < 0 || tcgetattr(terminal, &raw) != 0) {
    close(master);
    if (terminal >= 0) close(terminal);
    return false;
  }
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  out.read = master;
  out.write = terminal;
  return true;
}

// Setting -1 makes a second call harmless and tells the loop that the pipe is done.
void CloseEnd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Code 126 means the setup failed, 127 that the program could not be started. _exit is used so
// that buffers copied from the parent are not written twice.
[[noreturn]] void StartChild(const ProcessRun& run, Pipe& in, Pipe& out,
                             Pipe& err) {
  dup2(in.read, 0);
  dup2(out.write, 1);
  dup2(err.write, 2);
  if (!run.workingFolder.empty() && chdir(run.workingFolder.c_str()) != 0) {
    _exit(126);
  }
  for (const auto& [name, value] : run.environment) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  for (const auto& name : run.unsetVariables) unsetenv(name.c_str());
  if (run.asUser >= 0 && geteuid() == 0) {
    const gid_t group = static_cast<gid_t>(run.asUser);
    // The user comes last: after setuid the right to change groups is gone.
    if (setgroups(1, &group) != 0 || setgid(group) != 0 ||
        setuid(static_cast<uid_t>(run.asUser)) != 0) {
      _exit(126);
    }
  }
  std::vector<std::string> words = run.launcher;
  if (words.empty()) {
    words.push_back(run.argument0.empty() ? run.program : run.argument0);
  } else {
    words.push_back(run.program);
  }
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (run.launcher.empty()) {
    execv(run.program.c_str(), argv.data());
  } else {
    execvp(argv[0], argv.data());
  }
  _exit(127);
}

bool ReadAvailable(int& fd, std::string& into) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) CloseEnd(fd);
  return false;
}

}  // namespace

ProcessResult RunProcessWatching(
    const ProcessRun& run,
    const std::function<bool(int pid, const std::string& output)>&
        whileRunning) {
  ProcessResult result;
  signal(SIGPIPE, SIG_IGN);
  Pipe in, out, err;
  const bool outOpen = run.outputOnTerminal ? OpenTerminal(out) : out.Open();
  if (!in.Open() || !outOpen || !err.Open()) return result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) StartChild(run, in, out, err);
  result.started = true;
  CloseEnd(in.read);
  CloseEnd(out.write);
  CloseEnd(err.write);

  if (!run.input.empty()) {
    // Test inputs are small: they fit the pipe without blocking.
    ssize_t ignored = write(in.write, run.input.data(), run.input.size());
    (void)ignored;
  }
  size_t answered = 0;
  size_t promptsFrom = 0;  // output already matched to an answered prompt
  auto answer = [&] {
    while (answered < run.answers.size()) {
      const auto& [prompt, reply] = run.answers[answered];
      const size_t at = result.output.find(prompt, promptsFrom);
      if (at == std::string::npos) return;
      ssize_t ignored = write(in.write, reply.data(), reply.size());
      (void)ignored;
      promptsFrom = at + prompt.size();
      ++answered;
    }
    if (run.closeInput) CloseEnd(in.write);
  };
  if (run.answers.empty() && run.closeInput) CloseEnd(in.write);

  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(run.timeoutMs);
  bool watching = static_cast<bool>(whileRunning);
  int status = 0;
  bool exited = false;
  while (!exited || out.read >= 0 || err.read >= 0) {
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      // Past the deadline nothing more is awaited from a child that has
      // ended (a grandchild may still hold the pipes).
      if (exited) break;
      if (!result.timedOut) {
        result.timedOut = true;
        kill(pid, SIGKILL);
      }
    }
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    poll(fds, 2, 20);
    bool fresh = false;
    if (out.read >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      fresh = ReadAvailable(out.read, result.output);
    }
    if (err.read >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ReadAvailable(err.read, result.errors);
    }
    if (fresh && in.write >= 0 && !run.answers.empty()) answer();
    if (fresh && watching && !exited) {
      watching = whileRunning(pid, result.output);
    }
  }
  if (!exited) waitpid(pid, &status, 0);
  CloseEnd(in.write);
  CloseEnd(out.read);
  CloseEnd(err.read);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

ProcessResult RunProcess(const ProcessRun& run) {
  return RunProcessWatching(run, nullptr);
}

ProcessResult RunStoppedWhen(const ProcessRun& run, const std::string& shown,
                             int signalNumber, bool& sent, int dotsAfter) {
  sent = false;
  return RunProcessWatching(run, [&](int pid, const std::string& output) {
    const size_t at = output.find(shown);
    if (at == std::string::npos ||
        std::count(output.begin() + long(at + shown.size()), output.end(), '.') < dotsAfter) {
      return true;
    }
    kill(pid, signalNumber);
    sent = true;
    return false;
  });
}
