// Checks of a run's console output shared by the end-to-end tests, and
// the names their tables of cases give the test runs.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

// Every line is in the output, each after the one before it.
inline void ExpectShownInOrder(const std::string& output, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = output.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << output;
    if (found != std::string::npos) at = found + line.size();
  }
}

// A row's name as a test name: every character that is no letter or digit
// becomes "_".
inline std::string TestNameOf(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}
