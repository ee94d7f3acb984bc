/*
 * Keeps the simulator processes and the program's runs of one test together in a single folder.
 * Starting a unit writes its scene there, spawns a simulator on the shared ports folder and waits
 * for its first line of output. Runs of the program get their port, lock and settings variables
 * pointed at the same folder, which is how they meet the simulators. The remaining functions read
 * back what either side left in it: records, logs and settings. A simulator's place in the list
 * numbers its scene and record files, so the order of starting decides which record belongs to
 * which unit.
 */
#include "tests/e2e/SimulatorBench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

extern char** environ;

// One quillon-unitsim process; it is up once its first line says "ready".
class UnitSimulator {
 public:
  // Blocks until the first full line arrives, the output ends or ten seconds pass. A failure does
  // not throw; it leaves ready_ false.
  explicit UnitSimulator(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // list must end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of spawned programs; the copy that dup2 makes as
    // descriptor 1 lacks the flag and survives.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a simulator that dies early gives end of file, and the
    // loop below stops at once instead of waiting out its deadline.
    close(out[1]);
    if (rc != 0) {
      // The id is unspecified after a failed spawn, so it is reset to keep the destructor from
      // signalling a stray process.
      pid_ = -1;
      close(out[0]);
      return;
    }
    output_ = out[0];
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && text.find('\n') == std::string::npos) {
      pollfd p{output_, POLLIN, 0};
      // Waits in slices of 100 ms so the deadline is checked again even when nothing arrives.
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    ready_ = text.find("ready") != std::string::npos;
  }
  // Waits for the process to end, so nothing of it is still running afterwards and no zombie
  // remains. The pipe is closed last, so the simulator can still write while it shuts down.
  ~UnitSimulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) close(output_);
  }
  UnitSimulator(const UnitSimulator&) = delete;
  UnitSimulator& operator=(const UnitSimulator&) = delete;

  bool Ready() const { return ready_; }
  void PowerCycle() const {
    if (pid_ > 0) kill(pid_, SIGUSR1);
  }

 private:
  // Stays -1 without a child; the checks for a positive id matter because kill with -1 would
  // signal every process the user may signal.
  pid_t pid_ = -1;
  int output_ = -1;
  bool ready_ = false;
};

namespace {

// Shared by StartUnit and Record so that both name the same file: 0 gives "unit0.record".
std::string RecordName(std::size_t unit) { return "unit" + std::to_string(unit) + ".record"; }

}  // namespace

SimulatorBench::SimulatorBench() : SimulatorBench(QUILLON_BINARY, "quillon") {}

// program_ is built from folder_, which therefore has to be declared before it in the class. A
// failed copy throws, so no bench exists without its program.
SimulatorBench::SimulatorBench(const std::string& program, const std::string& copyName)
    : program_(folder_ / copyName) {
  std::filesystem::create_directories(folder_.Path() / "ports");
  std::filesystem::copy_file(program, program_);
}

// Defined here because destroying the list needs the complete UnitSimulator type. The simulators
// are destroyed before folder_, as they are declared after it.
SimulatorBench::~SimulatorBench() = default;

bool SimulatorBench::StartUnit(int port, const std::string& sceneText,
                               const std::vector<std::string>& options) {
  // The list's size before the push is the new unit's index, so the first unit gets unit0.scene
  // and unit0.record. A simulator that fails to get ready is still added and uses up its index.
  const std::string scene = folder_ / ("unit" + std::to_string(sims_.size()) + ".scene");
  WriteWholeFile(scene, sceneText);
  std::vector<std::string> args = {UNITSIM_BINARY, "--comdir", folder_ / "ports",
                                   "--port", std::to_string(port), "--scene", scene,
                                   "--record", folder_ / RecordName(sims_.size())};
  args.insert(args.end(), options.begin(), options.end());
  sims_.push_back(std::make_unique<UnitSimulator>(std::move(args)));
  return sims_.back()->Ready();
}

