// Replies come back in the order of their requests on one line. Once the
// reply to a request has come, every request sent before it that is still
// unanswered has lost its reply (or the reply was damaged): it can be asked
// for again at once instead of after the reply time-out, and the time-out
// is left for a line on which nothing more arrives.
//
// A window of outstanding requests (file reads and writes, programming)
// stamps each request as it sends it, keeps the stamp with the request,
// and asks SentBefore about the ones still open when a reply comes.
#pragma once

#include <cstdint>

class RequestOrder {
 public:
  // The stamp of a request sent now; later requests have later stamps.
  uint32_t Stamp() { return ++last_; }
  void Reset() { last_ = 0; }
  // Whether the request stamped `earlier` went out before the one stamped
  // `answered` (stamps wrap).
  static bool SentBefore(uint32_t earlier, uint32_t answered) {
    return int32_t(answered - earlier) > 0;
  }

 private:
  uint32_t last_ = 0;
};
