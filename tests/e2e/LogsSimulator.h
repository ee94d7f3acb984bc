// A simulated network for the interrogation and log extraction runs: the
// unit simulator serving a scene of the test's on COM3 of a bench, where the
// program's VarselLogFiles and LogFiles folders land.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/SimulatorBench.h"

// The simulator's generated log content: numbered lines of 32 bytes (the
// offset as 8 hex digits, a blank, the tag cut or padded with dots to 21
// characters, CR LF), cut at n bytes.
inline std::string GeneratedLogLines(size_t n, const std::string& tag) {
  std::string padded = tag.substr(0, 21);
  padded.resize(21, '.');
  std::string out;
  char line[33];
  for (size_t offset = 0; out.size() < n; offset += 32) {
    std::snprintf(line, sizeof line, "%08zX %s\r\n", offset, padded.c_str());
    out += line;
  }
  out.resize(n);
  return out;
}

class SimulatedNetwork {
 public:
  explicit SimulatedNetwork(const std::string& sceneText,
                            const std::vector<std::string>& simOptions = {})
      : ready_(bench_.StartUnit(3, sceneText, simOptions)) {}

  bool Ready() const { return ready_; }

  ProcessResult RunQuillon(std::vector<std::string> options, int timeoutMs = 120000,
                           std::vector<std::pair<std::string, std::string>> environment = {}) const {
    options.push_back("3");
    return bench_.Run(std::move(options), std::move(environment), "", timeoutMs);
  }

  // An uploaded log, or "" when there is none.
  std::string LogFile(const std::string& name) const {
    return bench_.File("VarselLogFiles", name);
  }
  bool HasLogFile(const std::string& name) const {
    return bench_.HasFile("VarselLogFiles", name);
  }
  std::vector<std::string> LogFileNames() const { return bench_.FileNames("VarselLogFiles"); }
  std::string LogFolder() const { return bench_.Path("VarselLogFiles"); }
  // What the simulator accepted, one request a line.
  std::string Record() const { return bench_.Record(); }
  // The log of the program's latest run, where the Debug lines go.
  std::string RunLog() const { return bench_.RunLog(); }

 private:
  SimulatorBench bench_;
  bool ready_;
};
