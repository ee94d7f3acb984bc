// The console progress bar of long transfers: 60 dots as done reaches
// total.
#pragma once

#include <cstdint>

constexpr uint32_t kProgressDots = 60;

struct ProgressBar {
  uint32_t total = 0;  // 0: no bar in progress
  uint32_t dots = 0;
};

ProgressBar& Progress();
void ResetProgress();

void ShowProgress(uint32_t done, uint32_t total);
void EndProgress();
