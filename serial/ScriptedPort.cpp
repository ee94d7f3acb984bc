/*
 * Plays the far end of a serial line in memory. Tests load one file-wide state object with
 * exchanges, rates and failure switches, and the driver consults and updates it on each call. A
 * write is recorded and judged at once, and an accepted one appends its reply to the incoming
 * queue, which reads then drain. The state outlives the drivers, so a test that wants a fresh line
 * has to reset it before opening the port.
 */
#include "serial/ScriptedPort.h"

#include <algorithm>
#include <cstring>

#include "runtime/Input.h"
#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

ScriptedLine line;

using platform::kInvalidParameter;

bool RateRefused(int32_t rate) {
  return std::find(line.refusedRates.begin(), line.refusedRates.end(), rate) !=
         line.refusedRates.end();
}

// Both rate filters must pass, and a 0 turns its filter off. With answerOnlyAtRate 57600 and the
// line at 19200 the result is false, whatever rate the exchange itself asks for.
bool Heard(int32_t onlyAtRate) {
  const int32_t rate = line.current.baudRate;
  if (line.answerOnlyAtRate != 0 && rate != line.answerOnlyAtRate) return false;
  return onlyAtRate == 0 || rate == onlyAtRate;
}

// The unit's side: answers the write if the script (or responder) says so.
bool Hear(const ScriptBytes& written) {
  // A responder leaves the script untouched, and an empty reply from it counts as no answer.
  if (line.responder) {
    if (!Heard(0)) return false;
    const ScriptBytes reply = line.responder(written);
    line.incoming.insert(line.incoming.end(), reply.begin(), reply.end());
    return !reply.empty();
  }
  if (line.script.empty()) return false;
  const ScriptedExchange& next = line.script.front();
  if (!Heard(next.onlyAtRate)) return false;
  // A mismatch leaves the exchange at the front, so a later correct write can still match; the
  // exchanges behind it are not tried meanwhile.
  if (!next.request.empty() && next.request != written) return false;
  line.incoming.insert(line.incoming.end(), next.reply.begin(), next.reply.end());
  line.script.pop_front();
  return true;
}

class ScriptedDriver : public CommPortDriver {
 public:
  bool Open(int, const LineSettings& settings, int) override {
    if (line.openErrorCode != 0) {
      platform::SetLastErrorCode(line.openErrorCode);
      return false;
    }
    // Both refusals come before any recording, so a failed open adds nothing to settings or opens.
    if (RateRefused(settings.baudRate)) {
      platform::SetLastErrorCode(kInvalidParameter);
      return false;
    }
    line.current = settings;
    line.settings.push_back(settings);
    line.open = true;
    ++line.opens;
    return true;
  }

  void Close() override {
    // A second close in a row returns here, so closes counts only lines that were really open.
    if (!line.open) return;
    line.open = false;
    ++line.closes;
  }

  bool ApplySettings(const LineSettings& settings) override {
    if (RateRefused(settings.baudRate)) {
      platform::SetLastErrorCode(kInvalidParameter);
      return false;
    }
    line.current = settings;
    line.settings.push_back(settings);
    return true;
  }

  WriteStatus StartWrite(int slot, const uint8_t* bytes, int count) override {
    // With shortWrites a 3-byte write is recorded and shown to the script as its first 2 bytes, so
    // an exchange expecting all three stays unanswered.
    const int taken = line.shortWrites && count > 0 ? count - 1 : count;
    ScriptedWrite write;
    write.bytes.assign(bytes, bytes + std::max(taken, 0));
    write.baudRate = line.current.baudRate;
    write.answered = Hear(write.bytes);
    line.writes.push_back(write);
    // The mask keeps the index inside the array; slots stay distinct only while kWriteSlots is a
    // power of two.
    written_[slot & (kWriteSlots - 1)] = taken;
    return taken == count ? WriteStatus::kComplete : WriteStatus::kShort;
  }

  WriteStatus PollWrite(int slot, int, int* written) override {
    return FinishWrite(slot, written);
  }

  // Reports completion even after a short write: the caller learns of the missing byte from the
  // count StartWrite stored.
  WriteStatus FinishWrite(int slot, int* written) override {
    *written = written_[slot & (kWriteSlots - 1)];
    return WriteStatus::kComplete;
  }

  void ReleaseWrite(int slot) override { written_[slot & (kWriteSlots - 1)] = 0; }

  int Read(uint8_t* buffer, int count) override {
    // Tested before the queue, so waiting bytes survive a failed read and can be read once the
    // switch is off.
    if (line.failReads) return -1;
    const int n = std::min<int>(count, static_cast<int>(line.incoming.size()));
    if (n <= 0) return 0;
    std::memcpy(buffer, line.incoming.data(), static_cast<size_t>(n));
    line.incoming.erase(line.incoming.begin(), line.incoming.begin() + n);
    return n;
  }

  // Bytes come only with the answers to writes: a wait can bring none, so
  // it only marks the passing time.
  bool WaitReadable(int waitMs, int) override {
    line.waits.push_back(waitMs);
    if (!line.incoming.empty()) return true;
    // Sleeps 1 ms however long the wait was to be; the requested time is kept in waits.
    if (waitMs > 0) SleepMs(1);  // through the clock seam
    return false;
  }

  bool Purge() override {
    ++line.purges;
    return true;
  }

  bool TakeLineErrors(uint32_t* errorBits) override {
    *errorBits = line.lineErrors;
    line.lineErrors = 0;
    return true;
  }

  bool QueryCts(bool* on) override {
    *on = line.ctsOn;
    return true;
  }

 private:
  int written_[kWriteSlots] = {};
};

std::unique_ptr<CommPortDriver> MakeScriptedDriver() {
  return std::make_unique<ScriptedDriver>();
}

}  // namespace

ScriptedLine& Scripted() { return line; }

// Assigns over the same object, so references obtained from Scripted() stay valid.
void ResetScriptedLine() { line = ScriptedLine(); }

void UseScriptedPort() { SetCommPortDriverFactory(&MakeScriptedDriver); }

void Expect(const ScriptBytes& request, const ScriptBytes& reply, int32_t onlyAtRate) {
  line.script.push_back({request, reply, onlyAtRate});
}

void Arrive(const ScriptBytes& bytes) {
  line.incoming.insert(line.incoming.end(), bytes.begin(), bytes.end());
}

ScriptBytes AllWritten() {
  ScriptBytes all;
  for (const ScriptedWrite& w : line.writes) {
    all.insert(all.end(), w.bytes.begin(), w.bytes.end());
  }
  return all;
}