// Returns once each simulator has exited. Numbering then starts again at 0, so a later unit reuses
// the earlier file names.
void SimulatorBench::StopUnits() { sims_.clear(); }

void SimulatorBench::PowerCycleUnits() const {
  for (const auto& sim : sims_) sim->PowerCycle();
}

ProcessResult SimulatorBench::Run(std::vector<std::string> arguments,
                                  std::vector<std::pair<std::string, std::string>> environment,
                                  const std::string& input, int timeoutMs) const {
  return RunProcess(Prepare(std::move(arguments), std::move(environment), input, timeoutMs));
}

ProcessRun SimulatorBench::Prepare(std::vector<std::string> arguments,
                                   std::vector<std::pair<std::string, std::string>> environment,
                                   const std::string& input, int timeoutMs) const {
  ProcessRun run;
  run.program = program_;
  run.arguments = std::move(arguments);
  run.workingFolder = folder_.Path().string();
  run.environment = {{"COMPUTERNAME", "BENCH7"},
                     {"USERNAME", "service"},
                     {"XDG_CONFIG_HOME", folder_ / "config"},
                     {"VARSELCOMDIR", folder_ / "ports"},
                     {"VARSELLOCKDIR", folder_.Path().string()}};
  // The caller's variables follow the defaults, so a name in both lists occurs twice, with the
  // caller's value last.
  run.environment.insert(run.environment.end(), environment.begin(), environment.end());
  run.unsetVariables = {"VARSELPORT", "VARSELPORTLIST", "VARSELBAUDRATE", "QUILLON_TIME_SCALE"};
  // A variable the caller sets must not also be listed for removal: passing VARSELPORT leaves the
  // other three names to unset.
  for (const auto& [name, value] : environment) std::erase(run.unsetVariables, name);
  run.input = input;
  run.timeoutMs = timeoutMs;
  return run;
}

std::string SimulatorBench::Path(const std::string& name) const {
  return name.empty() ? folder_.Path().string() : folder_ / name;
}

std::string SimulatorBench::Port(int n) const {
  return folder_ / ("ports/COM" + std::to_string(n));
}

std::string SimulatorBench::Record(std::size_t unit) const {
  return ReadWholeFile(folder_ / RecordName(unit));
}

std::vector<std::string> SimulatorBench::FileNames(const std::string& folder) const {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code form yields an empty iteration for a missing folder, where the plain form would
  // throw. The order of the names is unspecified.
  for (const auto& e : std::filesystem::directory_iterator(folder_.Path() / folder, error))
    names.push_back(e.path().filename().string());
  return names;
}

bool SimulatorBench::HasFile(const std::string& folder, const std::string& name) const {
  return std::filesystem::exists(folder_.Path() / folder / name);
}

std::string SimulatorBench::File(const std::string& folder, const std::string& name) const {
  return ReadWholeFile((folder_.Path() / folder / name).string());
}

std::string SimulatorBench::RunLog() const {
  std::error_code error;
  std::filesystem::path latest;
  for (const auto& e : std::filesystem::directory_iterator(folder_.Path() / "LogFiles", error)) {
    if (e.path().extension() != ".log") continue;
    // The empty test comes first because asking for the write time of an empty path would throw.
    if (latest.empty() ||
        std::filesystem::last_write_time(e.path()) > std::filesystem::last_write_time(latest))
      latest = e.path();
  }
  return latest.empty() ? "" : ReadWholeFile(latest.string());
}

std::string SimulatorBench::RememberedPortFile() const {
  const auto folder = folder_.Path() / "config";
  // A run that stored nothing may leave no config folder, and the iterator below would throw on
  // it. The search is recursive, so the depth at which the program puts the file does not matter.
  if (!std::filesystem::exists(folder)) return "";
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.path().filename() == "CommPort") return ReadWholeFile(e.path().string());
  }
  return "";
}
