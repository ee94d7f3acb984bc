// Seeded, repeatable faults on a unit's replies. A plan says how likely each
// fault is; the injector draws from one generator seeded by the run, so the
// same seed and the same requests give the same faults.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace sim {

// A counted fault on the requests of one code: `after` of them pass first,
// then `times` are hit (0: every one).
struct CountedFault {
  int times = 0;
  int after = 0;
};

// A counted fault on one file-window write piece.
struct PieceFault {
  enum class Kind { kNack, kLostAck, kResult };
  int piece = 0;  // the Nth write piece the unit receives, from 1
  Kind kind = Kind::kNack;
  uint8_t result = 0;  // kResult: the result byte of its acknowledgement
};

struct FaultPlan {
  double dropByte = 0;      // remove one byte of a reply
  double corruptByte = 0;   // change one byte of a reply
  double dropReply = 0;     // send nothing
  double delayReply = 0;
  int delayMs = 0;
  double staleBytes = 0;    // junk in front of a reply
  int staleCount = 1;
  double duplicateAck = 0;  // a window acknowledgement sent twice
  double reorderAck = 0;    // a window acknowledgement held back behind the next
  double duplicateRead = 0; // a file-window read response sent twice
  double reorderRead = 0;   // a file-window read response held back behind the next reply
  double dropAck = 0;       // a sequence acknowledgement left out (the next covers it)
  double nackWrite = 0;     // refuse a good window write
  double hardwareError = 0; // window write acknowledged with a failure code
  uint8_t hardwareCode = 0x05;
  // Request codes (0x41 for a ping) never answered: how many times (0 =
  // always), once the first `after` of them have been answered.
  std::map<uint16_t, CountedFault> ignore;
  // Request codes carried out whose replies are lost: how many times (0 =
  // always), after the first `after` of them.
  std::map<uint16_t, CountedFault> lose;
  // The unit stops answering once it has answered this many more requests
  // (-1: never). With silentCountsReads only window read frames count; with
  // silentReadsOnly only window read frames go unanswered after that.
  int silentAfter = -1;
  bool silentCountsReads = false;
  bool silentReadsOnly = false;
  // Restarts (Reset, ResetSystem) after which the unit stays silent until it
  // is switched off and on: how many more (-1: every one).
  int hangRestarts = 0;
  // Counted, not drawn: each fires once, on its piece.
  std::vector<PieceFault> pieceFaults;
  int piecesSeen = 0;
  // The first flash write at an address is acknowledged with this result
  // and not stored; each fires once. Erased: the programmer had erased the
  // block before the write failed, and leaves it blank.
  struct FlashFault {
    uint8_t code = 0;
    bool erased = false;
  };
  std::map<uint32_t, FlashFault> flashFaults;

  bool Any() const;
};

// Parses one fault description ("dropreply 0.1", "delayreply 0.5 200",
// "ignore 0x1010 2", "ignore 0x1030 after 1", "silentafter 40 reads", "flashfault 0 0x12"); false with a message for
// anything else.
bool ParseFault(const std::vector<std::string>& words, FaultPlan& plan, std::string& error);

// What happens to one reply.
struct ReplyFate {
  bool drop = false;
  int delayMs = 0;
  std::vector<uint8_t> stale;
};

class FaultInjector {
 public:
  explicit FaultInjector(uint32_t seed = 1) : rng_(seed) {}
  void Reseed(uint32_t seed) { rng_.seed(seed); }

  // True with probability p; draws once whatever p is, so a plan's draws
  // stay in step between runs.
  bool Chance(double p);
  uint32_t Next() { return rng_(); }

  // Takes one of the ignored request's remaining count; true: stay silent.
  bool Ignore(FaultPlan& plan, uint16_t code);
  // Takes one of the request's remaining lost replies; true: carry it out
  // and send nothing.
  bool LoseReply(FaultPlan& plan, uint16_t code);
  // True: the unit has gone silent for this request. Counted, not drawn, so
  // it leaves the generator alone.
  static bool Silenced(const FaultPlan& plan, bool windowRead);
  // Takes one of the hanging restarts; true: the unit does not come back.
  static bool HangsRestart(FaultPlan& plan);
  // Counts an answered request towards going silent.
  static void CountAnswered(FaultPlan& plan, bool windowRead);
  // Applies the byte faults to the reply and decides its fate.
  ReplyFate Apply(const FaultPlan& plan, std::vector<uint8_t>& reply);

 private:
  std::mt19937 rng_;
};

}  // namespace sim
