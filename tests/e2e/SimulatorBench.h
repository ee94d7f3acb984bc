// The bench of the end-to-end runs: a folder of its own with the COM port
// folder, the per-user settings store and a copy of the program, and unit
// simulators started on scenes of the test's at chosen port numbers for as
// long as the bench lives. The program runs in that folder, so its LogFiles
// and VarselLogFiles folders land there too.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/ProcessHarness.h"
#include "tests/support/TempFolder.h"

class UnitSimulator;

class SimulatorBench {
 public:
  // A bench with a copy of the native quillon.
  SimulatorBench();
  // A bench with a copy of `program` named `copyName` in its folder.
  SimulatorBench(const std::string& program, const std::string& copyName);
  ~SimulatorBench();
  SimulatorBench(const SimulatorBench&) = delete;
  SimulatorBench& operator=(const SimulatorBench&) = delete;

  // Starts a simulator for the scene on COM<port>, `options` added to its
  // command line; false when it did not report itself ready. What the i-th
  // simulator started accepts is Record(i).
  bool StartUnit(int port, const std::string& sceneText,
                 const std::vector<std::string>& options = {});
  void StopUnits();
  // Switches the simulators' units off and on, as the user does when the
  // program asks for it.
  void PowerCycleUnits() const;

  // Runs the copy natively with the bench's ports, lock folder and settings
  // store and none of the test's own port settings; `environment` adds
  // variables or replaces those.
  ProcessResult Run(std::vector<std::string> arguments,
                    std::vector<std::pair<std::string, std::string>> environment = {},
                    const std::string& input = "", int timeoutMs = 120000) const;

  // The run that Run starts, for a test that watches it (RunProcessWatching).
  ProcessRun Prepare(std::vector<std::string> arguments,
                     std::vector<std::pair<std::string, std::string>> environment = {},
                     const std::string& input = "", int timeoutMs = 120000) const;

  const std::string& Program() const { return program_; }
  // A path in the bench folder ("" names the folder itself).
  std::string Path(const std::string& name = "") const;
  // The COM port link of the bench's port folder.
  std::string Port(int n) const;

  // The requests the i-th simulator accepted, one a line.
  std::string Record(std::size_t unit = 0) const;
  // The files of a folder of the bench (none when there is no such folder).
  std::vector<std::string> FileNames(const std::string& folder) const;
  bool HasFile(const std::string& folder, const std::string& name) const;
  // A file of a folder of the bench, or "".
  std::string File(const std::string& folder, const std::string& name) const;
  // The log of the program's latest run, or "".
  std::string RunLog() const;
  // The remembered port as the settings store holds it ("" when none).
  std::string RememberedPortFile() const;

 private:
  TempFolder folder_;
  std::string program_;
  std::vector<std::unique_ptr<UnitSimulator>> sims_;
};
