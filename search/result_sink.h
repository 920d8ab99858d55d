#ifndef THISTLE_SEARCH_RESULT_SINK_H_
#define THISTLE_SEARCH_RESULT_SINK_H_

#include "base/status.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "plan/sun_levels.h"
#include "search/search_state.h"

namespace thistle {

// Where a search's output goes, in the order the search commits it. All
// calls come from the thread that runs the search. The sinks that write the
// program's formats are in view/result_formats.h.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // Pass `pass` (1 or 2) begins.
  virtual void BeginPass(int pass) = 0;
  // A new result: the plant at the end of its season and the plan that grew
  // it, listed with the pass's sun levels `sun`. `state` has counted it
  // (evaluations, results, its key) and its cursor is still at the plan.
  virtual void Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
                      const SearchState_t& state) = 0;
  // Whether a write has failed; the search stops early when it has.
  virtual bool Failed() = 0;
  // Pushes out everything written; fails when any of it could not be.
  virtual Status Flush() = 0;
};

}  // namespace thistle

#endif  // THISTLE_SEARCH_RESULT_SINK_H_
