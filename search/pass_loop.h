#ifndef THISTLE_SEARCH_PASS_LOOP_H_
#define THISTLE_SEARCH_PASS_LOOP_H_

#include <functional>
#include <vector>

#include "base/status.h"
#include "search/hooks.h"
#include "search/pass_run.h"
#include "search/result_sink.h"
#include "search/search_state.h"
#include "search/settings.h"

// Runs one pass from the run's state through `run`, leaving the state where
// it stopped; `next` is the pass after it (null after the last), for a step
// that starts on it early. Sets `*stopped` when the pass ended early (a stop
// request, a failed write or save: see PassRun::Poll).
using PassStep = std::function<Status(PassRun* run, const PassSettings_t* next, bool* stopped)>;

// The settings of every pass of a run, pass 1 first. A step may start on
// the next pass before this one is over, and what it starts may outlive
// the loop: the caller keeps them for the whole run.
std::vector<PassSettings_t> PassesOf(const RunSettings_t& settings);

// The passes of a search from `*state` with `passes` (PassesOf the run's
// settings), each run by `run_pass`: the pass headers, the state at each
// boundary offered for saving, a stop asked for as a pass ends taken at
// the boundary, and `*where` as the search left it. The contract of
// RunSearch.
Status RunPasses(const std::vector<PassSettings_t>& passes, const SearchHooks_t& hooks,
                 ResultSink* sink, SearchState_t* state, SearchProgress_t* where,
                 const PassStep& run_pass);

#endif  // THISTLE_SEARCH_PASS_LOOP_H_
