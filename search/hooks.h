#ifndef THISTLE_SEARCH_HOOKS_H_
#define THISTLE_SEARCH_HOOKS_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/status.h"

namespace thistle {

struct SearchState_t;

// Where a search stands, as the committed results see it.
struct SearchProgress_t {
  int pass = 0;                // 1 "No Sun", 2 "Sun High"; 0 before the first
  uint64_t calls = 0;          // sequence advances committed in this pass
  long double pass_calls = 0;  // advances in the whole pass (may exceed 2^64)
  uint64_t evaluations = 0;    // plans evaluated in the run, committed ones
  uint64_t results = 0;        // result lines written in the run
  bool interrupted = false;    // the search stopped on request
};

// Share of the pass's plan sequence covered, 0..1, for any sequence length.
double PassShare(const SearchProgress_t& progress);

// Observers of a running search, all called on the thread that runs it.
struct SearchHooks_t {
  // Called before a result line or a pass header is written (to clear a
  // status line).
  std::function<void()> before_output;
  // Called often (at least every few milliseconds of search); rate-limit it.
  std::function<void(const SearchProgress_t&)> progress;
  // Polled as often as `progress`; true stops the search.
  const std::atomic<bool>* stop = nullptr;
  // Called with the committed state as often as `progress` (`boundary`
  // false; rate-limit it) and once after each pass header after the first
  // is written (`boundary` true), so that it can be saved. The output is
  // not flushed for it. A failure stops the search with that status.
  std::function<Status(const SearchState_t& state, bool boundary)> save;
};

}  // namespace thistle

#endif  // THISTLE_SEARCH_HOOKS_H_
