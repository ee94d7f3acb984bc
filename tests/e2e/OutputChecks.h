// Checks of a run's console output shared by the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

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
