// A bench for the discovery and connection runs: a folder of its own with
// the COM port folder, the per-user settings and a copy of the program, and
// unit simulators started on scenes of the test's at chosen port numbers.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/ProcessHarness.h"
#include "tests/support/TempFolder.h"

// POSIX leaves it to the program to declare environ; posix_spawn passes it on, so the simulator
// runs in the test's own environment.
extern char** environ;

// One quillon-unitsim process serving a scene on COM<port>.
class BenchSimulator {
 public:
  // Starts the process and waits up to ten seconds for a first line of output; Ready() is true
  // when the text that came contains "ready". A failed pipe or spawn just leaves Ready() false.
  BenchSimulator(const std::string& folder, int port, const std::string& scenePath) {
    std::vector<std::string> args = {UNITSIM_BINARY, "--comdir", folder + "/ports", "--port",
                                     std::to_string(port), "--scene", scenePath};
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
    // With the parent's write end still open, read() would not see the end of the output when the
    // simulator dies, and the loop would wait out its ten seconds.
    close(out[1]);
    if (rc != 0) {
      // posix_spawn leaves the pid unspecified on failure; -1 keeps Stop() from signalling it.
      pid_ = -1;
      close(out[0]);
      return;
    }
    output_ = out[0];
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && text.find('\n') == std::string::npos) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    ready_ = text.find("ready") != std::string::npos;
  }
  ~BenchSimulator() { Stop(); }
  BenchSimulator(const BenchSimulator&) = delete;
  BenchSimulator& operator=(const BenchSimulator&) = delete;

  bool Ready() const { return ready_; }
  // Can be called again, by the destructor for one: pid_ and output_ go back to -1 once released.
  // The guard matters because kill() with -1 signals every process the user may signal. waitpid()
  // reaps the child and returns after it has gone.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool ready_ = false;
};

class DiscoveryBench {
 public:
  DiscoveryBench() {
    std::filesystem::create_directories(folder_.Path() / "ports");
    std::filesystem::copy_file(QUILLON_BINARY, program_);
  }

  // Starts a simulator for the scene on COM<port>; false when it is not up.
  bool StartUnit(int port, const std::string& sceneText) {
    // The count of simulators held names the scene file, so two units in a bench do not overwrite
    // each other's; after StopUnits() it starts at unit0 again.
    const std::string scene = folder_ / ("unit" + std::to_string(sims_.size()) + ".scene");
    WriteWholeFile(scene, sceneText);
    sims_.push_back(std::make_unique<BenchSimulator>(folder_.Path().string(), port, scene));
    return sims_.back()->Ready();
  }
  void StopUnits() { sims_.clear(); }

  ProcessResult Run(std::vector<std::string> arguments,
                    std::vector<std::pair<std::string, std::string>> environment = {},
                    const std::string& input = "") const {
    ProcessRun run;
    run.program = program_;
    run.arguments = std::move(arguments);
    run.workingFolder = folder_.Path().string();
    run.environment = {{"COMPUTERNAME", "BENCH7"},
                       {"USERNAME", "service"},
                       {"XDG_CONFIG_HOME", folder_ / "config"},
                       {"VARSELCOMDIR", folder_ / "ports"},
                       {"VARSELLOCKDIR", folder_.Path().string()}};
    run.environment.insert(run.environment.end(), environment.begin(), environment.end());
    run.unsetVariables = {"VARSELPORT", "VARSELPORTLIST", "VARSELBAUDRATE", "QUILLON_TIME_SCALE"};
    // A variable the test sets must leave the unset list, or the two would contradict each other;
    // the rest stay unset so that the caller's shell cannot steer the search.
    for (const auto& [name, value] : environment) {
      std::erase(run.unsetVariables, name);
    }
    run.input = input;
    run.timeoutMs = 120000;
    return RunProcess(run);
  }

  // The remembered port as the settings store holds it ("" when none).
  std::string RememberedPortFile() const {
    const auto folder = folder_.Path() / "config";
    if (!std::filesystem::exists(folder)) return "";
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      if (e.path().filename() == "CommPort") return ReadWholeFile(e.path().string());
    }
    return "";
  }

  // The run's log (the only one in LogFiles), or "".
  std::string Log() const {
    const auto folder = folder_.Path() / "LogFiles";
    if (!std::filesystem::exists(folder)) return "";
    std::string newest;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      // Directory order is unspecified: with several logs the last one listed would be returned,
      // so call ClearLogs() between runs.
      if (e.path().extension() == ".log") newest = ReadWholeFile(e.path().string());
    }
    return newest;
  }
  void ClearLogs() const {
    std::error_code ignored;
    std::filesystem::remove_all(folder_.Path() / "LogFiles", ignored);
  }

  std::string Port(int n) const { return folder_ / ("ports/COM" + std::to_string(n)); }

 private:
  // Declared before program_, which is built from it, and before sims_, so that the simulators are
  // stopped before the folder goes.
  TempFolder folder_;
  std::string program_ = folder_ / "quillon";
  std::vector<std::unique_ptr<BenchSimulator>> sims_;
};
