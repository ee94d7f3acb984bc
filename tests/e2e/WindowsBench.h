// The bench of the Windows runs: quillon.exe started through Wine in a folder
// of its own, against unit simulators that stay native. COM port n of the
// Wine prefix is the link $WINEPREFIX/dosdevices/comN to the simulator's
// pseudo-terminal; VARSELCOMDIR plays no part.
//
// QUILLON_E2E_WINDOWS_PROGRAM names quillon.exe; without it every case is
// skipped. QUILLON_E2E_WINEPREFIX names a prepared prefix whose ports 1 to
// 32 are free for the bench and whose Wine server stays up for the whole
// run (scripts/test-windows.sh prefix and serve); without it the bench
// prepares one with that script and removes it at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/ProcessHarness.h"
#include "tests/e2e/SimulatorBench.h"
#include "tests/support/TempFolder.h"

// The Wine prefix of the run, shared by every case.
class WinePrefix {
 public:
  static WinePrefix& Get() {
    static WinePrefix prefix;
    return prefix;
  }

  const std::string& Program() const { return program_; }
  const std::string& Path() const { return path_; }
  // Why the Windows cases cannot run, or "" when they can.
  const std::string& Missing() const { return missing_; }

  // What `wine` needs to run in the prefix.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{"WINEPREFIX", path_}, {"WINEDEBUG", "-all"}};
  }

  // Runs a Windows program of the prefix itself, such as reg.
  ProcessResult RunTool(std::vector<std::string> arguments) const {
    ProcessRun run;
    run.launcher = {"wine"};
    run.program = arguments.front();
    run.arguments.assign(arguments.begin() + 1, arguments.end());
    run.environment = Environment();
    run.timeoutMs = 60000;
    return RunProcess(run);
  }

  // Ends the Wine server of a prefix made here and removes the prefix.
  void Release() {
    if (!owned_) return;
    Script({"stop", path_});
    owned_.reset();
  }

 private:
  WinePrefix() {
    const char* program = std::getenv("QUILLON_E2E_WINDOWS_PROGRAM");
    if (program == nullptr || *program == '\0') {
      missing_ = "QUILLON_E2E_WINDOWS_PROGRAM is not set (scripts/test-windows.sh sets it)";
      return;
    }
    program_ = program;
    if (!std::filesystem::exists(program_)) {
      missing_ = "no program " + program_;
      return;
    }
    const char* given = std::getenv("QUILLON_E2E_WINEPREFIX");
    if (given != nullptr && *given != '\0') {
      path_ = given;
      return;
    }
    owned_ = std::make_unique<TempFolder>();
    path_ = *owned_ / "prefix";
    for (const char* step : {"prefix", "serve"}) {
      const ProcessResult done = Script({step, path_});
      if (done.exitCode != 0) {
        missing_ = std::string("no Wine prefix (") + step + "): " + done.output + done.errors;
        return;
      }
    }
  }

  static ProcessResult Script(std::vector<std::string> arguments) {
    ProcessRun run;
    run.program = QUILLON_WINDOWS_SCRIPT;
    run.arguments = std::move(arguments);
    run.timeoutMs = 240000;
    return RunProcess(run);
  }

  std::string program_;
  std::string path_;
  std::string missing_;
  std::unique_ptr<TempFolder> owned_;
};

// Cases of the Windows leg: skipped when the leg cannot run.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WinePrefix::Get().Missing().empty()) GTEST_SKIP() << WinePrefix::Get().Missing();
  }
};

// One bench with a copy of quillon.exe and the simulators of one case,
// their ports mapped into the prefix while the bench lives.
class WindowsBench {
 public:
  WindowsBench() : bench_(WinePrefix::Get().Program(), "quillon.exe") {}
  ~WindowsBench() {
    std::error_code ignored;
    for (int port : ports_) std::filesystem::remove(Device(port), ignored);
  }
  WindowsBench(const WindowsBench&) = delete;
  WindowsBench& operator=(const WindowsBench&) = delete;

  // Starts a simulator for the scene and makes it COM<port> of the prefix;
  // false when it is not up.
  bool StartUnit(int port, const std::string& sceneText) {
    if (!bench_.StartUnit(port, sceneText)) return false;
    std::error_code error;
    const auto terminal = std::filesystem::read_symlink(bench_.Port(port), error);
    if (error) return false;
    std::filesystem::remove(Device(port), error);
    std::filesystem::create_symlink(terminal, Device(port), error);
    if (error) return false;
    ports_.push_back(port);
    return true;
  }

  ProcessResult Run(std::vector<std::string> arguments) const {
    ProcessRun run;
    run.launcher = {"wine"};
    run.program = bench_.Program();
    run.arguments = std::move(arguments);
    run.workingFolder = bench_.Path();
    run.environment = WinePrefix::Get().Environment();
    run.unsetVariables = {"VARSELCOMDIR", "VARSELPORT", "VARSELPORTLIST", "VARSELBAUDRATE",
                          "VARSELLOCKDIR", "QUILLON_TIME_SCALE"};
    run.timeoutMs = 120000;
    return RunProcess(run);
  }

  // A folder of the bench as the program names it: the prefix's drive Z:
  // is the root of the file system.
  std::string WindowsPath(const std::string& name = "") const {
    std::string path = "Z:" + bench_.Path(name);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  std::string UnixPath(const std::string& name) const { return bench_.Path(name); }

  std::vector<std::string> FileNames(const std::string& folder) const {
    return bench_.FileNames(folder);
  }
  std::string File(const std::string& folder, const std::string& name) const {
    return bench_.File(folder, name);
  }

 private:
  std::filesystem::path Device(int port) const {
    return std::filesystem::path(WinePrefix::Get().Path()) / "dosdevices" /
           ("com" + std::to_string(port));
  }

  SimulatorBench bench_;
  std::vector<int> ports_;
};
