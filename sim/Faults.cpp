#include "sim/Faults.h"

#include <cstdlib>

namespace sim {

bool FaultPlan::Any() const {
  return dropByte > 0 || corruptByte > 0 || dropReply > 0 || delayReply > 0 ||
         staleBytes > 0 || duplicateAck > 0 || reorderAck > 0 || duplicateRead > 0 ||
         reorderRead > 0 || dropAck > 0 || nackWrite > 0 ||
         hardwareError > 0 || !ignore.empty() || !lose.empty() || !flashFaults.empty();
}

namespace {

bool ParseNumber(const std::string& text, double& out) {
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // The whole word has to be consumed, so "0.5x" fails. Empty text needs its own test, because
  // there the end pointer also rests on the terminating zero.
  return !text.empty() && end && *end == 0;
}

bool ParseInteger(const std::string& text, long& out) {
  char* end = nullptr;
  // Base 0 accepts 0x1010 as hex, and also reads a leading zero as octal: 010 is 8.
  out = std::strtol(text.c_str(), &end, 0);
  return !text.empty() && end && *end == 0;
}

bool Probability(const std::vector<std::string>& w, size_t at, double& out, std::string& error) {
  if (w.size() <= at || !ParseNumber(w[at], out) || out < 0 || out > 1) {
    error = "fault " + w[0] + " needs a probability from 0 to 1";
    return false;
  }
  return true;
}

bool Integer(const std::vector<std::string>& w, size_t at, long lo, long hi, long& out,
             std::string& error) {
  if (w.size() <= at || !ParseInteger(w[at], out) || out < lo || out > hi) {
    error = "fault " + w[0] + ": bad number";
    return false;
  }
  return true;
}

}  // namespace

bool ParseFault(const std::vector<std::string>& w, FaultPlan& plan, std::string& error) {
  if (w.empty()) {
    error = "empty fault";
    return false;
  }
  const std::string& kind = w[0];
  long n = 0;
  if (kind == "dropbyte") return Probability(w, 1, plan.dropByte, error);
  if (kind == "corruptbyte") return Probability(w, 1, plan.corruptByte, error);
  if (kind == "dropreply") return Probability(w, 1, plan.dropReply, error);
  if (kind == "dupack") return Probability(w, 1, plan.duplicateAck, error);
  if (kind == "reorderack") return Probability(w, 1, plan.reorderAck, error);
  if (kind == "dupread") return Probability(w, 1, plan.duplicateRead, error);
  if (kind == "reorderread") return Probability(w, 1, plan.reorderRead, error);
  if (kind == "dropack") return Probability(w, 1, plan.dropAck, error);
  if (kind == "nackwrite") return Probability(w, 1, plan.nackWrite, error);
  if (kind == "delayreply") {
    if (!Probability(w, 1, plan.delayReply, error) || !Integer(w, 2, 0, 60000, n, error)) return false;
    plan.delayMs = int(n);
    return true;
  }
  if (kind == "stale") {
    if (!Probability(w, 1, plan.staleBytes, error) || !Integer(w, 2, 1, 255, n, error)) return false;
    plan.staleCount = int(n);
    return true;
  }
  if (kind == "hwerror") {
    if (!Probability(w, 1, plan.hardwareError, error) || !Integer(w, 2, 1, 255, n, error)) return false;
    plan.hardwareCode = uint8_t(n);
    return true;
  }
  if (kind == "flashfault") {
    long address = 0;
    if (w.size() != 3 && !(w.size() == 4 && w[3] == "erased")) {
      error = "fault flashfault: ADDRESS CODE [erased]";
      return false;
    }
    if (!Integer(w, 1, 0, 0x7FFFFFFF, address, error) || !Integer(w, 2, 1, 255, n, error)) return false;
    plan.flashFaults[uint32_t(address)] = {uint8_t(n), w.size() == 4};
    return true;
  }
  if (kind == "ignore" || kind == "lose") {
    long code = 0;
    if (w.size() > 1 && w[1] == "ping") {
      code = 0x41;
    } else if (!Integer(w, 1, 0, 0xFFFF, code, error)) {
      return false;
    }
    // CODE [COUNT] [after N]
    CountedFault fault;
    size_t at = 2;
    if (w.size() > at && w[at] != "after") {
      if (!Integer(w, at, 0, 1000000, n, error)) return false;
      fault.times = int(n);
      ++at;
    }
    if (w.size() > at) {
      if (w[at] != "after" || w.size() != at + 2) {
        error = "fault " + kind + ": CODE, then COUNT, 'after N' or both";
        return false;
      }
      if (!Integer(w, at + 1, 0, 1000000, n, error)) return false;
      fault.after = int(n);
    }
    (kind == "ignore" ? plan.ignore : plan.lose)[uint16_t(code)] = fault;
    return true;
  }
  if (kind == "silentafter") {
    if (!Integer(w, 1, 0, 100000000, n, error)) return false;
    bool reads = w.size() > 2 && w[2] == "reads";
    bool all = w.size() > 3 && w[3] == "all";
    if ((w.size() > 2 && !reads) || (w.size() > 3 && !all) || w.size() > 4) {
      error = "fault silentafter: N, then nothing, 'reads' or 'reads all'";
      return false;
    }
    plan.silentAfter = int(n);
    plan.silentCountsReads = reads;
    plan.silentReadsOnly = reads && !all;
    return true;
  }
  if (kind == "hangrestart") {
    if (w.size() > 2) {
      error = "fault hangrestart: nothing or COUNT";
      return false;
    }
    if (w.size() == 1) {
      plan.hangRestarts = -1;
      return true;
    }
    if (!Integer(w, 1, 1, 1000000, n, error)) return false;
    plan.hangRestarts = int(n);
    return true;
  }
  if (kind == "writefault") {
    PieceFault f;
    const std::string what = w.size() > 2 ? w[2] : "";
    if (!Integer(w, 1, 1, 100000000, n, error)) return false;
    f.piece = int(n);
    if (what == "nack" && w.size() == 3) {
      f.kind = PieceFault::Kind::kNack;
    } else if (what == "lostack" && w.size() == 3) {
      f.kind = PieceFault::Kind::kLostAck;
    } else if (what == "result" && w.size() == 4) {
      if (!Integer(w, 3, 1, 255, n, error)) return false;
      f.kind = PieceFault::Kind::kResult;
      f.result = uint8_t(n);
    } else {
      error = "fault writefault: N, then 'nack', 'lostack' or 'result CODE'";
      return false;
    }
    plan.pieceFaults.push_back(f);
    return true;
  }
  error = "unknown fault: " + kind;
  return false;
}

bool FaultInjector::Chance(double p) {
  // 24 bits of the generator's word, the same on every platform.
  double draw = double(rng_() >> 8) / double(1u << 24);
  // The draw is at least 0 and below 1, so a probability of 0 can't fire and 1 can't miss.
  return draw < p;
}

namespace {

// Lets one of a counted fault's first requests pass, or takes one of its
// remaining times (0 stands for always).
bool TakeCounted(std::map<uint16_t, CountedFault>& counts, uint16_t code) {
  auto it = counts.find(code);
  if (it == counts.end()) return false;
  CountedFault& fault = it->second;
  if (fault.after > 0) {
    --fault.after;
    return false;
  }
  if (fault.times == 0) return true;
  if (--fault.times == 0) counts.erase(it);
  return true;
}

}  // namespace

bool FaultInjector::Ignore(FaultPlan& plan, uint16_t code) { return TakeCounted(plan.ignore, code); }

bool FaultInjector::LoseReply(FaultPlan& plan, uint16_t code) { return TakeCounted(plan.lose, code); }

bool FaultInjector::Silenced(const FaultPlan& plan, bool windowRead) {
  // Only an exact 0 means silence; -1 leaves the unit talking.
  return plan.silentAfter == 0 && (windowRead || !plan.silentReadsOnly);
}

bool FaultInjector::HangsRestart(FaultPlan& plan) {
  if (plan.hangRestarts == 0) return false;
  if (plan.hangRestarts > 0) --plan.hangRestarts;
  return true;
}

void FaultInjector::CountAnswered(FaultPlan& plan, bool windowRead) {
  // Stops at 0, because one step further would be -1, which means never silent. With "silentafter
  // 2 reads" two answered window reads bring it to 0 and the third is met with silence.
  if (plan.silentAfter > 0 && (windowRead || !plan.silentCountsReads)) --plan.silentAfter;
}

ReplyFate FaultInjector::Apply(const FaultPlan& plan, std::vector<uint8_t>& reply) {
  ReplyFate fate;
  // A plan without such faults takes nothing from the generator. Otherwise all the decisions and
  // both words are drawn first, whether or not they are used, so an empty reply costs as many
  // draws as a full one. Only stale bytes add draws, one for each junk byte.
  if (!plan.Any()) return fate;
  bool drop = Chance(plan.dropReply);
  bool delay = Chance(plan.delayReply);
  bool stale = Chance(plan.staleBytes);
  bool corrupt = Chance(plan.corruptByte);
  bool dropByte = Chance(plan.dropByte);
  uint32_t where = rng_();
  uint32_t flip = rng_();
  fate.drop = drop;
  if (delay) fate.delayMs = plan.delayMs;
  if (stale) {
    for (int i = 0; i < plan.staleCount; ++i) fate.stale.push_back(uint8_t(rng_()));
  }
  if (!reply.empty()) {
    size_t at = where % reply.size();
    // The mask runs from 1 to 255 and is never 0, so the chosen byte really changes: a flip of 254
    // gives 255, and 255 gives 1.
    if (corrupt) reply[at] ^= uint8_t(1 + flip % 255);
    if (dropByte) reply.erase(reply.begin() + long(at));
  }
  return fate;
}

}  // namespace sim
