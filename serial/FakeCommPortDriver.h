// A driver for the tests of the port front and the link: every system call
// is answered from a program-wide script and recorded.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "serial/CommPort.h"

struct FakeDriverScript {
  // Open: the system code of the refusal for a rate (0 accepts).
  int (*refuseOpen)(int32_t baudRate) = nullptr;
  std::vector<LineSettings> opened;
  std::vector<LineSettings> applied;
  int applyError = 0;
  // Writes: how StartWrite answers; a pending write finishes when it is
  // waited for (waitMs > 0) unless holdWrites is set.
  WriteStatus startAnswer = WriteStatus::kPending;
  bool holdWrites = false;
  int shortBy = 0;  // a finished write reports this many bytes fewer
  std::array<WriteStatus, kWriteSlots> status{};
  std::array<int, kWriteSlots> count{};
  std::vector<std::pair<int, int>> starts;  // slot, count
  std::vector<std::pair<int, int>> polls;   // slot, waitMs
  std::vector<int> releases;
  // Reads, line errors, modem lines.
  std::deque<uint8_t> incoming;
  int readError = 0;
  uint32_t lineErrors = 0;
  bool lineQueryFails = false;
  bool ctsOn = false;
  bool ctsQueryFails = false;
  int purges = 0;
  bool purgeFails = false;
};

inline FakeDriverScript& FakeScript() {
  static FakeDriverScript script;
  return script;
}
inline void ResetFakeScript() { FakeScript() = FakeDriverScript{}; }

class FakeCommPortDriver : public CommPortDriver {
 public:
  bool Open(int, const LineSettings& settings, int) override {
    FakeDriverScript& s = FakeScript();
    s.opened.push_back(settings);
    int code = s.refuseOpen ? s.refuseOpen(settings.baudRate) : 0;
    if (code != 0) platform::SetLastErrorCode(code);
    return code == 0;
  }
  void Close() override {}
  bool ApplySettings(const LineSettings& settings) override {
    FakeDriverScript& s = FakeScript();
    s.applied.push_back(settings);
    if (s.applyError != 0) platform::SetLastErrorCode(s.applyError);
    return s.applyError == 0;
  }
  WriteStatus StartWrite(int slot, const uint8_t*, int count) override {
    FakeDriverScript& s = FakeScript();
    s.starts.emplace_back(slot, count);
    s.count[slot] = count;
    s.status[slot] = s.startAnswer;
    if (s.startAnswer == WriteStatus::kFailed) platform::SetLastErrorCode(31);
    return s.startAnswer;
  }
  WriteStatus PollWrite(int slot, int waitMs, int* written) override {
    FakeDriverScript& s = FakeScript();
    s.polls.emplace_back(slot, waitMs);
    if (s.status[slot] == WriteStatus::kPending && waitMs > 0 &&
        !s.holdWrites) {
      s.status[slot] = WriteStatus::kComplete;
    }
    *written = s.count[slot] - s.shortBy;
    if (s.status[slot] == WriteStatus::kFailed) platform::SetLastErrorCode(31);
    return s.status[slot];
  }
  WriteStatus FinishWrite(int slot, int* written) override {
    FakeDriverScript& s = FakeScript();
    if (s.status[slot] == WriteStatus::kPending) {
      s.status[slot] = WriteStatus::kComplete;
    }
    *written = s.count[slot] - s.shortBy;
    if (s.status[slot] == WriteStatus::kFailed) platform::SetLastErrorCode(31);
    return s.status[slot];
  }
  void ReleaseWrite(int slot) override { FakeScript().releases.push_back(slot); }
  int Read(uint8_t* buffer, int count) override {
    FakeDriverScript& s = FakeScript();
    if (s.readError != 0) {
      platform::SetLastErrorCode(s.readError);
      return -1;
    }
    int got = 0;
    while (got < count && !s.incoming.empty()) {
      buffer[got++] = s.incoming.front();
      s.incoming.pop_front();
    }
    return got;
  }
  bool Purge() override {
    FakeDriverScript& s = FakeScript();
    ++s.purges;
    if (s.purgeFails) platform::SetLastErrorCode(31);
    return !s.purgeFails;
  }
  bool TakeLineErrors(uint32_t* errorBits) override {
    FakeDriverScript& s = FakeScript();
    *errorBits = s.lineErrors;
    s.lineErrors = 0;
    if (s.lineQueryFails) platform::SetLastErrorCode(31);
    return !s.lineQueryFails;
  }
  bool QueryCts(bool* on) override {
    FakeDriverScript& s = FakeScript();
    *on = s.ctsOn;
    if (s.ctsQueryFails) platform::SetLastErrorCode(50);
    return !s.ctsQueryFails;
  }
};

inline std::unique_ptr<CommPortDriver> MakeFakeCommPortDriver() {
  return std::make_unique<FakeCommPortDriver>();
}
