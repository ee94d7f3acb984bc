// A simulated network for the interrogation and log extraction runs: the
// unit simulator started on a scene of the test's, and a copy of the program
// in a folder of its own, so that its VarselLogFiles and LogFiles folders
// land there.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/ProcessHarness.h"
#include "tests/support/TempFolder.h"

extern char** environ;

class SimulatedNetwork {
 public:
  explicit SimulatedNetwork(const std::string& sceneText,
                            const std::vector<std::string>& simOptions = {}) {
    std::filesystem::create_directories(folder_.Path() / "ports");
    std::filesystem::copy_file(QUILLON_BINARY, program_);
    WriteWholeFile(folder_ / "network.scene", sceneText);
    std::vector<std::string> args = {UNITSIM_BINARY, "--comdir", folder_ / "ports", "--port",
                                     "3", "--scene", folder_ / "network.scene", "--record",
                                     folder_ / "record.txt"};
    args.insert(args.end(), simOptions.begin(), simOptions.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    output_ = out[0];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && simText_.find('\n') == std::string::npos) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) break;
      simText_.append(chunk, static_cast<size_t>(n));
    }
    ready_ = simText_.find("ready") != std::string::npos;
  }

  ~SimulatedNetwork() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) close(output_);
  }

  SimulatedNetwork(const SimulatedNetwork&) = delete;
  SimulatedNetwork& operator=(const SimulatedNetwork&) = delete;

  bool Ready() const { return ready_; }

  ProcessResult RunQuillon(std::vector<std::string> options, int timeoutMs = 120000) const {
    ProcessRun run;
    run.program = program_;
    options.push_back("3");
    run.arguments = std::move(options);
    run.workingFolder = folder_.Path().string();
    run.environment = {{"COMPUTERNAME", "BENCH7"},
                       {"USERNAME", "service"},
                       {"XDG_CONFIG_HOME", folder_ / "config"},
                       {"VARSELCOMDIR", folder_ / "ports"},
                       {"VARSELLOCKDIR", folder_.Path().string()}};
    run.unsetVariables = {"VARSELPORT", "VARSELPORTLIST", "VARSELBAUDRATE"};
    run.timeoutMs = timeoutMs;
    return RunProcess(run);
  }

  // An uploaded log, or "" when there is none.
  std::string LogFile(const std::string& name) const {
    return ReadWholeFile((folder_.Path() / "VarselLogFiles" / name).string());
  }
  bool HasLogFile(const std::string& name) const {
    return std::filesystem::exists(folder_.Path() / "VarselLogFiles" / name);
  }
  std::vector<std::string> LogFileNames() const {
    std::vector<std::string> names;
    const auto folder = folder_.Path() / "VarselLogFiles";
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    return names;
  }
  // What the simulator accepted, one request a line.
  std::string Record() const { return ReadWholeFile(folder_ / "record.txt"); }
  // The log of the program's latest run, where the Debug lines go.
  std::string RunLog() const {
    const auto folder = folder_.Path() / "LogFiles";
    if (!std::filesystem::exists(folder)) return "";
    std::filesystem::path latest;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().extension() != ".log") continue;
      if (latest.empty() ||
          std::filesystem::last_write_time(e.path()) > std::filesystem::last_write_time(latest))
        latest = e.path();
    }
    return latest.empty() ? "" : ReadWholeFile(latest.string());
  }

 private:
  TempFolder folder_;
  std::string program_ = folder_ / "quillon";
  pid_t pid_ = -1;
  int output_ = -1;
  std::string simText_;
  bool ready_ = false;
};
