#ifndef THISTLE_DRIVER_SEARCH_H_
#define THISTLE_DRIVER_SEARCH_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "driver/status.h"

// Number of sequence advances after the current evaluation.
extern int32_t g_skiprun;

// How plans are evaluated.
enum class Evaluator_t {
  kReference,  // every plan grown step by step through all 25 rules
  kFast,       // shortcuts that give the same levels to the bit
};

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

// Number of NextSeq_d calls in a whole pass of the sequence with the current
// length and sun mode: 16 * 36^(L-1) or 32 * 72^(L-1), as a floating count.
long double PassCalls();

// Observers of a running search, all called on the thread that runs it.
struct SearchHooks_t {
  // Called before a result line or a pass header is written (to clear a
  // status line).
  std::function<void()> before_result;
  // Called often (at least every few milliseconds of search); rate-limit it.
  std::function<void(const SearchProgress_t&)> progress;
  // Polled as often as `progress`; true stops the search.
  const std::atomic<bool>* stop = nullptr;
};

struct SearchOptions_t {
  Evaluator_t evaluator = Evaluator_t::kFast;
  int jobs = 1;  // threads evaluating plans; 1 runs everything on the caller
  SearchHooks_t hooks;
};

// Runs the whole search from the current settings: the "No Sun:" pass, then
// the "Sun High:" pass, writing headers and new results to `out`. Fails when
// the output cannot be written. A stop request ends it early with
// `where->interrupted` set and an ok status. `where` may be null.
Status RunSearch(const SearchOptions_t& options, FILE* out,
                 SearchProgress_t* where = nullptr);

#endif  // THISTLE_DRIVER_SEARCH_H_
