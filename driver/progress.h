#ifndef THISTLE_DRIVER_PROGRESS_H_
#define THISTLE_DRIVER_PROGRESS_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "search/hooks.h"

namespace thistle {

// Name of a search pass: "No Sun" (1), "Sun High" (2), "" otherwise.
const char* PassName(int pass);

// A share 0..1 as a percentage: "12.3%" ("100.0%" only for the whole),
// with two significant digits below 0.1% ("0.0042%", "4.2e-40%"), "0.0%" at 0.
std::string FormatShare(double share);

// A span of seconds: "m:ss", "h:mm:ss", then "N days", then "N years".
std::string FormatDuration(double seconds);

// Text of the status line (no carriage return, no clearing): pass, share of
// the pass covered, plans per second in the pass, results, elapsed time and
// the time left in the pass ("--" until the estimate means something).
// `pass_evaluations` and `pass_seconds` count from the start of the pass.
std::string FormatProgress(const SearchProgress_t& progress, uint64_t pass_evaluations,
                           double pass_seconds, double total_seconds);

// Where an interrupted search stood, e.g. "interrupted in pass 2 (Sun High)
// at 41.2% of its plan sequence".
std::string DescribeStop(const SearchProgress_t& progress);

// Seconds on a monotonic clock.
double MonotonicSeconds();

// One status line kept on a stream (standard error), redrawn in place.
class ProgressLine {
 public:
  // Least time between two redraws, in seconds.
  static constexpr double kRedrawEvery = 0.1;

  // Draws on `out`; times are measured from `start_seconds`.
  ProgressLine(FILE* out, double start_seconds);

  // Takes the search's latest state; redraws when the last redraw is at
  // least kRedrawEvery old, and erases the line once the pass is done.
  void Update(const SearchProgress_t& progress, double now_seconds);

  // Erases the line when one is shown, leaving the cursor at its start.
  void Clear();

 private:
  void Draw(const std::string& text);

  FILE* out_;
  double start_;
  bool shown_ = false;
  double last_draw_;
  int pass_ = 0;
  double pass_start_;
  uint64_t pass_start_evaluations_ = 0;
  double last_seen_;  // time of the latest update
  uint64_t last_seen_evaluations_ = 0;
};

}  // namespace thistle

#endif  // THISTLE_DRIVER_PROGRESS_H_
